//===- BenchHarness.h - Rows that run alike for ours and the peer -*- C++ -*-===//
//
// Every benchmark program registers its rows here and runs main() from here.
// A row has sides: ours and one or more peers, each a function that sets up
// its inputs and then hands its timed work to loop():
//
//   template <class S> void substr(vokbench::Side& side) {
//       const S hay = ...;                               // set-up, not timed
//       vokbench::loop(side, [&] {                       // the timed work
//           S part = hay.substr(1000, 64);
//           benchmark::DoNotOptimize(part.c_str());
//       });
//   }
//   int main(int argc, char** argv) {
//       vokbench::Program program;
//       program.rows = [] {
//           vokbench::add("strings.narrow.substr", {{"ours", substr<AnsiString>},
//                                                   {"std::string", substr<std::string>}});
//       };
//       return vokbench::main(argc, argv, program);
//   }
//
// Timing a row: paired rounds. The sides run in turn, each a batch of about
// 2 ms of its work in a round, all on one processor, and each batch's
// thread CPU time is taken. A round's ratio compares batches that ran a few
// milliseconds apart, so a machine whose speed drifts moves both sides of a
// round alike. The process runs on the processor that runs a fixed canary
// fastest when it starts.
//
// A busy neighbour does not slow every piece of code alike, and on a
// virtual machine it may sit on the host, where no processor of ours shows
// it: one side then runs a fifth slower for a tenth of a second and more,
// and the other hardly at all. So bench/ratios.py keeps the rounds in which
// every side ran close to its own quickest at that placement in the whole
// run, and reads the ratio from them.
//
// Placement. Where a row's data lies relative to a page decides copy-bound
// work by a fifth and more (a store that shares its low 12 bits with a
// later load delays the load), and an ordinary process draws that anew at
// every start. So each side runs in a fresh thread of its own, whose heap
// (a fresh malloc arena) and stack are laid out alike: the same requests
// get blocks at the same places within a page for ours and the peer. And in
// each round every side's batch runs with its frame at the same placement,
// one of 64 offsets that cover a page in 64-byte steps, counted from a fixed
// page offset, so that no one placement of the stack decides the row either.
// A row runs whole cycles of the 64, so that every process weighs each
// placement alike.
//
// Epochs. Which memory a side's blocks and stack get (not only where they
// lie in a page) decides some rows by a tenth for as long as the process
// runs. So a row runs in 8 epochs, each in fresh threads: epoch e runs the
// placements e, e + 8, ... of every cycle, and its threads stay parked when
// they are done, so that the next epoch's threads get arenas and stacks of
// their own. A process then weighs eight draws of memory, not one. Each
// side's function runs once in every epoch, its set-up included.
//
// The allocator. glibc moves its mmap and trim thresholds with what was
// freed before (a freed large block raises them for every thread), so one
// side's frees would change how the other's blocks are got, and memory
// given back to the kernel faults in again in the next iteration. The
// harness fixes both thresholds: every block comes from its thread's arena
// and stays there, and a row measures its code, not page faults.
//
// The program's options (anything else is refused):
//   --vok_list              print the rows' names, one a line, and exit
//   --vok_row=NAME          run only the row NAME (may be given again)
//   --vok_out=FILE          write the results as JSON (bench/ratios.py reads it)
//   --vok_min_time=SECONDS  measured time per side (default 0.2)
//   --vok_instructions      count instead of timing, under callgrind: each
//                           side's work runs n times uncounted, then n and
//                           2n times, each counted run dumped under the name
//                           "<row>|<side>|<iterations>" (bench/instructions.py
//                           turns them into counts per iteration)
// Rows of several threads (addThreaded) are Google Benchmark's own runs,
// timed only; their results go to FILE.threads.json.
//===----------------------------------------------------------------------===//
#ifndef VOK_BENCH_HARNESS_H
#define VOK_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vokbench {

class Side;

/// How a row is run.
struct RowOptions {
    /// n of a --vok_instructions run: iterations of the shorter counted run
    /// (the longer one runs 2n). Rows whose one iteration is long take fewer.
    std::uint64_t countIterations = 64;
    /// Wall-clock time instead of the thread's CPU time: rows whose work
    /// waits for the kernel or happens in another process.
    bool wallTime = false;
};

/// One side of a row: its implementation's name and its function.
struct SideFunction {
    std::string impl;
    std::function<void(Side&)> run;
};

/// Registers the row NAME with its sides, ours first.
void add(const std::string& name, std::vector<SideFunction> sides,
         RowOptions options = RowOptions());

