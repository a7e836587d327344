//===- LoaderTest.cpp - The loader and the system symbol table ------------===//
//
// The fixture modules modA.out and modB.out both export vokFixtureWhich
// (returning "A" and "B") and each a data symbol of its own; dependent.out
// links a library that defines vokFixtureWhich without defining it itself;
// kept.out stays mapped after it is freed. They live under
// FIXTURE_ROOT/c/modules, FIXTURE_ROOT standing for the target's root.
//===----------------------------------------------------------------------===//

#include "OtherTask.h"
#include "ScopedEnv.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxLoader.h>
#include <vxWorks.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <ostream>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Target paths, not host paths: they name the fixtures as long as VOK_TARGET_ROOT is FIXTURE_ROOT.
// FIXTURE_A is used where a test needs a host path to a module that answers "A".
const char kTargetA[] = "/c/modules/modA.out";
const char kTargetB[] = "/c/modules/modB.out";

using WhichFunction = const char* (*)();

// The module that answers a lookup of vokFixtureWhich, or "none".
std::string whichIsFound() {
    char* value = nullptr;
    if (symFindByName(sysSymTbl, const_cast<char*>("vokFixtureWhich"), &value, nullptr) != OK)
        return "none";
    // The table hands back a plain address, so it is cast to the function's type and called. The
    // text is copied into a std::string before returning, so the answer can still be compared
    // after the module that holds the characters has been freed.
    return reinterpret_cast<WhichFunction>(value)();
}

// Drops the address it gets, so it suits data symbols and functions alike. A failure for whatever
// reason counts as not found.
bool isFound(const char* name) {
    char* value = nullptr;
    return symFindByName(sysSymTbl, const_cast<char*>(name), &value, nullptr) == OK;
}

using vok_test::ScopedEnv;

// Loads modules and frees whatever a test leaves loaded.
class Loader : public ::testing::Test {
protected:
    // Expects OK for each handle still recorded, so a test that releases a handle obtained from
    // load() must do it through free() below. Calling VxFreeLibrary directly would leave the
    // handle in the list and fail here on a second free.
    void TearDown() override {
        for (int handle : m_handles) {
            EXPECT_EQ(VxFreeLibrary(handle, 0), OK) << "handle " << handle;
        }
    }

    // Records the handle for TearDown. A failed load gives 0, which is not recorded, since freeing
    // it would be an error; tests can therefore call this for paths they expect to be refused.
    int load(const char* path) {
        int handle = VxLoadLibraryFromPath(path, 0);
        if (handle != 0)
            m_handles.push_back(handle);
        return handle;
    }

    // Forgets the handle first, so that TearDown does not free it again, then passes it to the
    // loader whether or not it was recorded. That lets a test free the same handle twice and see
    // the loader's own ERROR.
    STATUS free(int handle) {
        for (auto it = m_handles.begin(); it != m_handles.end(); ++it)
            if (*it == handle) {
                // Erasing invalidates the iterator, so the loop has to stop here. One match is
                // enough because each successful load gives a handle of its own.
                m_handles.erase(it);
                break;
            }
        return VxFreeLibrary(handle, 0);
    }

    // A member rather than a line in SetUp: it is in place before the test body runs and still
    // there during TearDown. Tests that need another root set a further ScopedEnv of their own.
    ScopedEnv m_root{"VOK_TARGET_ROOT", FIXTURE_ROOT};
    // Handles that load() gave out and free() has not yet taken back, in load order.
    std::vector<int> m_handles;
};

// A symbol with the address and type that the lookup must report for it.
struct GlobalSymbol {
    const char* name;
    char* address;
    SYM_TYPE type;
};

TEST(SymbolTable, FindsTheProcessGlobalSymbols) {
    // Two functions and one variable, so that both SYM_TEXT and SYM_DATA are seen. For sysSymTbl
    // the expected answer is the address of the variable, not the table it points to.
    const GlobalSymbol symbols[] = {
        {"VxFreeLibrary", reinterpret_cast<char*>(&VxFreeLibrary), SYM_GLOBAL | SYM_TEXT},
        {"symFindByName", reinterpret_cast<char*>(&symFindByName), SYM_GLOBAL | SYM_TEXT},
        {"sysSymTbl", reinterpret_cast<char*>(&sysSymTbl), SYM_GLOBAL | SYM_DATA},
    };
    for (const GlobalSymbol& s : symbols) {
        char* value = nullptr;
        SYM_TYPE type = 0;
        ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>(s.name), &value, &type), OK) << s.name;
        EXPECT_EQ(value, s.address) << s.name;
        EXPECT_EQ(type, s.type) << s.name;
        // Both outputs are optional: a caller may pass null for each and use the status alone.
        EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>(s.name), nullptr, nullptr), OK);
    }
}

