//===- Trace.cpp - Trace lines filtered by the system's trace flags -------===//

#include "Globals.h"

#include <cstdio>
#include <pthread.h>

extern "C" unsigned int vokGetTraceFlags(void);

namespace {
constexpr std::size_t kLineBytes = 1024;
}

void trace(std::uint32_t level, std::int32_t /*reserved*/, const char* file, std::int32_t line,
           const char* message) {
    std::uint32_t flags = vokGetTraceFlags();
    std::uint32_t wanted = level & 3u;
    if (wanted > (flags & 3u))
        return;
    if (wanted == 3u && (((level & flags) >> 4) & 0xFFu) == 0)
        return;

    // pthread_t is an unsigned long on the hosts; printed whole, not cut to int.
    char buffer[kLineBytes];
    int written = std::snprintf(buffer, sizeof buffer, "%s(%d) : trace %d %lu: %s\n", file,
                                static_cast<int>(line), 0,
                                static_cast<unsigned long>(pthread_self()), message);
    if (written < 0)
        return;
    std::size_t length = static_cast<std::size_t>(written);
    if (length >= sizeof buffer) {
        // An overlong line is cut to the buffer, keeping its newline.
        length = sizeof buffer - 1;
        buffer[length - 1] = '\n';
    }
    // Written as plain text: a "%" in the file name or message stays as it is.
    std::fwrite(buffer, 1, length, stdout);
    std::fflush(stdout);
}
