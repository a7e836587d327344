//===- PrivateRoot.cpp - A target root whose default module is another ---===//

#include "PrivateRoot.h"

#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vokctl {

namespace {

bool sameName(const fs::path& a, const char* b) {
    return strcasecmp(a.filename().c_str(), b) == 0;
}

// Links every entry of real into mirror except the one named skip (ignoring
// case, as the loader does); returns the real entry named skip, or empty.
fs::path linkAllBut(const fs::path& real, const fs::path& mirror, const char* skip,
                    std::error_code& error) {
    fs::path skipped;
    if (!fs::is_directory(real, error)) {
        error.clear();
        return skipped;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(real, error)) {
        if (sameName(entry.path(), skip)) {
            skipped = entry.path();
            continue;
        }
        fs::create_symlink(entry.path(), mirror / entry.path().filename(), error);
        if (error)
            break;
    }
    return skipped;
}

} // namespace

PrivateRoot::~PrivateRoot() {
    if (!m_path.empty()) {
        std::error_code ignored;
        fs::remove_all(m_path, ignored); // removes the links, not what they point to
    }
}

bool PrivateRoot::stage(const std::string& realRoot, const std::string& module,
                        std::string& problem) {
    std::error_code error;
    const fs::path target = fs::absolute(module, error);
    if (error || !fs::is_regular_file(target, error)) {
        problem = "no module file " + module;
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vokctl-root-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        problem = "cannot make a directory like " + pattern;
        return false;
    }
    m_path = name.data();

    // Mirror the root level by level down to the module directory.
    fs::path real = fs::absolute(realRoot, error);
    fs::path mirror = m_path;
    for (const char* level : {"c", "tarva", "system"}) {
        fs::path next = linkAllBut(real, mirror, level, error);
        if (!error)
            fs::create_directory(mirror / level, error);
        if (error)
            break;
        real = next.empty() ? real / level : next;
        mirror /= level;
    }
    if (!error)
        linkAllBut(real, mirror, "vokin.out", error);
    if (!error)
        fs::create_symlink(target, mirror / "vokin.out", error);
    if (error) {
        problem = "cannot stage a private target root in " + m_path + ": " + error.message();
        return false;
    }
    return true;
}

} // namespace vokctl