TEST(SymbolTable, FailsForUnknownNamesAndOtherTables) {
    // Starts as its own address, a value that is neither null nor a likely answer. Together with
    // the 0x7F below it shows that a failed lookup writes to neither output.
    char* value = reinterpret_cast<char*>(&value);
    char* const untouched = value;
    SYM_TYPE type = 0x7F;
    EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokNoSuchSymbol"), &value, &type), ERROR);
    EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>(""), &value, &type), ERROR);
    EXPECT_EQ(symFindByName(sysSymTbl, nullptr, &value, &type), ERROR);
    EXPECT_EQ(symFindByName(nullptr, const_cast<char*>("VxFreeLibrary"), &value, &type), ERROR);
    EXPECT_EQ(value, untouched);
    EXPECT_EQ(type, 0x7F);
}

// The host files of the loaded objects whose name ends in suffix.
std::vector<std::string> loadedObjectsEndingIn(const std::string& suffix) {
    // Carries the suffix in and the names out through the callback's void pointer; the lambda must
    // capture nothing to be usable as a plain function pointer.
    struct Search {
        std::string suffix;
        std::vector<std::string> found;
    } search{suffix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Search& s = *static_cast<Search*>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // The length test has to come first. For a 7-character name and a 14-character suffix,
            // 7 - 14 would wrap to a huge position and compare would throw.
            if (name.size() >= s.suffix.size() &&
                name.compare(name.size() - s.suffix.size(), s.suffix.size(), s.suffix) == 0)
                s.found.push_back(name);
            // Zero asks for the next object; another value would end the walk at this one.
            return 0;
        },
        &search);
    return search.found;
}

/// A definition that only a module's load brought into the process.
struct LoadedDefinition {
    const char* what;
    const char* module; ///< its target path
    const char* own;    ///< a symbol the module defines itself
    const char* name;   ///< the definition that must not be answered
    bool freed;         ///< the module is freed before name is looked up
};

void PrintTo(const LoadedDefinition& c, std::ostream* os) {
    *os << c.what;
}

// In the first case own and name differ, so the module's symbol must be found while its library's
// is not. In the second they are the same symbol, found after the load and gone after the free.
const LoadedDefinition kLoadedDefinitions[] = {
    // dependent.out's library defines vokFixtureWhich; the module does not.
    {"LibraryThatAModuleLinks", "/c/modules/dependent.out", "vokFixtureDependent",
     "vokFixtureWhich", false},
    // The dynamic linker keeps kept.out mapped, and in its global scope,
    // after the loader has freed it.
    {"FreedModuleThatStaysMapped", "/c/modules/kept.out", "vokFixtureKept", "vokFixtureKept", true},
};

// Adds the parameter through WithParamInterface because Loader already derives from Test;
// TestWithParam would bring in a second Test base.
class ProcessWideLookup : public Loader, public ::testing::WithParamInterface<LoadedDefinition> {};

