//===- Runtime.cpp - The runtime and its registry of server modules -------===//

#include "Runtime.h"

#include "Compare.h"
#include "Memory.h"
#include "osdep/SharedLibrary.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

using ka::tov::MutexLock;
using ka::tov::WideString;

namespace vok {

namespace {

const char kServerDirectory[] = "/c/tarva/system";
const char16_t kDefaultServerFile[] = u"vokin.out";
const char16_t kServerExtension[] = u".out";
const char16_t kUnnamedServer[] = u"vokout";

/// Length of a server name, looking at no more than limit units; limit when
/// the name is at least that long.
std::uint32_t boundedLength(const char16_t* text, std::uint32_t limit) {
    std::uint32_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

/// The request's server name, or null when it names none. The pointer is
/// read from the caller's record exactly once: a caller's task may change
/// it at any time.
const char16_t* serverNameOf(const StorageRequest* request) {
    if (request == nullptr || request->size < sizeof(StorageRequest) ||
        (request->mask & VOK_MASK_SERVER_NAME) == 0)
        return nullptr;
    return *reinterpret_cast<const char16_t* const volatile*>(&request->serverName);
}

/// A server name must stay a file name inside the module directory, also on
/// volumes that take "\" as a separator, and reach the loader unchanged as
/// 8-bit text (a unit above 0xFF would become "?").
bool isPlainFileName(const char16_t* name, std::uint32_t length) {
    if (length == 0)
        return false;
    for (std::uint32_t i = 0; i < length; ++i)
        if (name[i] == u'/' || name[i] == u'\\' || name[i] == u':' || name[i] > 0xFF)
            return false;
    if (length == 1 && name[0] == u'.')
        return false;
    if (length == 2 && name[0] == u'.' && name[1] == u'.')
        return false;
    return true;
}

/// Appends n units to the path buffer at *used; false when they would not
/// fit beside the terminator.
bool appendUnits(char16_t (&path)[kModulePathUnits], std::uint32_t& used, const char16_t* units,
                 std::uint32_t n) {
    if (n > kModulePathUnits - 1 - used)
        return false;
    std::memcpy(path + used, units, n * sizeof(char16_t));
    used += n;
    path[used] = 0;
    return true;
}

/// Widens 8-bit text into the buffer (each byte becomes the unit of the same
/// value) and gives it a trailing "/" unless it has one; false when it would
/// not fit. The text is never empty here.
bool appendDirectory(char16_t (&path)[kModulePathUnits], std::uint32_t& used, const char* text) {
    // Measured once, so that the widening loop needs no test of room.
    const std::size_t n = std::strlen(text);
    if (n >= kModulePathUnits - used)
        return false;
    char16_t* out = path + used;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    used += static_cast<std::uint32_t>(n);
    if (used == 0 || path[used - 1] != u'/') {
        if (used + 1 >= kModulePathUnits)
            return false;
        path[used++] = u'/';
    }
    path[used] = 0;
    return true;
}

/// Builds the module path into path and returns its length, or -1 (path
/// empty) when no valid path can be built.
std::int32_t buildPath(const StorageRequest* request, char16_t (&path)[kModulePathUnits]) {
    path[0] = 0;
    std::uint32_t used = 0;

    // The directory text goes through a heap buffer as on the target, where
    // the failure to get one is the only failure of this step.
    char* directoryText = static_cast<char*>(ka::tov::TryAllocateMemory(128));
    if (directoryText == nullptr)
        return -1;
    std::strcpy(directoryText, kServerDirectory);
    bool fits = appendDirectory(path, used, directoryText);
    ka::tov::FreeMemory(directoryText);
    if (!fits) {
        path[0] = 0;
        return -1;
    }

    const char16_t* name = serverNameOf(request);
    if (name == nullptr) {
        if (!appendUnits(path, used, kDefaultServerFile, 9)) {
            path[0] = 0;
            return -1;
        }
        return static_cast<std::int32_t>(used);
    }
    // Copied once, each unit read once, at most what fits beside ".out" and
    // one more to tell a name that is too long; the copy is what is checked.
    const std::uint32_t room = kModulePathUnits - 1 - used - 4;
    std::uint32_t length = 0;
    for (; length <= room; ++length) {
        const char16_t unit = name[length];
        if (unit == 0)
            break;
        if (length < room)
            path[used + length] = unit;
    }
    if (length > room || !isPlainFileName(path + used, length)) {
        path[0] = 0;
        return -1;
    }
    used += length;
    path[used] = 0;
    appendUnits(path, used, kServerExtension, 4);
    return static_cast<std::int32_t>(used);
}

} // namespace

bool Runtime::RegistryOrder::operator()(const WideString& a, const WideString& b) const {
    return a < b;
}

bool Runtime::RegistryOrder::operator()(const WideString& a, const PathKey& b) const {
    return ka::tov::CompareTextNoCase(a.begin(), a.end(), b.begin, b.end) < 0;
}

bool Runtime::RegistryOrder::operator()(const PathKey& a, const WideString& b) const {
    return ka::tov::CompareTextNoCase(a.begin, a.end, b.begin(), b.end()) < 0;
}

/// Held by the task that makes an entry's module, under the load lock. When
/// it ends, also by an exception, the entry leaves the loading state and
/// keeps the module if one was made. After a raising load the entry is
/// empty again and the next request for the path loads it.
class Runtime::LoadingClaim {
public:
    explicit LoadingClaim(Entry& entry) : m_Entry(entry), m_Module(nullptr) {
        m_Entry.loading = true;
    }
    ~LoadingClaim() {
        m_Entry.loading = false;
        // One store, so publishing takes no lock that the kernel could refuse.
        if (m_Module != nullptr)
            m_Entry.module.store(m_Module, std::memory_order_release);
    }
    LoadingClaim(const LoadingClaim&) = delete;
    LoadingClaim& operator=(const LoadingClaim&) = delete;

