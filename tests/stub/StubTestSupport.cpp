/*
 * Helpers the stub's tests share: the environment selects the form under test and with it the
 * fixture root, and the recorder's calls are picked out by exact module name.
 */
#include "StubTestSupport.h"

#include <cstdlib>
#include <string>

bool targetFormRun() {
    const char* form = std::getenv("VOK_TEST_FORM");
    return form != nullptr && std::string(form) == "target";
}

void useTargetRoot(const char* name) {
    std::string root =
        std::string(targetFormRun() ? VOK_TEST_TARGET_ROOTS : VOK_TEST_ROOTS) + "/" + name;
    // The last argument, 1, overwrites a root already set, so the latest call wins.
    setenv("VOK_TARGET_ROOT", root.c_str(), 1);
}

StorageRequest makeRequest(std::uint32_t size, std::uint32_t mask, std::int32_t arg1,
                           std::int32_t arg2, const char16_t* name) {
    // Zeroes the whole record first, so a field not assigned below stays zero.
    StorageRequest request = {};
    request.size = size;
    request.mask = mask;
    request.arg1 = arg1;
    request.arg2 = arg2;
    request.serverName = name;
    return request;
}

std::vector<RecordedCall> callsTo(const std::string& module) {
    std::vector<RecordedCall> selected;
    for (const RecordedCall& call : recorderCalls())
        if (call.module == module)
            selected.push_back(call);
    return selected;
}