// The target has no shared libraries, and a module it frees is gone: after
// the loaded modules, a lookup answers only the program and the libraries
// the process started with, which stand for the target's kernel.
TEST_P(ProcessWideLookup, AnswersOnlyTheObjectsTheProcessStartedWith) {
    const LoadedDefinition& c = GetParam();
    // Without this check, a definition already present in the process would make the lookups at
    // the end fail for a reason unrelated to the load.
    ASSERT_FALSE(isFound(c.name)) << "nothing defines it before the load";
    const int handle = load(c.module);
    ASSERT_NE(handle, 0) << vxLoaderLastError();
    EXPECT_TRUE(isFound(c.own)) << "the module's own symbol";
    if (c.freed) {
        ASSERT_EQ(free(handle), OK);
        // Keeps the slash, giving "/kept.out" for "/c/modules/kept.out", so that a file whose
        // longer name merely ends in the same letters does not match.
        const std::string file = std::string(c.module).substr(std::string(c.module).rfind('/'));
        // The case means something only while the object is still mapped. If it had been unmapped,
        // the lookup would fail anyway and prove nothing about how the table treats such objects.
        ASSERT_FALSE(loadedObjectsEndingIn(file).empty())
            << "the dynamic linker was to keep " << file << " mapped";
        EXPECT_FALSE(isFound(c.own)) << "a freed module's symbols are gone";
    }
    EXPECT_FALSE(isFound(c.name));
    char* value = nullptr;
    EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>(c.name), &value, nullptr), ERROR);
    // The pointer was null before the call, so this also shows that no address was written along
    // with the ERROR.
    EXPECT_EQ(value, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessWideLookup, ::testing::ValuesIn(kLoadedDefinitions),
                         [](const ::testing::TestParamInfo<LoadedDefinition>& info) {
                             // The text becomes part of the test's name, so each what in the table
                             // must be unique and made of letters, digits or underscores, without
                             // spaces.
                             return std::string(info.param.what);
                         });

TEST_F(Loader, ProgramObjectsAreTheOnesTheProcessStartedWith) {
    Dl_info info;
    // Finds the file that holds symFindByName, an object that was there at the start whether it is
    // the program or a library. dladdr reports failure as 0, unlike most calls here.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&symFindByName), &info), 0);
    EXPECT_EQ(vxSymTblProgramObject(info.dli_fname), 1) << info.dli_fname;
    ASSERT_NE(load("/c/modules/dependent.out"), 0) << vxLoaderLastError();
    const std::vector<std::string> module = loadedObjectsEndingIn("/dependent.out");
    const std::vector<std::string> library =
        loadedObjectsEndingIn("/libplatform_fixture_dependency.so");
    // Exactly one match each: the entries are indexed below, and a second match would leave it
    // unclear which object was asked about.
    ASSERT_EQ(module.size(), 1u);
    ASSERT_EQ(library.size(), 1u);
    // The module and the library it pulled in both arrived after the start, so neither counts as a
    // program object, although the library was never loaded by a call of its own.
    EXPECT_EQ(vxSymTblProgramObject(module[0].c_str()), 0);
    EXPECT_EQ(vxSymTblProgramObject(library[0].c_str()), 0);
    EXPECT_EQ(vxSymTblProgramObject("/no/such/object.so"), 0);
    EXPECT_EQ(vxSymTblProgramObject(""), 0) << "the program itself has no name to give";
    EXPECT_EQ(vxSymTblProgramObject(nullptr), 0);
}

TEST_F(Loader, LoadedModuleIsFoundBySymbolName) {
    EXPECT_FALSE(isFound("vokFixtureOwnA"));
    ASSERT_NE(load(kTargetA), 0);

    char* value = nullptr;
    SYM_TYPE type = 0;
    ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokFixtureOwnA"), &value, &type), OK);
    // For a data symbol the value is the address of the variable, so the fixture's int is read
    // through it.
    EXPECT_EQ(*reinterpret_cast<int*>(value), 1);
    EXPECT_EQ(type, SYM_GLOBAL | SYM_DATA);
    ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokFixtureWhich"), &value, &type), OK);
    EXPECT_EQ(type, SYM_GLOBAL | SYM_TEXT);
    EXPECT_EQ(whichIsFound(), "A");
}

// One load or free, and the answer whichIsFound() must give right after it.
struct Step {
    enum Kind { Load, Free } kind;
    char module; // 'A' or 'B'
    const char* expected;
};

TEST_F(Loader, NewestModuleWinsForADuplicateName) {
    // The order of loading decides, not the module. After A, B, freeing B uncovers A again; with B
    // reloaded, freeing the older A changes nothing; loading A once more then puts it in front of
    // B, although A was in front of nothing before.
    const Step steps[] = {
        {Step::Load, 'A', "A"}, {Step::Load, 'B', "B"},    {Step::Free, 'B', "A"},
        {Step::Load, 'B', "B"}, {Step::Free, 'A', "B"},    {Step::Load, 'A', "A"},
        {Step::Free, 'A', "B"}, {Step::Free, 'B', "none"},
    };
    // Slot 0 is for A and slot 1 for B ('B' - 'A' is 1). Each slot holds one handle, so the steps
    // must free a module before loading it again.
    int handles[2] = {0, 0};
    for (const Step& step : steps) {
        int& handle = handles[step.module - 'A'];
        if (step.kind == Step::Load) {
            handle = load(step.module == 'A' ? kTargetA : kTargetB);
            ASSERT_NE(handle, 0);
        } else {
            ASSERT_EQ(free(handle), OK);
        }
        EXPECT_EQ(whichIsFound(), step.expected)
            << "after " << (step.kind == Step::Load ? "loading " : "freeing ") << step.module;
    }
}