    void made(ServerModule* module) { m_Module = module; }

private:
    Entry& m_Entry;
    ServerModule* m_Module;
};

Runtime::Runtime() : m_RefCount(0) {}

Runtime::~Runtime() noexcept(false) {
    // Modules first, in key order, then the extension; the lock and the
    // emptied registry go with the members. Entries do not own their module,
    // so an unloader's error leaves here and nowhere else.
    for (Registry::value_type& entry : m_Registry) {
        delete entry.second.module.exchange(nullptr);
    }
    m_Extension.reset();
}

std::uint32_t Runtime::addRef() {
    return ++m_RefCount;
}

std::uint32_t Runtime::release() {
    std::uint32_t count = --m_RefCount;
    if (count != 0)
        return count;
    delete this;
    return 0;
}

std::int32_t Runtime::buildServerModulePath(const StorageRequest* request,
                                            char16_t (&path)[kModulePathUnits]) {
    return buildPath(request, path) < 0 ? VOK_E_FAIL : 0;
}

std::int32_t Runtime::getModuleDirectory(char16_t (&buffer)[kModulePathUnits]) {
    std::uint32_t used = 0;
    buffer[0] = 0;
    appendDirectory(buffer, used, kServerDirectory);
    return 0;
}

std::int32_t Runtime::getServerName(const StorageRequest* request,
                                    char16_t (&buffer)[kModulePathUnits]) {
    std::uint32_t used = 0;
    buffer[0] = 0;
    if (const char16_t* name = serverNameOf(request)) {
        appendUnits(buffer, used, name, boundedLength(name, kModulePathUnits - 1));
        return 0;
    }
    appendUnits(buffer, used, kUnnamedServer, 6);
    return 1;
}

std::int32_t Runtime::getServerModule(const StorageRequest* request, ServerModule** module) {
    char16_t path[kModulePathUnits];
    const std::int32_t length = buildPath(request, path);
    if (length < 0)
        return VOK_E_FAIL;
    const PathKey key = {path, path + length};

    // A module that is loaded is found under the registry lock alone: such
    // a request never waits for a load.
    {
        MutexLock lock(m_Lock);
        if (!lock.held())
            return VOK_E_FAIL;
        Registry::iterator found = m_Registry.find(key);
        ServerModule* loaded = found == m_Registry.end()
                                   ? nullptr
                                   : found->second.module.load(std::memory_order_acquire);
        if (loaded != nullptr) {
            *module = loaded;
            return 0;
        }
    }

    // A load: the load lock first, then the entry. A task holding the load
    // lock may be inside the system loader, so it is taken before anything
    // another task's load could wait for is claimed. The loading task's own
    // constructors take it again.
    ka::tov::osdep::SharedLibrary::LoadLock loadLock;
    if (!loadLock.held())
        return VOK_E_FAIL;
    Entry* entry = nullptr;
    {
        MutexLock lock(m_Lock);
        if (!lock.held())
            return VOK_E_FAIL;
        Registry::iterator found = m_Registry.find(key);
        if (found == m_Registry.end())
            found = m_Registry
                        .emplace(std::piecewise_construct, std::forward_as_tuple(path),
                                 std::forward_as_tuple())
                        .first;
        entry = &found->second;
        // Loaded by the task that held the load lock before us.
        if (ServerModule* loaded = entry->module.load(std::memory_order_acquire)) {
            *module = loaded;
            return 0;
        }
    }
    // Under the load lock only its holder sees loading set: the module's own
    // constructor routing to its path gets no half-made record.
    if (entry->loading)
        return VOK_E_FAIL;

    // Registered whatever the outcome of the load: a failed record answers
    // for its path from now on. A raising load leaves no record.
    LoadingClaim claim(*entry);
    ServerModule* made = new ServerModule(path);
    claim.made(made);
    *module = made;
    return 0;
}

std::int32_t Runtime::route(StorageRequest* request, void** output, ServerModule::Entry entry) {
    ServerModule* module = nullptr;
    std::int32_t status = getServerModule(request, &module);
    if (status < 0)
        return status;
    // The registry lock is no longer held: server calls of tasks overlap.
    return (module->*entry)(request, output);
}

std::int32_t Runtime::openStorage(StorageRequest* request, void** output) {
    return route(request, output, &ServerModule::openStorage);
}

std::int32_t Runtime::createStorage(StorageRequest* request, void** output) {
    return route(request, output, &ServerModule::createStorage);
}

std::int32_t Runtime::getConfiguration(StorageRequest* request, void** output) {
    return route(request, output, &ServerModule::getConfiguration);
}

void* Runtime::allocate(std::uint32_t bytes) {
    return std::malloc(bytes);
}

void Runtime::deallocate(void* block) {
    std::free(block);
}

std::size_t Runtime::registrySize() {
    MutexLock lock(m_Lock);
    std::size_t records = 0;
    for (const Registry::value_type& entry : m_Registry)
        if (entry.second.module.load() != nullptr)
            ++records;
    return records;
}

ServerModule* Runtime::findRegistered(const WideString& path) {
    MutexLock lock(m_Lock);
    Registry::iterator found = m_Registry.find(path);
    return found == m_Registry.end() ? nullptr : found->second.module.load();
}

} // namespace vok
