//===- BenchHarness.cpp - Paired rounds, counted runs, the results' JSON ---===//
#include "BenchHarness.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VOK_BENCH_HAVE_CALLGRIND 1
#else
#define VOK_BENCH_HAVE_CALLGRIND 0
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace vokbench {

// What the sides of one row share while it runs.
struct Side::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t turn = 0;          // the side whose batch is next
    std::vector<char> done;        // sides that have left their loop
    std::vector<double> batchTime; // each side's calibrated batch, in ns (0: not yet)
    bool counting = false;
    double minTime = 0.2e9; // measured ns per side, over the row's epochs
    unsigned epoch = 0;     // this epoch, of `epochs`
    unsigned epochs = 1;
    unsigned* cycles = nullptr; // the row's cycles of the placements: its first epoch sets them
    std::uint64_t countIterations = 64;
    std::string dumpNames[2]; // made before anything is counted
};

namespace {

// A side's batch lasts about this long: long enough that the timer and the
// first, colder iterations do not count, short enough that the machine's
// speed stays the same across a round.
constexpr double kBatchNanoseconds = 2e6;

// A row runs in this many epochs, each in fresh threads with memory of
// their own and an equal share of the placements. Which memory a side's
// blocks and stack get decides some rows by a tenth, the same way through a
// whole process: in one process a side ran 506 ns in its first epoch and
// 431 to 451 ns in the three after it. Several epochs weigh several draws
// in every process.
constexpr unsigned kEpochs = 8;
static_assert(detail::kPlacements % kEpochs == 0, "every epoch runs as many placements");

struct RowEntry {
    std::string name;
    std::vector<SideFunction> sides;
    RowOptions options;
};

struct Options {
    bool list = false;
    bool counting = false;
    double minTime = 0.2;
    std::string out;
    std::set<std::string> only; // --vok_row names; empty: every row
};

Options g_Options;
std::vector<std::string> g_Names; // every row the program has, in its order
std::vector<RowEntry> g_Rows;     // the rows this run runs
bool g_Threaded = false;          // a threaded row was registered with Google Benchmark

bool wanted(const std::string& name) {
    if (std::find(g_Names.begin(), g_Names.end(), name) == g_Names.end())
        g_Names.push_back(name);
    return !g_Options.list && (g_Options.only.empty() || g_Options.only.count(name) != 0);
}

void countStart() {
#if VOK_BENCH_HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
}

void countDump(const std::string& name) {
#if VOK_BENCH_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(name.c_str());
#else
    (void)name;
#endif
}

// The side after `from` that has not left its loop; `from` itself when no
// other has.
std::size_t nextSide(const Side::Shared& shared, std::size_t from) {
    const std::size_t n = shared.done.size();
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t i = (from + step) % n;
        if (!shared.done[i])
            return i;
    }
    return from;
}

void waitTurn(Side::Shared& shared, std::size_t index) {
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait(hold, [&] { return shared.turn == index; });
}

void passTurn(Side::Shared& shared, std::size_t index, bool leaving) {
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (leaving)
            shared.done[index] = 1;
        if (shared.turn == index)
            shared.turn = nextSide(shared, index);
    }
    shared.changed.notify_all();
}

std::uint64_t countedRuns(Side& side, detail::Batches& batches) {
    Side::Shared& shared = side.m_Shared;
    const std::uint64_t n = shared.countIterations;
    batches.run(n, 0); // warm: first-call costs stay out of the counts
    countStart();
    batches.run(n, 0);
    countDump(shared.dumpNames[0]);
    countStart();
    batches.run(2 * n, 0);
    countDump(shared.dumpNames[1]);
    return 4 * n;
}