TEST_F(Loader, ModuleIsNotLoadedGivesHandleZero) {
    const char* const paths[] = {
        "/c/modules/missing.out",                  // no such file under the root
        "/c/modules",                              // a directory
        "/c/../../target-root/c/modules/modA.out", // ".." does not leave the root
        "",                                        // dlopen would return the main program
        nullptr,
        "missing.out", // a bare name is not searched for on the library path
        "libc.so.6",
    };
    for (const char* path : paths) {
        EXPECT_EQ(load(path), 0) << (path ? path : "(null)");
    }
}

// Only the target's volume /c is below the root: any other absolute path
// names the host's file.
TEST_F(Loader, HostPathOffTheVolumeIsLoadedAsItIs) {
    // The root is set by the fixture here, so the path does go through the mapping and comes out
    // unchanged. The case without a root is among the TargetRoot cases.
    const int handle = load(FIXTURE_A);
    ASSERT_NE(handle, 0) << vxLoaderLastError();
    EXPECT_EQ(whichIsFound(), "A");
    EXPECT_EQ(free(handle), OK);
}

TEST_F(Loader, PathsBelowTheRootIgnoreLetterCase) {
    // The volume, the directory and the file name each differ in case from the files on disk in at
    // least one spelling. Each round frees its module, so the next answer comes from the next
    // spelling alone.
    const char* const spellings[] = {"/C/Modules/MODA.OUT", "/c/MODULES/moda.out"};
    for (const char* path : spellings) {
        int handle = load(path);
        ASSERT_NE(handle, 0) << path;
        EXPECT_EQ(whichIsFound(), "A") << path;
        EXPECT_EQ(free(handle), OK);
    }
    EXPECT_EQ(load("/c/modules/MODC.OUT"), 0) << "no entry matches in any case";
}

TEST_F(Loader, SamePathTwiceGivesTwoHandlesEachToBeFreed) {
    int first = load(kTargetA);
    int second = load(kTargetA);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);

    EXPECT_EQ(free(first), OK);
    EXPECT_EQ(whichIsFound(), "A") << "still loaded through the second handle";
    // The first free() already dropped the handle from the fixture's list, so this ERROR comes
    // from the loader itself, while the second handle is still valid.
    EXPECT_EQ(free(first), ERROR) << "freed twice";
    EXPECT_EQ(free(second), OK);
    EXPECT_EQ(whichIsFound(), "none");
    EXPECT_FALSE(isFound("vokFixtureOwnA"));
}

TEST_F(Loader, FreeingOneHandleOfAFileLoadedTwiceRemovesThatHandlesSymbols) {
    bool firstFreedFirst = true;
    // Round 0 frees the older handle first, round 1 the newer one. Both orders matter because the
    // two handles stand for the same file, and removing the wrong entry would show in only one of
    // them.
    for (int round = 0; round < 2; ++round, firstFreedFirst = false) {
        SCOPED_TRACE(firstFreedFirst ? "the older handle freed" : "the newer handle freed");
        const int first = load(kTargetA);
        const int second = load(kTargetA);
        ASSERT_TRUE(first != 0 && second != 0);
        const int freed = firstFreedFirst ? first : second;
        const int kept = firstFreedFirst ? second : first;
        ASSERT_EQ(free(freed), OK);
        char* name = const_cast<char*>("vokFixtureOwnA");
        EXPECT_EQ(symFindByNameInModule(sysSymTbl, name, freed, nullptr, nullptr), ERROR)
            << "the freed handle names no module";
        EXPECT_EQ(symFindByNameInModule(sysSymTbl, name, kept, nullptr, nullptr), OK)
            << "the other handle's symbols stay";
        // The lookup across the whole table must agree with the one by handle: the name is still
        // answered through the kept handle until that is freed too.
        EXPECT_TRUE(isFound("vokFixtureOwnA"));
        ASSERT_EQ(free(kept), OK);
        EXPECT_FALSE(isFound("vokFixtureOwnA"));
    }
}

