//===- load_bench.cpp - Loading and unloading the stub, target and shared form ===//
//
// One row, for information: the stub module vokstub.out loaded and unloaded
// in its target form against its shared form, in one run.
//
// The target form is a PowerPC relocatable object whose code runs only in a
// PowerPC process; this program is native. So "ours" times the target
// loader's own load path without running the module: each iteration reads
// the real target-form vokstub.out (built by the ppc-dkm preset) from its
// file, and loadTargetObject reads and checks it, places its sections in one
// block, resolves each undefined symbol with symFindByName over sysSymTbl as
// the loader does, applies its relocations and enters its exports in the
// symbol table; unloadTargetModule removes them and gives the block back.
// Left out, because they need the PowerPC process: making the code pages
// executable, registering .eh_frame and running _ctors/_dtors. On this
// 64-bit host a resolved address is cut to 32 bits: it is written into the
// object and never called. The block is heap memory at a made-up address
// instead of a mapping.
//
// The peer is the shared form as the host loader loads it: dlopen
// (RTLD_NOW | RTLD_GLOBAL, every symbol bound at once) and dlclose of the
// native vokstub.out, which runs its start-up and destructor tables.
//===----------------------------------------------------------------------===//

#include "BenchHarness.h"

#include <TargetLoader.h>

#include <benchmark/benchmark.h>

#include <symLib.h>
#include <sysSymTbl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kBase = 0x10000000;

/// The target-form module: VOK_BENCH_TARGET_STUB, else the ppc-dkm build's.
std::string targetStubPath() {
    const char* path = std::getenv("VOK_BENCH_TARGET_STUB");
    return path != nullptr && *path != 0 ? path : VOK_BENCH_TARGET_STUB_DEFAULT;
}

/// One block from the heap, standing at kBase.
class HeapMemory : public vxloader::ModuleMemory {
public:
    bool allocate(std::uint32_t size, std::uint32_t /*codeSize*/, unsigned char** host,
                  std::uint32_t* address) override {
        m_Block.assign(size, 0);
        *host = m_Block.data();
        *address = kBase;
        return true;
    }
    void release(unsigned char* /*host*/, std::uint32_t /*size*/) override {
        std::vector<unsigned char>().swap(m_Block);
    }

private:
    std::vector<unsigned char> m_Block;
};

/// symFindByName as the loader resolves, the address cut to 32 bits (and to
/// a multiple of 4, which a branch needs). A name that only a PowerPC
/// process defines (a runtime helper of that processor) gets a stand-in:
/// binding it cost the same lookup.
int g_StandIns = 0;

bool resolveThroughTable(const std::string& name, std::uint32_t* address) {
    char* value = nullptr;
    if (symFindByName(sysSymTbl, const_cast<char*>(name.c_str()), &value, nullptr) != OK) {
        value = nullptr;
        ++g_StandIns;
    }
    const auto cut = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    *address = value != nullptr ? cut & ~0x3u : 0x30000000u;
    return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>* data) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        data->resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (ok && done < data->size()) {
            ssize_t n = ::read(fd, data->data() + done, data->size() - done);
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
    }
    ::close(fd);
    return ok;
}

void targetForm(vokbench::Side& side) {
    const std::string path = targetStubPath();
    std::vector<unsigned char> data;
    if (!readFile(path, &data)) {
        side.fail(("no target-form vokstub.out at " + path +
                   " (bench/run.sh builds it with the ppc-dkm preset)")
                      .c_str());
        return;
    }
    HeapMemory memory;
    vxloader::TargetLoadSetup setup;
    setup.memory = &memory;
    setup.resolve = resolveThroughTable;
    setup.start = false;
    std::string why;
    std::string failure;
    int standIns = 0;
    vokbench::loop(side, [&] {
        if (!failure.empty())
            return;
        if (!readFile(path, &data)) {
            failure = "the target-form vokstub.out could not be read";
            return;
        }
        vxloader::TargetModule* module =
            vxloader::loadTargetObject(data.data(), data.size(), 1, setup, &why);
        if (module == nullptr) {
            failure = "the target form was refused: " + why;
            return;
        }
        vxloader::unloadTargetModule(module);
        standIns = g_StandIns;
        g_StandIns = 0;
    });
    if (!failure.empty())
        side.fail(failure.c_str());
    else if (standIns != 0)
        side.label(std::to_string(standIns) + " names bound to stand-ins");
}

void sharedForm(vokbench::Side& side) {
    // The first load stays for the run's length in a process whose loader
    // could not unload the module; check that dlclose really unloads it.
    void* first = dlopen(VOK_BENCH_SHARED_STUB, RTLD_NOW | RTLD_GLOBAL);
    if (first == nullptr) {
        side.fail(dlerror());
        return;
    }
    dlclose(first);
    if (void* kept = dlopen(VOK_BENCH_SHARED_STUB, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(kept);
        side.fail("dlclose left the shared form loaded: the row would time a count");
        return;
    }
    std::string failure;
    vokbench::loop(side, [&] {
        if (!failure.empty())
            return;
        void* handle = dlopen(VOK_BENCH_SHARED_STUB, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            failure = dlerror();
            return;
        }
        benchmark::DoNotOptimize(handle);
        dlclose(handle);
    });
    if (!failure.empty())
        side.fail(failure.c_str());
}

} // namespace

int main(int argc, char** argv) {
    vokbench::Program program;
    program.rows = [] {
        vokbench::RowOptions options;
        options.countIterations = 4;
        vokbench::add("load.stub.target_form",
                      {{"ours", targetForm}, {"shared form: dlopen+dlclose", sharedForm}}, options);
    };
    return vokbench::main(argc, argv, program);
}