/// Registers a row that 1, 2, 4 ... up to `most` threads run at once, with
/// Google Benchmark's threads (ThreadRange), timed in wall-clock time: the
/// function is registered as "NAME|impl". Timed only: callgrind runs one
/// thread at a time, so a count would measure its scheduling.
void addThreaded(const std::string& name, const std::string& impl, void (*fn)(benchmark::State&),
                 int most);

/// What a benchmark program hands to main().
struct Program {
    /// Registers the rows with add() and addThreaded().
    std::function<void()> rows;
    /// Runs before the first row, and only when rows run (not for
    /// --vok_list); false fails the program.
    std::function<bool()> prepare;
    /// Runs after the rows, when prepare ran.
    std::function<void()> finish;
};

/// Parses the options, registers the program's rows and runs them. Returns
/// the program's exit status: 2 for a malformed command line or a --vok_row
/// that names no row.
int main(int argc, char** argv, const Program& program);

namespace detail {

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kPlacementStep = 64;
constexpr unsigned kPlacements = kPageBytes / kPlacementStep;

/// Runs body n times. Never inlined: its frame, which holds the body's
/// locals, lies where the caller's stack pointer stands.
template <class Body>
__attribute__((noinline)) void runBatch(Body& body, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
        body();
}

/// Bytes to move the stack pointer sp down by, so that the frame below lies
/// at placement k: offset -k * 64 from a fixed place in a page.
inline std::size_t placementPad(std::uintptr_t sp, unsigned k) {
    return (sp - k * kPlacementStep) & (kPageBytes - 1);
}

/// Runs body n times with its frame at placement k.
template <class Body>
__attribute__((noinline)) void runAtPlacement(Body& body, std::uint64_t n, unsigned k) {
    const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    char* pad = static_cast<char*>(__builtin_alloca(placementPad(sp, k)));
    // The pad must stay allocated across the call below.
    asm volatile("" : : "r"(pad) : "memory");
    runBatch(body, n);
    asm volatile("" : : "r"(pad) : "memory");
}

/// The side's batches, as loop() hands them to the harness.
class Batches {
public:
    virtual ~Batches() = default;
    /// Runs n iterations at placement k and returns their time in ns.
    virtual double run(std::uint64_t n, unsigned k) = 0;
};

/// Runs the side's share of its row with the batches: the paired rounds, or
/// the counted runs. Returns how many iterations ran.
std::uint64_t drive(Side& side, Batches& batches);

double threadCpuNanoseconds();
/// The clock of the side's row: the thread's CPU time, or the wall clock.
double rowNanoseconds(const Side& side);

/// Thread CPU time of a fixed piece of work that a busy neighbour slows (a
/// scan of 16 KiB): how quiet the processor is right now.
double canaryNanoseconds();

} // namespace detail

/// What a side's function gets: where it reports, and what loop() needs.
class Side {
public:
    /// Marks the side failed with a reason; its row then shows an error.
    /// loop() returns at once after a failure.
    void fail(const std::string& why);
    bool failed() const { return !m_Error.empty(); }
    /// A text printed with the row.
    void label(const std::string& text) { m_Label = text; }
    /// A value the row reports per call, e.g. allocations_per_call.
    void counter(const std::string& name, double value) { m_Counters.emplace_back(name, value); }
    /// Runs f inside the timed work without timing or counting it: the
    /// set-up of one iteration (removing the copy the last one made).
    void untimed(const std::function<void()>& f);

    // The harness's own.
    struct Shared;
    Side(Shared& shared, std::size_t index, const std::string& impl)
        : m_Shared(shared), m_Index(index), m_Impl(impl) {}
    Shared& m_Shared;
    std::size_t m_Index;
    std::string m_Impl;
    std::string m_Error;
    std::string m_Label;
    std::vector<std::pair<std::string, double>> m_Counters;
    std::vector<double> m_Rounds;       // ns per iteration, one a round
    std::vector<unsigned> m_Placements; // each round's placement
    std::uint64_t m_Batch = 0;
    bool m_WallTime = false;
    double m_Untimed = 0; // ns of untimed() in the batch that runs
};

/// The side's timed loop: body runs in the batches the harness asks for
/// (paired rounds, or counted runs under callgrind). Returns how many times
/// body ran.
template <class Body>
std::uint64_t loop(Side& side, Body&& body) {
    struct Of : detail::Batches {
        Of(Body& b, Side& s) : body(b), side(s) {}
        double run(std::uint64_t n, unsigned k) override {
            side.m_Untimed = 0;
            const double start = detail::rowNanoseconds(side);
            detail::runAtPlacement(body, n, k);
            return detail::rowNanoseconds(side) - start - side.m_Untimed;
        }
        Body& body;
        Side& side;
    } batches(body, side);
    return detail::drive(side, batches);
}

} // namespace vokbench

#endif // VOK_BENCH_HARNESS_H