TEST_F(Loader, FreeOfAHandleThatIsNotLoadedIsAnError) {
    // These go straight to VxFreeLibrary, not through the fixture, as none was given out by
    // load(). 0 is what a failed load returns, so passing on an unchecked result ends in ERROR.
    for (int handle : {0, -1, 1, 4711}) {
        EXPECT_EQ(VxFreeLibrary(handle, 0), ERROR) << handle;
    }
}

TEST_F(Loader, ModuleContributesOnlyTheSymbolsItDefines) {
    ASSERT_NE(load(kTargetA), 0);
    ASSERT_NE(load("/c/modules/dependent.out"), 0);
    EXPECT_TRUE(isFound("vokFixtureDependent"));
    // The newest module's dependency defines vokFixtureWhich; the module
    // itself does not, so the older module's symbol is found.
    EXPECT_EQ(whichIsFound(), "A");
}

TEST_F(Loader, LookupInOneModuleFindsOnlyWhatThatModuleDefines) {
    // A and B both define vokFixtureWhich; dependent.out only links a
    // library that does; A is loaded twice, each handle naming the module.
    const int a = load(kTargetA);
    const int b = load(kTargetB);
    const int dependent = load("/c/modules/dependent.out");
    // Loaded last on purpose: the newest first, the order is now this A, dependent.out, B, the
    // first A. A lookup that ignored its module argument would answer "A" for B's handle.
    const int aAgain = load(kTargetA);
    ASSERT_TRUE(a != 0 && b != 0 && dependent != 0 && aAgain != 0);
    struct Case {
        const char* what;
        int module;
        const char* name;
        const char* which; // the answer of the vokFixtureWhich found; null: not found
    } cases[] = {
        {"A's own, though B and a newer A are loaded", a, "vokFixtureWhich", "A"},
        {"B's own, though A is newer", b, "vokFixtureWhich", "B"},
        {"the second handle of A", aAgain, "vokFixtureWhich", "A"},
        {"defined by its dependency only", dependent, "vokFixtureWhich", nullptr},
        {"another module's own symbol", a, "vokFixtureOwnB", nullptr},
        {"a symbol of the program", a, "VxFreeLibrary", nullptr},
        {"no module has handle 0", 0, "vokFixtureWhich", nullptr},
        {"nor an unknown handle", 4711, "vokFixtureWhich", nullptr},
    };
    for (const Case& c : cases) {
        char* value = nullptr;
        SYM_TYPE type = 0;
        STATUS status =
            symFindByNameInModule(sysSymTbl, const_cast<char*>(c.name), c.module, &value, &type);
        if (c.which == nullptr) {
            EXPECT_EQ(status, ERROR) << c.what;
            // Nothing was found, so there is no address to call.
            continue;
        }
        ASSERT_EQ(status, OK) << c.what;
        EXPECT_EQ(type, SYM_GLOBAL | SYM_TEXT) << c.what;
        EXPECT_STREQ(reinterpret_cast<WhichFunction>(value)(), c.which) << c.what;
    }
    EXPECT_EQ(
        symFindByNameInModule(sysSymTbl, const_cast<char*>("vokFixtureOwnA"), a, nullptr, nullptr),
        OK);
    // The handle is valid here, so the ERROR is due to the null table alone.
    EXPECT_EQ(
        symFindByNameInModule(nullptr, const_cast<char*>("vokFixtureWhich"), a, nullptr, nullptr),
        ERROR);
    EXPECT_EQ(free(b), OK);
    EXPECT_EQ(
        symFindByNameInModule(sysSymTbl, const_cast<char*>("vokFixtureWhich"), b, nullptr, nullptr),
        ERROR)
        << "a freed module";
}

// One combination of root, current directory and path, and whether the load must succeed. Each
// case that loads must yield module A.
struct RootCase {
    const char* name;
    const char* root;      // VOK_TARGET_ROOT, null: unset
    const char* directory; // current directory, null: unchanged
    const char* path;
    bool loads;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RootCase& c, std::ostream* os) {
    *os << c.name;
}