std::uint64_t pairedRounds(Side& side, detail::Batches& batches) {
    Side::Shared& shared = side.m_Shared;
    const std::size_t me = side.m_Index;
    std::uint64_t calls = 0;
    // The first turn calibrates: the batch grows until it lasts about
    // kBatchNanoseconds.
    waitTurn(shared, me);
    std::uint64_t n = 1;
    double t = 0;
    for (;;) {
        t = batches.run(n, 0);
        calls += n;
        if (side.failed() || t >= kBatchNanoseconds || n >= (std::uint64_t(1) << 40))
            break;
        const double grow = t > 0 ? kBatchNanoseconds / t : 16;
        n = static_cast<std::uint64_t>(std::ceil(n * std::min(16.0, std::max(2.0, grow))));
    }
    side.m_Batch = n;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.batchTime[me] = t;
    }
    if (side.failed()) {
        passTurn(shared, me, true);
        return calls;
    }
    passTurn(shared, me, false);
    // Every side has calibrated by its second turn: the rounds follow from
    // the longest batch, the same for all.
    waitTurn(shared, me);
    double longest = 0;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        for (double b : shared.batchTime)
            longest = std::max(longest, b);
    }
    // Whole cycles of the placements over the row, at least one, however
    // long a batch: a side that is slow at some of them then weighs them
    // alike in every process. The first epoch decides how many; epoch e
    // runs every epochs-th placement from e.
    unsigned cycles = 0;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (*shared.cycles == 0) {
            const double wanted = longest > 0 ? shared.minTime / longest : 0;
            *shared.cycles = static_cast<unsigned>(
                std::max(std::round(std::min(wanted, 1e6) / detail::kPlacements), 1.0));
        }
        cycles = *shared.cycles;
    }
    const unsigned rounds = cycles * detail::kPlacements / shared.epochs;
    // Room for every round first: the harness allocates nothing in the
    // side's heap while its rounds run.
    side.m_Rounds.reserve(rounds);
    side.m_Placements.reserve(rounds);
    for (unsigned r = 0; r < rounds; ++r) {
        if (r != 0)
            waitTurn(shared, me);
        const unsigned k = (shared.epoch + r * shared.epochs) % detail::kPlacements;
        const double ns = batches.run(n, k);
        calls += n;
        if (side.failed())
            break;
        side.m_Rounds.push_back(ns / static_cast<double>(n));
        side.m_Placements.push_back(k);
        passTurn(shared, me, r + 1 == rounds);
    }
    if (side.failed())
        passTurn(shared, me, true);
    return calls;
}

// The processor of those this process may use that runs the canary fastest
// now (each tried three times); -1 when none can be chosen.
int quietestProcessor() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int best = -1;
    double bestTime = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            continue;
        double t = detail::canaryNanoseconds();
        t = std::min(t, detail::canaryNanoseconds());
        t = std::min(t, detail::canaryNanoseconds());
        if (best < 0 || t < bestTime) {
            best = c;
            bestTime = t;
        }
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    return best;
}

void pinTo(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

std::string jsonText(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

std::string jsonNumber(double v) {
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// One epoch of a row: its sides, each with the state it shares with the
// others while they take turns.
struct Epoch {
    Side::Shared shared;
    std::vector<std::unique_ptr<Side>> sides;
};

// The threads of a row's epochs. A thread whose side is done waits here
// until the row ends: it keeps its malloc arena and its stack, so that the
// next epoch's threads get memory of their own.
struct Parking {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t finished = 0; // threads whose side is done
    bool release = false;
};

// Runs the row's sides, each in a fresh thread of its own pinned to `cpu`:
// all at once, taking turns, in kEpochs epochs; or one after another, once,
// when counting.
std::string runRow(const RowEntry& row, int cpu) {
    const std::size_t n = row.sides.size();
    const bool counting = g_Options.counting;
    const unsigned epochs = counting ? 1 : kEpochs;
    std::vector<std::unique_ptr<Epoch>> runs;
    Parking parking;
    std::vector<std::thread> threads;
    unsigned cycles = 0;
    auto body = [&](Epoch& epoch, std::size_t i) {
        pinTo(cpu);
        row.sides[i].run(*epoch.sides[i]);
        passTurn(epoch.shared, i, true);
        if (counting)
            return;
        std::unique_lock<std::mutex> hold(parking.lock);
        ++parking.finished;
        parking.changed.notify_all();
        parking.changed.wait(hold, [&] { return parking.release; });
    };
    bool failed = false;
    for (unsigned e = 0; e < epochs && !failed; ++e) {
        runs.push_back(std::make_unique<Epoch>());
        Epoch& epoch = *runs.back();
        Side::Shared& shared = epoch.shared;
        shared.done.assign(n, 0);
        shared.batchTime.assign(n, 0.0);
        shared.counting = counting;
        shared.minTime = g_Options.minTime * 1e9;
        shared.epoch = e;
        shared.epochs = epochs;
        shared.cycles = &cycles;
        shared.countIterations = row.options.countIterations;
        for (std::size_t i = 0; i < n; ++i) {
            epoch.sides.push_back(std::make_unique<Side>(shared, i, row.sides[i].impl));
            epoch.sides.back()->m_WallTime = row.options.wallTime;
        }
        if (counting) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::string base = row.name + "|" + row.sides[i].impl + "|";
                shared.dumpNames[0] = base + std::to_string(shared.countIterations);
                shared.dumpNames[1] = base + std::to_string(2 * shared.countIterations);
                std::thread(body, std::ref(epoch), i).join();
            }
        } else {
            for (std::size_t i = 0; i < n; ++i)
                threads.emplace_back(body, std::ref(epoch), i);
            std::unique_lock<std::mutex> hold(parking.lock);
            parking.changed.wait(hold, [&] { return parking.finished == (e + 1) * n; });
        }
        for (const auto& side : epoch.sides)
            failed = failed || side->failed();
    }
    {
        std::lock_guard<std::mutex> hold(parking.lock);
        parking.release = true;
    }
    parking.changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Each side's rounds, epoch after epoch; its first failure; the
    // counters and label of its last epoch.
    std::ostringstream json;
    json << "{\"row\": " << jsonText(row.name) << ", \"sides\": [";
    for (std::size_t i = 0; i < n; ++i) {
        const Side& last = *runs.back()->sides[i];
        std::string error;
        json << (i ? ", " : "") << "{\"impl\": " << jsonText(last.m_Impl)
             << ", \"iterations_per_batch\": [";
        for (std::size_t e = 0; e < runs.size(); ++e) {
            const Side& s = *runs[e]->sides[i];
            json << (e ? ", " : "") << s.m_Batch;
            if (error.empty())
                error = s.m_Error;
        }
        // One of the side's lists, over every epoch.
        auto joined = [&](auto list) {
            const char* sep = "";
            for (const auto& epoch : runs) {
                for (const auto v : (*epoch->sides[i]).*list) {
                    json << sep << jsonNumber(static_cast<double>(v));
                    sep = ", ";
                }
            }
        };
        json << "], \"ns_per_iteration\": [";
        joined(&Side::m_Rounds);
        json << "], \"placements\": [";
        joined(&Side::m_Placements);
        json << "], \"clock\": " << (last.m_WallTime ? "\"wall\"" : "\"thread cpu\"")
             << ", \"counters\": {";
        for (std::size_t c = 0; c < last.m_Counters.size(); ++c)
            json << (c ? ", " : "") << jsonText(last.m_Counters[c].first) << ": "
                 << jsonNumber(last.m_Counters[c].second);
        json << "}, \"label\": " << jsonText(last.m_Label)
             << ", \"error\": " << (error.empty() ? "null" : jsonText(error)) << "}";
    }
    json << "]}";
    return json.str();
}

} // namespace

