//===- routed_bench.cpp - Routed configuration requests -------------------===//
//
// vokGetConfiguration to a server module that is already loaded, against
//   std   the same work written with the standard library: the module path
//         built as a std::u16string, looked up in a std::map ordered without
//         regard to case under a std::mutex, then the entry called;
//   direct the server entry called straight through its pointer.
// Then the same routed call from 1, 2, 4 and 8 threads at once, to one
// module for all threads and to a module of each thread's own, and to a
// server that works about a microsecond per call.
//
// routed.get.heap counts the heap allocations of one call, ours and std's:
// this program's allocation functions count the calls a thread makes while
// its count is open and pass every call on to the C library's.
//===----------------------------------------------------------------------===//

#include "BenchHarness.h"
#include "HeapCount.h"
#include "vok.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

namespace {

const char16_t* const kServerNames[] = {u"server1", u"server2", u"server3", u"server4",
                                        u"server5", u"server6", u"server7", u"server8"};

// --- The standard-library peer ----------------------------------------------

struct NoCaseLess {
    static int fold(char16_t u) { return u <= 0xFF ? std::toupper(u) : u; }
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int d = fold(a[i]) - fold(b[i]);
            if (d != 0)
                return d < 0;
        }
        return a.size() < b.size();
    }
};

class StdRegistry {
public:
    void add(const std::u16string& path, VokServerEntry entry) { m_Entries[path] = entry; }

    int32_t getConfiguration(StorageRequest* request, void** output) {
        std::u16string path(u"/c/tarva/system");
        if (path.back() != u'/')
            path += u'/';
        if (request->size >= sizeof(StorageRequest) && (request->mask & VOK_MASK_SERVER_NAME) &&
            request->serverName != nullptr) {
            path += request->serverName;
            path += u".out";
        } else {
            path += u"vokin.out";
        }
        VokServerEntry entry;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            auto found = m_Entries.find(path);
            if (found == m_Entries.end())
                return VOK_E_FAIL; // a user's loader would go here
            entry = found->second;
        }
        int32_t status = entry(request, output);
        if (status >= 0 && *output == nullptr)
            status = VOK_E_FAIL;
        return status;
    }

private:
    std::map<std::u16string, VokServerEntry, NoCaseLess> m_Entries;
    std::mutex m_Lock;
};

StdRegistry g_Std;
VokServerEntry g_DirectEntry = nullptr;

StorageRequest defaultRequest(int32_t arg1, int32_t arg2) {
    StorageRequest request = {};
    request.size = sizeof(StorageRequest);
    request.mask = VOK_MASK_ARG1 | VOK_MASK_ARG2;
    request.arg1 = arg1;
    request.arg2 = arg2;
    return request;
}

StorageRequest namedRequest(const char16_t* name) {
    StorageRequest request = defaultRequest(1, 1);
    request.mask |= VOK_MASK_SERVER_NAME;
    request.serverName = name;
    return request;
}

VokServerEntry entryOf(const std::string& file) {
    const std::string path = std::string(VOK_BENCH_ROOT) + "/c/tarva/system/" + file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<VokServerEntry>(dlsym(handle, "vokGetConfiguration2_vokin"));
}

// Loads every module through the routed path once and fills the peer's map
// with the same entries. False when a module is missing.
bool prepare() {
    void* slot = nullptr;
    if (vokGetConfiguration(1, 1, &slot) != 1 || slot == nullptr)
        return false;
    g_DirectEntry = entryOf("vokin.out");
    if (g_DirectEntry == nullptr)
        return false;
    g_Std.add(u"/c/tarva/system/vokin.out", g_DirectEntry);
    for (int i = 0; i < 8; ++i) {
        StorageRequest request = namedRequest(kServerNames[i]);
        slot = nullptr;
        if (vokGetConfigurationEx(&request, &slot) != 1 || slot == nullptr)
            return false;
        std::string file = "server" + std::to_string(i + 1) + ".out";
        VokServerEntry entry = entryOf(file);
        if (entry == nullptr)
            return false;
        g_Std.add(u"/c/tarva/system/" + std::u16string(kServerNames[i]) + u".out", entry);
    }
    return true;
}

// --- One thread ---------------------------------------------------------------

void routedOurs(vokbench::Side& side) {
    void* slot = nullptr;
    vokbench::loop(side, [&] {
        slot = nullptr;
        benchmark::DoNotOptimize(vokGetConfiguration(1, 1, &slot));
        benchmark::DoNotOptimize(slot);
    });
}

