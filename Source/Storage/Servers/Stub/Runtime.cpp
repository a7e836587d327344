//===- Runtime.cpp - The runtime and its registry of server modules -------===//

#include "Runtime.h"

#include "osdep/path.h"

#include <cstdlib>
#include <cstring>

using ka::tov::MutexLock;
using ka::tov::WideString;
using ka::tov::osdep::Path;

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

bool namesServer(const StorageRequest* request) {
    return request != nullptr && request->size >= sizeof(StorageRequest) &&
           (request->mask & VOK_MASK_SERVER_NAME) != 0 && request->serverName != nullptr;
}

/// A server name must stay a file name inside the module directory.
bool isPlainFileName(const char16_t* name, std::uint32_t length) {
    if (length == 0)
        return false;
    for (std::uint32_t i = 0; i < length; ++i)
        if (name[i] == u'/' || name[i] == u':')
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

/// /c/tarva/system/ as a wide string with its separator.
WideString serverDirectory() {
    WideString directory(kServerDirectory);
    Path::appendSeparator(directory);
    return directory;
}

} // namespace

Runtime::Runtime() : m_RefCount(0) {}

Runtime::~Runtime() noexcept(false) {
    // Modules first, in key order, then the extension; the lock and the
    // emptied registry go with the members.
    // Deleted by hand: unique_ptr::reset may not let an unloader's error out.
    for (Registry::value_type& entry : m_Registry)
        delete entry.second.release();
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
    path[0] = 0;
    std::uint32_t used = 0;

    // The directory text goes through a heap buffer as on the target, where
    // the failure to get one is the only failure of this step.
    char* directoryText = static_cast<char*>(std::malloc(128));
    if (directoryText == nullptr)
        return VOK_E_FAIL;
    std::strcpy(directoryText, kServerDirectory);
    std::unique_ptr<char, decltype(&std::free)> release(directoryText, &std::free);
    WideString directory(directoryText);
    Path::appendSeparator(directory);
    if (!appendUnits(path, used, directory.c_str(), directory.length()))
        return VOK_E_FAIL;

    bool fits;
    if (namesServer(request)) {
        const char16_t* name = request->serverName;
        std::uint32_t length = boundedLength(name, kModulePathUnits);
        if (!isPlainFileName(name, length)) {
            path[0] = 0;
            return VOK_E_FAIL;
        }
        fits =
            appendUnits(path, used, name, length) && appendUnits(path, used, kServerExtension, 4);
    } else {
        fits = appendUnits(path, used, kDefaultServerFile, 9);
    }
    if (!fits) {
        path[0] = 0;
        return VOK_E_FAIL;
    }
    return 0;
}

std::int32_t Runtime::getModuleDirectory(char16_t (&buffer)[kModulePathUnits]) {
    WideString directory = serverDirectory();
    std::uint32_t used = 0;
    buffer[0] = 0;
    appendUnits(buffer, used, directory.c_str(), directory.length());
    return 0;
}

std::int32_t Runtime::getServerName(const StorageRequest* request,
                                    char16_t (&buffer)[kModulePathUnits]) {
    std::uint32_t used = 0;
    buffer[0] = 0;
    if (namesServer(request)) {
        const char16_t* name = request->serverName;
        appendUnits(buffer, used, name, boundedLength(name, kModulePathUnits - 1));
        return 0;
    }
    appendUnits(buffer, used, kUnnamedServer, 6);
    return 1;
}

std::int32_t Runtime::getServerModule(const StorageRequest* request, ServerModule** module) {
    char16_t path[kModulePathUnits];
    std::int32_t status = buildServerModulePath(request, path);
    if (status < 0)
        return status;

    // The key is made before the lock is taken and released after it is
    // given back: the lock covers the lookup (and a load) only.
    WideString key(path);
    MutexLock lock(m_Lock);
    Registry::iterator found = m_Registry.lower_bound(key);
    if (found != m_Registry.end() && !(key < found->first)) {
        *module = found->second.get();
        return 0;
    }
    // Registered whatever the outcome of the load: a failed record answers
    // for its path from now on.
    std::unique_ptr<ServerModule> loaded(new ServerModule(path));
    *module = loaded.get();
    m_Registry.emplace_hint(found, key, std::move(loaded));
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
    return m_Registry.size();
}

ServerModule* Runtime::findRegistered(const WideString& path) {
    MutexLock lock(m_Lock);
    Registry::iterator found = m_Registry.find(path);
    return found == m_Registry.end() ? nullptr : found->second.get();
}

} // namespace vok