void Side::untimed(const std::function<void()>& f) {
    const double start = detail::rowNanoseconds(*this);
#if VOK_BENCH_HAVE_CALLGRIND
    const bool counting = m_Shared.counting;
    if (counting)
        CALLGRIND_TOGGLE_COLLECT;
#endif
    f();
#if VOK_BENCH_HAVE_CALLGRIND
    if (counting)
        CALLGRIND_TOGGLE_COLLECT;
#endif
    m_Untimed += detail::rowNanoseconds(*this) - start;
}

void Side::fail(const std::string& why) {
    if (m_Error.empty())
        m_Error = why.empty() ? "failed" : why;
}

namespace detail {

std::uint64_t drive(Side& side, Batches& batches) {
    if (side.failed())
        return 0;
    return side.m_Shared.counting ? countedRuns(side, batches) : pairedRounds(side, batches);
}

double threadCpuNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double rowNanoseconds(const Side& side) {
    if (!side.m_WallTime)
        return threadCpuNanoseconds();
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double canaryNanoseconds() {
    // Byte loads and adds, one after another: bound by the core's
    // throughput, which a neighbour on the same core takes a share of.
    static unsigned char bytes[16384] = {1};
    const double start = threadCpuNanoseconds();
    std::uint64_t sum = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (unsigned char b : bytes) {
            sum += b;
            asm volatile("" : "+r"(sum));
        }
    }
    asm volatile("" : : "r"(sum));
    return threadCpuNanoseconds() - start;
}

} // namespace detail

void add(const std::string& name, std::vector<SideFunction> sides, RowOptions options) {
    if (wanted(name))
        g_Rows.push_back(RowEntry{name, std::move(sides), options});
}

void addThreaded(const std::string& name, const std::string& impl, void (*fn)(benchmark::State&),
                 int most) {
    if (!wanted(name) || g_Options.counting)
        return;
    benchmark::RegisterBenchmark((name + "|" + impl).c_str(), fn)
        ->ThreadRange(1, most)
        ->UseRealTime();
    g_Threaded = true;
}