// Strings with static lifetime, because kRootCases keeps their c_str() pointers. They must stay
// above that table, since objects in one source file are initialised in order, and must not be
// changed later.
const std::string kRootSlash = std::string(FIXTURE_ROOT) + "/";
const std::string kModulesDir = std::string(FIXTURE_ROOT) + "/c/modules";

// Not derived from Loader, whose member would set the root for each case; here the case decides.
// The test therefore frees its handle itself.
class TargetRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(TargetRoot, MapsAbsoluteTargetPathsUnderTheRoot) {
    const RootCase& c = GetParam();
    ScopedEnv root("VOK_TARGET_ROOT", c.root);
    char saved[4096];
    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end, or later tests would run in the wrong place.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    if (c.directory != nullptr) {
        ASSERT_EQ(chdir(c.directory), 0) << c.directory;
    }

    // From here on the checks are EXPECT, not ASSERT: an early return would skip the chdir back.
    // The ASSERT on the first chdir is harmless, as a failed one has moved nothing.
    int handle = VxLoadLibraryFromPath(c.path, 0);
    EXPECT_EQ(handle != 0, c.loads) << c.path;
    if (handle != 0) {
        EXPECT_EQ(whichIsFound(), "A");
        EXPECT_EQ(VxFreeLibrary(handle, 0), OK);
    }
    EXPECT_EQ(chdir(saved), 0);
}

