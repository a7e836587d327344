//===- LoaderReport.cpp - What the host loader says about a module -------===//

#include "LoaderReport.h"

#include <vxHostLoader.h>

#include <cstdlib>
#include <vector>

namespace vokctl {

std::string asTargetPaths(const std::string& text) {
    const char* setting = std::getenv("VOK_TARGET_ROOT");
    std::string root = setting != nullptr ? setting : "";
    // Trailing slashes go first, so "/r" and "/r/" both give the prefix "/r/". A root of "/" ends
    // up empty and, like an unset one, leaves the text unchanged.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    if (root.empty())
        return text;
    std::string prefix = root + "/";
    std::string result;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(prefix, from)) != std::string::npos;
         from = at + prefix.size()) {
        // The slash that ends the prefix is part of the match, so it is written back to keep the
        // target path absolute.
        result.append(text, from, at - from);
        result += '/';
    }
    result.append(text, from, std::string::npos);
    return result;
}

std::string loaderReason() {
    std::string reason = vxLoaderLastError();
    if (reason.empty())
        return "the loader gave no reason (set VOK_LOADER_VERBOSE=1 to see its messages)";
    return asTargetPaths(reason);
}

std::string hostPathOf(const std::string& targetPath) {
    std::vector<char> buffer(targetPath.size() + 4096);
    // A negative length means there is no host path; otherwise the length, not a terminator, says
    // where the path ends.
    int length = vxLoaderHostPath(targetPath.c_str(), buffer.data(), buffer.size());
    return length < 0 ? std::string()
                      : std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string modulePathOf(const std::string& nameOrPath) {
    std::string path =
        nameOrPath.find('/') == std::string::npos ? "/c/tarva/system/" + nameOrPath : nameOrPath;
    std::size_t slash = path.rfind('/');
    // The dot is sought in the last component alone: "./build/mine" still gets ".out", while a
    // path ending in a slash gets nothing.
    std::string last = path.substr(slash + 1);
    if (!last.empty() && last.find('.') == std::string::npos)
        path += ".out";
    return path;
}

} // namespace vokctl