int main(int argc, char** argv, const Program& program) {
    // The harness's options; those of Google Benchmark go on to its threaded rows.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (i == 0) {
            rest.push_back(argv[i]);
        } else if (std::strcmp(a, "--vok_list") == 0) {
            g_Options.list = true;
        } else if (std::strcmp(a, "--vok_instructions") == 0) {
            g_Options.counting = true;
        } else if (std::strncmp(a, "--vok_row=", 10) == 0) {
            g_Options.only.insert(a + 10);
        } else if (std::strncmp(a, "--vok_out=", 10) == 0) {
            g_Options.out = a + 10;
        } else if (std::strncmp(a, "--vok_min_time=", 15) == 0) {
            char* end = nullptr;
            g_Options.minTime = std::strtod(a + 15, &end);
            if (end == a + 15 || *end != 0 || !(g_Options.minTime > 0)) {
                std::fprintf(stderr, "%s: --vok_min_time takes seconds above 0, not '%s'\n",
                             argv[0], a + 15);
                return 2;
            }
        } else if (std::strncmp(a, "--benchmark_", 12) == 0) {
            rest.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], a);
            return 2;
        }
    }
    if (g_Options.counting && !VOK_BENCH_HAVE_CALLGRIND) {
        std::fprintf(stderr,
                     "%s: built without valgrind's callgrind.h, so --vok_instructions cannot "
                     "count\n",
                     argv[0]);
        return 2;
    }
    program.rows();
    if (g_Options.list) {
        for (const std::string& name : g_Names)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    for (const std::string& name : g_Options.only) {
        if (std::find(g_Names.begin(), g_Names.end(), name) == g_Names.end()) {
            std::fprintf(stderr, "%s: no row named '%s' (--vok_list lists them)\n", argv[0],
                         name.c_str());
            return 2;
        }
    }
    // Google Benchmark keeps pointers into its arguments: they live as long as main.
    std::vector<std::string> args;
    std::vector<char*> gb;
    if (g_Threaded) {
        // Three repetitions of half the measured time each, unless the
        // command line says otherwise (its flags come later and win).
        char minTime[64];
        std::snprintf(minTime, sizeof minTime, "--benchmark_min_time=%g", g_Options.minTime / 2);
        args = {rest[0], minTime, "--benchmark_repetitions=3",
                "--benchmark_report_aggregates_only=true"};
        args.insert(args.end(), rest.begin() + 1, rest.end());
        if (!g_Options.out.empty()) {
            args.push_back("--benchmark_out=" + g_Options.out + ".threads.json");
            args.push_back("--benchmark_out_format=json");
        }
        for (std::string& a : args)
            gb.push_back(&a[0]);
        int gbCount = static_cast<int>(gb.size());
        gb.push_back(nullptr);
        benchmark::Initialize(&gbCount, gb.data());
        if (benchmark::ReportUnrecognizedArguments(gbCount, gb.data()))
            return 2;
    } else if (rest.size() > 1) {
        std::fprintf(stderr, "%s: '%s' is for rows of several threads, and none runs\n", argv[0],
                     rest[1]);
        return 2;
    }
    // One allocator for every side, and one that stays the same: glibc's
    // thresholds otherwise move with what was freed before (a freed large
    // block raises them), and memory given back to the kernel must fault in
    // again. So every block comes from the thread's arena and stays there,
    // and a row measures its code, not page faults.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // An arena for every thread of a row's epochs, however few the cores.
    mallopt(M_ARENA_MAX, 64);
    if (program.prepare && !program.prepare())
        return 1;
    char host[256] = "?";
    gethostname(host, sizeof host - 1);
    const int cpu = g_Options.counting ? sched_getcpu() : quietestProcessor();
    std::ostringstream json;
    json << "{\"context\": {\"host_name\": " << jsonText(host)
         << ", \"executable\": " << jsonText(argv[0])
         << ", \"vok_mode\": " << (g_Options.counting ? "\"instructions\"" : "\"paired\"")
         << ", \"cpu\": " << cpu << ", \"placements\": " << detail::kPlacements
         << ", \"epochs\": " << (g_Options.counting ? 1 : kEpochs) << "},\n \"rows\": [";
    for (std::size_t r = 0; r < g_Rows.size(); ++r) {
        json << (r ? ",\n  " : "\n  ") << runRow(g_Rows[r], cpu);
        std::fprintf(stderr, "%s\n", g_Rows[r].name.c_str());
    }
    json << "]}\n";
    if (g_Threaded)
        benchmark::RunSpecifiedBenchmarks();
    if (program.finish)
        program.finish();
    if (g_Threaded)
        benchmark::Shutdown();
    if (!g_Options.out.empty()) {
        std::ofstream out(g_Options.out);
        out << json.str();
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], g_Options.out.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

} // namespace vokbench