// An empty root acts like an unset one: the /c path is then taken as a host path and does not
// load. The last two cases reach the module through the current directory, with the root playing
// no part.
const RootCase kRootCases[] = {
    {"RootSet", FIXTURE_ROOT, nullptr, kTargetA, true},
    {"RootWithTrailingSlash", kRootSlash.c_str(), nullptr, kTargetA, true},
    {"RootUnset", nullptr, nullptr, kTargetA, false},
    {"RootEmpty", "", nullptr, kTargetA, false},
    {"HostPathWithoutRoot", nullptr, nullptr, FIXTURE_A, true},
    {"RelativePathIsNotMapped", FIXTURE_ROOT, FIXTURE_ROOT, "c/modules/modA.out", true},
    {"BareNameFromCurrentDirectory", FIXTURE_ROOT, kModulesDir.c_str(), "modA.out", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TargetRoot, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct VerboseCase {
    const char* name;
    const char* setting; // VOK_LOADER_VERBOSE, null: unset
    bool reports;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const VerboseCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderVerbose : public ::testing::TestWithParam<VerboseCase> {};

TEST_P(LoaderVerbose, ReportsTheReasonOnStandardError) {
    const VerboseCase& c = GetParam();
    ScopedEnv verbose("VOK_LOADER_VERBOSE", c.setting);
    ScopedEnv root("VOK_TARGET_ROOT", FIXTURE_ROOT);

    ::testing::internal::CaptureStderr();
    // One failing load and one failing free, so that a single capture covers the reports of both
    // calls: the host path comes from the first, 4711 from the second.
    int handle = VxLoadLibraryFromPath("/c/modules/missing.out", 0);
    STATUS freed = VxFreeLibrary(4711, 0);
    // Ends the capture, so it comes before the checks; their own output then goes to the real
    // standard error.
    std::string output = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(handle, 0);
    EXPECT_EQ(freed, ERROR);
    if (c.reports) {
        // dlerror names the host file it could not open.
        EXPECT_NE(output.find(FIXTURE_ROOT "/c/modules/missing.out"), std::string::npos) << output;
        EXPECT_NE(output.find("4711"), std::string::npos) << output;
    } else {
        EXPECT_EQ(output, "");
    }
}

// Unset, empty and exactly "0" keep the loader quiet. The value is not read as a number: "00"
// turns the reports on, as does a word.
const VerboseCase kVerboseCases[] = {
    {"Unset", nullptr, false}, {"Empty", "", false},  {"Zero", "0", false},
    {"One", "1", true},        {"Word", "yes", true}, {"ZeroZero", "00", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoaderVerbose, ::testing::ValuesIn(kVerboseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReasonCase {
    const char* path;
    const char* reason; // a part of the text kept for the failed load
};

// Kept whether or not VOK_LOADER_VERBOSE is set, so that a host tool can
// show it; a successful load forgets it.
TEST_F(Loader, LastErrorSaysWhyTheThreadsLatestLoadFailed) {
    // Turns reports off whatever the caller's environment says, since each failing load below must
    // leave standard error empty.
    ScopedEnv quiet("VOK_LOADER_VERBOSE", nullptr);
    const ReasonCase cases[] = {
        {"/c/modules/missing.out",
         FIXTURE_ROOT "/c/modules/missing.out: cannot open shared object file"},
        {"/c/modules", "/c/modules"},
        {"", "no module path given"},
        {nullptr, "no module path given"},
    };
    // Holds as long as this thread's latest load, if there was one, succeeded, so no failing load
    // may be placed above this line.
    EXPECT_STREQ(vxLoaderLastError(), "");
    for (const ReasonCase& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.path), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(std::string(vxLoaderLastError()).find(c.reason), std::string::npos)
            << vxLoaderLastError();
        // Clears the text in each round, so that the next reason cannot be left over from the
        // previous failure. The handles add up and are freed by TearDown.
        ASSERT_NE(load(kTargetA), 0);
        EXPECT_STREQ(vxLoaderLastError(), "") << "after a successful load";
    }
}

TEST_F(Loader, AnythingButARegularFileIsRefusedWithAReason) {
    // An array, not a pointer to a literal: mkdtemp replaces the X characters in place, and the
    // result is the root used below.
    char root[] = "/tmp/vok-loader-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string dir = std::string(root) + "/c/modules";
    // mkdir creates a single level, so /c has to exist before /c/modules.
    ASSERT_EQ(mkdir((std::string(root) + "/c").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.out").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/directory.out").c_str(), 0700), 0);
    ScopedEnv useRoot("VOK_TARGET_ROOT", root);
    for (const char* path :
         {"/c/modules/pipe.out", "/c/modules/PIPE.OUT", "/c/modules/directory.out"}) {
        // A named pipe would keep the loader waiting for a writer: in a task
        // of its own, so that a hang fails after a bounded wait.
        vok_test::OtherTask task;
        // The reason is fetched inside the task because it is kept per thread; asked for here,
        // vxLoaderLastError() would not speak of that load. A load that wrongly succeeds returns
        // "loaded", which fails the check below.
        std::string reason = task.run([path] {
            int handle = VxLoadLibraryFromPath(path, 0);
            return handle == 0 ? std::string(vxLoaderLastError()) : std::string("loaded");
        });
        EXPECT_NE(reason.find("not a regular file"), std::string::npos) << path << ": " << reason;
    }
    // From the inside out, as rmdir removes only empty directories.
    unlink((dir + "/pipe.out").c_str());
    rmdir((dir + "/directory.out").c_str());
    rmdir(dir.c_str());
    rmdir((std::string(root) + "/c").c_str());
    rmdir(root);
}

TEST_F(Loader, LastErrorBelongsToTheCallingThread) {
    EXPECT_EQ(load("/c/modules/mine.out"), 0);
    vok_test::OtherTask other;
    std::string theirs = other.run([] {
        VxLoadLibraryFromPath("/c/modules/theirs.out", 0);
        return std::string(vxLoaderLastError());
    });
    EXPECT_NE(theirs.find("theirs.out"), std::string::npos) << theirs;
    // Asked after the other thread's failure: with one text shared by all threads, this would now
    // name theirs.out.
    EXPECT_NE(std::string(vxLoaderLastError()).find("mine.out"), std::string::npos)
        << vxLoaderLastError();
}

// A path, the root it is resolved under, and the host path expected. An empty host stands for a
// refusal, which is what an empty or null path gets.
struct HostPathCase {
    const char* root; // VOK_TARGET_ROOT, null: unset
    const char* path;
    std::string host; // empty: -1
};

TEST(LoaderHostPath, IsThePathTheLoaderOpens) {
    // In the fifth case ".." leads from /c to the root, further ".." stay there, and the rest is
    // looked up below it. "/c/../etc/x.out" starts on the volume, so it ends at etc below the
    // root, not at the host's. A bare name gains "./" because dlopen searches the library path for
    // a name without a slash.
    const HostPathCase cases[] = {
        {FIXTURE_ROOT, "/c/modules/modA.out", FIXTURE_ROOT "/c/modules/modA.out"},
        {FIXTURE_ROOT, "/C/MODULES/MODA.OUT", FIXTURE_ROOT "/c/modules/modA.out"},
        {FIXTURE_ROOT, "/c/modules/missing.out", FIXTURE_ROOT "/c/modules/missing.out"},
        {FIXTURE_ROOT "/", "/c/modules/modA.out", FIXTURE_ROOT "/c/modules/modA.out"},
        {FIXTURE_ROOT, "/c/../../../c/modules/modA.out", FIXTURE_ROOT "/c/modules/modA.out"},
        {FIXTURE_ROOT, "/c/../etc/x.out", FIXTURE_ROOT "/etc/x.out"},
        {FIXTURE_ROOT, "/usr/lib/x.out", "/usr/lib/x.out"},
        {FIXTURE_ROOT, FIXTURE_A, FIXTURE_A},
        {nullptr, "/c/modules/modA.out", "/c/modules/modA.out"},
        {FIXTURE_ROOT, "modA.out", "./modA.out"},
        {FIXTURE_ROOT, "sub/modA.out", "sub/modA.out"},
        {FIXTURE_ROOT, "", ""},
        {FIXTURE_ROOT, nullptr, ""},
    };
    for (const HostPathCase& c : cases) {
        ScopedEnv root("VOK_TARGET_ROOT", c.root);
        char buffer[4096];
        int length = vxLoaderHostPath(c.path, buffer, sizeof buffer);
        if (c.host.empty()) {
            EXPECT_EQ(length, -1) << (c.path ? c.path : "(null)");
        } else {
            EXPECT_EQ(std::string(buffer), c.host) << c.path;
            // The length leaves out the terminating null, as strlen does.
            EXPECT_EQ(length, static_cast<int>(c.host.size())) << c.path;
        }
    }
}

// A root too long to hold the path below it refuses the path: the loader
// never opens the target path on the host instead.
TEST(LoaderHostPath, PathTooLongBelowTheRootIsRefused) {
    // With its slash the root has PATH_MAX - 7 characters; the 19 of "/c/modules/modA.out" bring
    // the whole to PATH_MAX + 12.
    const std::string root(PATH_MAX - 8, 'r');
    ScopedEnv setting("VOK_TARGET_ROOT", ("/" + root).c_str());
    // Room for twice PATH_MAX, so that the refusal is due to the path's length and not to the
    // buffer, which the next test covers.
    std::vector<char> buffer(2 * PATH_MAX);
    EXPECT_EQ(vxLoaderHostPath("/c/modules/modA.out", buffer.data(), buffer.size()), -1);
    EXPECT_EQ(VxLoadLibraryFromPath("/c/modules/modA.out", 0), 0);
    EXPECT_NE(std::string(vxLoaderLastError()).find("File name too long"), std::string::npos)
        << vxLoaderLastError();
}

TEST(LoaderHostPath, RefusesABufferTooSmall) {
    ScopedEnv root("VOK_TARGET_ROOT", nullptr);
    char buffer[8] = "unset";
    // Without a root the path is passed on unchanged: 8 characters and the terminating null need 9
    // bytes. One character fewer fills the buffer exactly and is accepted, with 7 as the length.
    EXPECT_EQ(vxLoaderHostPath("/c/x.out", buffer, 8), -1) << "needs 9 bytes";
    EXPECT_EQ(vxLoaderHostPath("/c/x.ou", buffer, 8), 7);
    EXPECT_STREQ(buffer, "/c/x.ou");
}

TEST_F(Loader, DlHandleIsTheModulesOwnUntilFreed) {
    int handle = load(kTargetA);
    ASSERT_NE(handle, 0);
    void* dl = vxLoaderDlHandle(handle);
    ASSERT_NE(dl, nullptr);
    EXPECT_NE(dlsym(dl, "vokFixtureOwnA"), nullptr);
    // Null because modB.out is not loaded here and dlsym searches just this module and what it
    // links.
    EXPECT_EQ(dlsym(dl, "vokFixtureOwnB"), nullptr);
    EXPECT_EQ(free(handle), OK);
    // Asks again by the loader's handle. The old dl pointer must not be used after the free, as it
    // may no longer name an open object.
    EXPECT_EQ(vxLoaderDlHandle(handle), nullptr);
    EXPECT_EQ(vxLoaderDlHandle(0), nullptr);
    EXPECT_EQ(vxLoaderDlHandle(4711), nullptr);
}

} // namespace
