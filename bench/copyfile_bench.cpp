//===- copyfile_bench.cpp - Path::copyFile against a read/write loop and cp ===//
//
// Copies one 64 MiB file over an existing copy, again and again: with
// Path::copyFile, with the plain loop of 4096-byte read and write calls a
// user would write, and with the cp program. The files live in a fresh
// directory under $VOK_BENCH_DIR, else /dev/shm, else /tmp, so that the
// disk does not take part.
//===----------------------------------------------------------------------===//

#include "BenchHarness.h"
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

// Each side copies to a file of its own: the sides of a row take turns, and
// one side checks its copy while the next one is writing.
std::string destinationOf(const char* side) {
    return g_Dir + "/copy-" + side + ".bin";
}
const char* const kSides[] = {"ours", "loop", "cp"};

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

bool sameSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) == kFileBytes;
}

void copyOurs(vokbench::Side& side) {
    const std::string target = destinationOf("ours");
    const WideString source(g_Source.c_str());
    const WideString destination(target.c_str());
    vokbench::loop(side, [&] { Path::copyFile(source, destination, /*overwrite=*/true); });
    if (!sameSize(target))
        side.fail("copy has the wrong size");
}

void copyLoop(vokbench::Side& side) {
    const std::string target = destinationOf("loop");
    bool failed = false;
    vokbench::loop(side, [&] {
        const int in = ::open(g_Source.c_str(), O_RDONLY);
        const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            failed = true;
        } else {
            unsigned char buffer[4096];
            ssize_t n;
            while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
                if (::write(out, buffer, static_cast<std::size_t>(n)) != n) {
                    failed = true;
                    break;
                }
            }
        }
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
    });
    if (failed)
        side.fail("open, read or write failed");
    if (!sameSize(target))
        side.fail("copy has the wrong size");
}

void copyCp(vokbench::Side& side) {
    std::string target = destinationOf("cp");
    std::string cp = "cp";
    const char* failed = nullptr;
    vokbench::loop(side, [&] {
        char* argv[] = {&cp[0], &g_Source[0], &target[0], nullptr};
        pid_t pid;
        if (failed != nullptr) {
            return;
        }
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) {
            failed = "cannot run cp";
            return;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = "cp failed";
    });
    if (failed != nullptr)
        side.fail(failed);
    if (!sameSize(target))
        side.fail("copy has the wrong size");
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
    vokbench::Program program;
    program.prepare = [] {
        std::string pattern = baseDirectory() + "/vok-copyfile-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            std::perror("copyfile_bench: mkdtemp");
            return false;
        }
        g_Dir = pattern;
        g_Source = g_Dir + "/source.bin";
        if (writeSource())
            return true;
        std::perror("copyfile_bench: writing the source file");
        ::unlink(g_Source.c_str());
        ::rmdir(g_Dir.c_str());
        return false;
    };
    program.finish = [] {
        for (const char* side : kSides)
            ::unlink(destinationOf(side).c_str());
        ::unlink(g_Source.c_str());
        ::rmdir(g_Dir.c_str());
    };
    program.rows = [] {
        // A 64 MiB copy in each iteration: one counted iteration is enough.
        // cp copies in a process of its own: wall-clock time for all three.
        vokbench::RowOptions options;
        options.countIterations = 1;
        options.wallTime = true;
        vokbench::add("copyfile.64MiB",
                      {{"ours", copyOurs}, {"read/write loop 4096", copyLoop}, {"cp", copyCp}},
                      options);
    };
    return vokbench::main(argc, argv, program);
}
