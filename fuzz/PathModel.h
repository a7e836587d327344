//===- fuzz/PathModel.h - A second, plain reading of the path rules -------===//
//
// The path operations once more, on std::u16string, written from the rules
// rather than from osdep/path.cpp and deliberately built another way: the
// parent and the last component by searches, normalize by a forward walk
// with a stack of kept components (a ".." pops the nearest one kept before
// it, which is the component a backward walk with a pending count hands it).
// The fuzzer compares the library's answers with these.
//===----------------------------------------------------------------------===//
#ifndef VOK_FUZZ_PATHMODEL_H
#define VOK_FUZZ_PATHMODEL_H

#include <string>
#include <vector>

namespace path_model {

using Text = std::u16string;

/// The first ":" decides; without one, a leading "/". Read as text, so the
/// path ends at its first zero unit.
inline bool isAbsolute(const Text& path) {
    const Text text = path.substr(0, path.find(u'\0'));
    const Text::size_type colon = text.find(u':');
    if (colon != Text::npos)
        return colon + 1 < text.size() && text[colon + 1] == u'/';
    return !text.empty() && text[0] == u'/';
}

inline Text join(const Text& left, const Text& right) {
    if (left.empty() || isAbsolute(right))
        return right;
    return left + (left.back() == u'/' ? Text() : Text(u"/")) + right;
}

inline Text lastComponent(const Text& path) {
    const Text::size_type slash = path.rfind(u'/');
    return slash == Text::npos ? path : path.substr(slash + 1);
}

inline Text parent(const Text& path) {
    const Text::size_type start = path.find_first_not_of(u'/');
    if (start == Text::npos)
        return path; // empty, or separators only
    const Text::size_type slash = path.rfind(u'/');
    if (slash == Text::npos || slash < start)
        return path.substr(0, start); // one component after the leading run
    // path[start] is no separator, so this finds a unit at or after start.
    return path.substr(0, path.find_last_not_of(u'/', slash) + 1);
}

inline Text normalize(const Text& path) {
    if (!isAbsolute(path))
        return Text();
    if (path.find(u'.') == Text::npos)
        return path;
    Text s = path;
    const bool added = s.back() != u'/';
    if (added)
        s.push_back(u'/');

    // Every "/" ends one component; s ends with one, so nothing is left over.
    std::vector<Text> components;
    Text current;
    for (char16_t c : s) {
        if (c == u'/') {
            components.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }

    // Kept components with their index, so that popping the first one (the
    // root's empty name or the device) is seen as a climb above it.
    std::vector<std::pair<std::size_t, Text>> kept;
    bool climbed = false;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Text& c = components[i];
        if (c == u"...")
            return Text();
        if (c == u".")
            continue;
        if (c == u"..") {
            if (!kept.empty()) {
                climbed = climbed || kept.back().first == 0;
                kept.pop_back();
            }
            continue;
        }
        kept.emplace_back(i, c);
    }
    if (climbed)
        return Text();
    Text out;
    for (const auto& k : kept)
        out += k.second + u"/";
    return added ? parent(out) : out;
}

} // namespace path_model

#endif // VOK_FUZZ_PATHMODEL_H
