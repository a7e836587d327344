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
// shows what it costs there. Each side copies to a file of its own: the
// sides of a row take turns, and one checks its copy while the next writes.
// cp copies in a process of its own, so all sides are timed by the wall
// clock.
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

/// The copy a side makes, a file of its own.
std::string destinationOf(const std::string& side) {
    return g_Dir + "/copy-" + side + ".bin";
}
const char* const kSides[] = {
    "ours", "loop", "durable", "cp", "ours-onto-nothing", "loop-onto-nothing"};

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

/// What every side checks once its copies are done.
void finish(vokbench::Side& side, const std::string& target) {
    struct stat info;
    if (::stat(target.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) != kFileBytes)
        side.fail("copy has the wrong size");
}

/// Where a copy goes: over the existing copy, or onto no file (the copy of
/// the last iteration is removed first, outside the timing).
enum class Onto { Existing, Nothing };

void removeDestination(vokbench::Side& side, const std::string& target, Onto onto) {
    if (onto == Onto::Nothing)
        side.untimed([&] { ::unlink(target.c_str()); });
}

void copyOurs(vokbench::Side& side, Onto onto) {
    const std::string target = destinationOf(onto == Onto::Existing ? "ours" : "ours-onto-nothing");
    const WideString source(g_Source.c_str());
    const WideString destination(target.c_str());
    vokbench::loop(side, [&] {
        removeDestination(side, target, onto);
        Path::copyFile(source, destination, /*overwrite=*/onto == Onto::Existing);
    });
    finish(side, target);
}

/// The loop a user would write: 4096-byte reads and writes, over the
/// destination in place; or, durable, into a new file that is synced and
/// then renamed over the destination.
bool loopOnce(vokbench::Side& side, const std::string& target, bool durable) {
    const std::string written = durable ? target + ".new" : target;
    const int in = ::open(g_Source.c_str(), O_RDONLY);
    const int out = ::open(written.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        side.fail("open failed");
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        return false;
    }
    unsigned char buffer[4096];
    ssize_t n;
    bool ok = true;
    while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0) {
        if (::write(out, buffer, static_cast<std::size_t>(n)) != n) {
            side.fail("write failed");
            ok = false;
        }
    }
    if (ok && durable && ::fsync(out) != 0) {
        side.fail("fsync failed");
        ok = false;
    }
    ::close(out);
    ::close(in);
    if (ok && durable && ::rename(written.c_str(), target.c_str()) != 0) {
        side.fail("rename failed");
        ok = false;
    }
    return ok;
}

void copyLoop(vokbench::Side& side, Onto onto, bool durable) {
    const std::string target = destinationOf(durable                  ? "durable"
                                             : onto == Onto::Existing ? "loop"
                                                                      : "loop-onto-nothing");
    vokbench::loop(side, [&] {
        if (side.failed())
            return;
        removeDestination(side, target, onto);
        loopOnce(side, target, durable);
    });
    finish(side, target);
}

void copyCp(vokbench::Side& side) {
    std::string target = destinationOf("cp");
    std::string cp = "cp";
    vokbench::loop(side, [&] {
        if (side.failed())
            return;
        char* argv[] = {&cp[0], &g_Source[0], &target[0], nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) {
            side.fail("cannot run cp");
            return;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            side.fail("cp failed");
    });
    finish(side, target);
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
        for (const char* side : kSides) {
            ::unlink(destinationOf(side).c_str());
            ::unlink((destinationOf(side) + ".new").c_str());
        }
        ::unlink(g_Source.c_str());
        ::rmdir(g_Dir.c_str());
    };
    program.rows = [] {
        // A 64 MiB copy in each iteration: one counted iteration is enough.
        vokbench::RowOptions options;
        options.countIterations = 1;
        options.wallTime = true;
        vokbench::add("copyfile.64MiB",
                      {{"ours", [](vokbench::Side& s) { copyOurs(s, Onto::Existing); }},
                       {"read/write loop 4096",
                        [](vokbench::Side& s) { copyLoop(s, Onto::Existing, false); }},
                       {"loop 4096, fsync, rename",
                        [](vokbench::Side& s) { copyLoop(s, Onto::Existing, true); }},
                       {"cp", copyCp}},
                      options);
        vokbench::add("copyfile.64MiB.onto_nothing",
                      {{"ours", [](vokbench::Side& s) { copyOurs(s, Onto::Nothing); }},
                       {"read/write loop 4096",
                        [](vokbench::Side& s) { copyLoop(s, Onto::Nothing, false); }}},
                      options);
    };
    return vokbench::main(argc, argv, program);
}