void routedStd(vokbench::Side& side) {
    void* slot = nullptr;
    vokbench::loop(side, [&] {
        slot = nullptr;
        StorageRequest request = defaultRequest(1, 1);
        benchmark::DoNotOptimize(g_Std.getConfiguration(&request, &slot));
        benchmark::DoNotOptimize(slot);
    });
}

void routedDirect(vokbench::Side& side) {
    void* slot = nullptr;
    VokServerEntry entry = g_DirectEntry;
    vokbench::loop(side, [&] {
        slot = nullptr;
        benchmark::DoNotOptimize(entry);
        StorageRequest request = defaultRequest(1, 1);
        int32_t status = entry(&request, &slot);
        if (status >= 0 && slot == nullptr)
            status = VOK_E_FAIL;
        benchmark::DoNotOptimize(status);
    });
}

// Allocations per call, as a counter; the time of these rows means nothing.
template <class Call>
void countedAllocations(vokbench::Side& side, Call call) {
    std::uint64_t allocations = 0;
    const std::uint64_t calls =
        vokbench::loop(side, [&] { allocations += heapcount::during(call).allocations; });
    side.counter("allocations_per_call",
                 calls != 0 ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0);
}

void heapOurs(vokbench::Side& side) {
    countedAllocations(side, [] {
        void* slot = nullptr;
        benchmark::DoNotOptimize(vokGetConfiguration(1, 1, &slot));
    });
}

void heapStd(vokbench::Side& side) {
    countedAllocations(side, [] {
        void* slot = nullptr;
        StorageRequest request = defaultRequest(1, 1);
        benchmark::DoNotOptimize(g_Std.getConfiguration(&request, &slot));
    });
}

// --- Several threads ----------------------------------------------------------

void threadsOneModule(benchmark::State& state) {
    void* slot = nullptr;
    for (auto _ : state) {
        slot = nullptr;
        benchmark::DoNotOptimize(vokGetConfiguration(1, 1, &slot));
    }
    state.SetItemsProcessed(state.iterations());
}

void threadsOwnModule(benchmark::State& state) {
    StorageRequest request = namedRequest(kServerNames[state.thread_index() % 8]);
    void* slot = nullptr;
    for (auto _ : state) {
        slot = nullptr;
        benchmark::DoNotOptimize(vokGetConfigurationEx(&request, &slot));
    }
    state.SetItemsProcessed(state.iterations());
}

// Requests that make the server work for about a microsecond: the server
// calls overlap, the routing around them is what is shared.
constexpr int32_t kServerWork = 1000;

void threadsBusyServer(benchmark::State& state) {
    StorageRequest request = defaultRequest(1, 1);
    request.mask |= VOK_MASK_FIELD3;
    request.field3 = kServerWork;
    void* slot = nullptr;
    for (auto _ : state) {
        slot = nullptr;
        benchmark::DoNotOptimize(vokGetConfigurationEx(&request, &slot));
    }
    state.SetItemsProcessed(state.iterations());
}

void threadsStdOneModule(benchmark::State& state) {
    void* slot = nullptr;
    for (auto _ : state) {
        slot = nullptr;
        StorageRequest request = defaultRequest(1, 1);
        benchmark::DoNotOptimize(g_Std.getConfiguration(&request, &slot));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    setenv("VOK_TARGET_ROOT", VOK_BENCH_ROOT, 1);
    vokbench::Program program;
    program.prepare = [] {
        if (prepare())
            return true;
        std::fprintf(stderr, "routed_bench: server modules missing under %s\n", VOK_BENCH_ROOT);
        return false;
    };
    program.rows = [] {
        vokbench::add("routed.get", {{"ours", routedOurs},
                                     {"std::map+std::mutex", routedStd},
                                     {"direct entry call", routedDirect}});
        vokbench::add("routed.get.heap", {{"ours", heapOurs}, {"std::map+std::mutex", heapStd}});
        const struct {
            const char* name;
            const char* impl;
            void (*run)(benchmark::State&);
        } threaded[] = {
            {"routed.threads.one_module", "ours", threadsOneModule},
            {"routed.threads.own_module", "ours", threadsOwnModule},
            {"routed.threads.busy_server", "ours", threadsBusyServer},
            {"routed.threads.one_module", "std::map+std::mutex", threadsStdOneModule},
        };
        for (const auto& t : threaded)
            vokbench::addThreaded(t.name, t.impl, t.run, 8);
    };
    return vokbench::main(argc, argv, program);
}
