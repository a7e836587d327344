//===- copyfile_bench.cpp - Path::copyFile against a read/write loop and cp ===//
//
// Copies one 64 MiB file over an existing copy, again and again: with
// Path::copyFile, with the plain loop of 4096-byte read and write calls a
// user would write, with that loop made durable as ours is (into a new
// file, fsync, rename over the destination) and with the cp program (row
// copyfile.64MiB). A copy that replaces a file is synced to the medium
// before it takes the name; row copyfile.64MiB.onto_nothing copies onto no
// file, where nothing is synced, so the two "ours" times differ by what the
// sync and the replacement cost. The files live in a fresh directory under
// $VOK_BENCH_DIR, else /dev/shm, else /tmp, so that by default the disk does
// not take part and the sync costs next to nothing; VOK_BENCH_DIR on a disk
// shows what it costs there.
//===----------------------------------------------------------------------===//

#include "StringBase.h"
#include "osdep/path.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using ka::tov::WideString;
using ka::tov::osdep::Path;

constexpr std::size_t kFileBytes = std::size_t(64) << 20;

std::string g_Dir;
std::string g_Source;
std::string g_Destination;

bool writeSource() {
    std::vector<unsigned char> block(1 << 20);
    std::uint32_t x = 7;
    for (unsigned char& b : block) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    const int fd = ::open(g_Source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < kFileBytes; done += block.size())
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    return ::close(fd) == 0 && ok;
}

bool sameSize() {
    struct stat info;
    return ::stat(g_Destination.c_str(), &info) == 0 &&
           static_cast<std::size_t>(info.st_size) == kFileBytes;
}

/// What every row checks and counts once its copies are done.
void finish(benchmark::State& state) {
    if (!sameSize())
        state.SkipWithError("copy has the wrong size");
    state.SetBytesProcessed(state.iterations() * std::int64_t(kFileBytes));
}

/// Where a copy goes: over the existing copy, or onto no file (the copy of
/// the last iteration is removed first, outside the timing).
enum class Onto { Existing, Nothing };

void removeDestination(benchmark::State& state, Onto onto) {
    if (onto == Onto::Nothing) {
        state.PauseTiming();
        ::unlink(g_Destination.c_str());
        state.ResumeTiming();
    }
}

void copyOurs(benchmark::State& state, Onto onto) {
    const WideString source(g_Source.c_str());
    const WideString destination(g_Destination.c_str());
    for (auto _ : state) {
        removeDestination(state, onto);
        Path::copyFile(source, destination, /*overwrite=*/onto == Onto::Existing);
    }
    finish(state);
}

/// The loop a user would write: 4096-byte reads and writes, over the
/// destination in place; or, durable, into a new file that is synced and
/// then renamed over the destination.
bool loopOnce(benchmark::State& state, bool durable) {
    const std::string written = durable ? g_Destination + ".new" : g_Destination;
    const int in = ::open(g_Source.c_str(), O_RDONLY);
    const int out = ::open(written.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        state.SkipWithError("open failed");
        return false;
    }
    unsigned char buffer[4096];
    ssize_t n;
    bool ok = true;
    while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0) {
        if (::write(out, buffer, static_cast<std::size_t>(n)) != n) {
            state.SkipWithError("write failed");
            ok = false;
        }
    }
    if (ok && durable && ::fsync(out) != 0) {
        state.SkipWithError("fsync failed");
        ok = false;
    }
    ::close(out);
    ::close(in);
    if (ok && durable && ::rename(written.c_str(), g_Destination.c_str()) != 0) {
        state.SkipWithError("rename failed");
        ok = false;
    }
    return ok;
}

void copyLoop(benchmark::State& state, Onto onto, bool durable) {
    for (auto _ : state) {
        removeDestination(state, onto);
        if (!loopOnce(state, durable))
            break;
    }
    finish(state);
}

void copyCp(benchmark::State& state) {
    std::string cp = "cp";
    for (auto _ : state) {
        char* argv[] = {&cp[0], &g_Source[0], &g_Destination[0], nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot run cp");
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    finish(state);
}

std::string baseDirectory() {
    const char* chosen = std::getenv("VOK_BENCH_DIR");
    if (chosen != nullptr && chosen[0] != '\0')
        return chosen;
    struct stat info;
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern = baseDirectory() + "/vok-copyfile-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("copyfile_bench: mkdtemp");
        return 1;
    }
    g_Dir = pattern;
    g_Source = g_Dir + "/source.bin";
    g_Destination = g_Dir + "/copy.bin";
    int rc = 1;
    if (writeSource()) {
        benchmark::RegisterBenchmark("copyfile.64MiB|ours", copyOurs, Onto::Existing)
            ->UseRealTime();
        benchmark::RegisterBenchmark("copyfile.64MiB|read/write loop 4096", copyLoop,
                                     Onto::Existing, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark("copyfile.64MiB|loop 4096, fsync, rename", copyLoop,
                                     Onto::Existing, true)
            ->UseRealTime();
        benchmark::RegisterBenchmark("copyfile.64MiB|cp", copyCp)->UseRealTime();
        benchmark::RegisterBenchmark("copyfile.64MiB.onto_nothing|ours", copyOurs, Onto::Nothing)
            ->UseRealTime();
        benchmark::RegisterBenchmark("copyfile.64MiB.onto_nothing|read/write loop 4096", copyLoop,
                                     Onto::Nothing, false)
            ->UseRealTime();
        benchmark::Initialize(&argc, argv);
        if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
            benchmark::RunSpecifiedBenchmarks();
            rc = 0;
        }
        benchmark::Shutdown();
    } else {
        std::perror("copyfile_bench: writing the source file");
    }
    ::unlink(g_Destination.c_str());
    ::unlink((g_Destination + ".new").c_str());
    ::unlink(g_Source.c_str());
    ::rmdir(g_Dir.c_str());
    return rc;
}
