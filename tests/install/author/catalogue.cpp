// catalogue.out: serves the settings of its catalogue file,
// /c/tarva/system/catalogue.cfg, which it reads when a storage is opened.
// A configuration request names a setting by its place among the sorted
// names (arg1) and answers with the setting's text.
#include <vok.h>

#include "durations.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opening a storage fills a map from the catalogue file, and configuration requests read that map,
// so a request finds nothing until an open has read some settings. A request turns its index into
// a name through a sorted list, prints the setting and hands out a pointer to the string held in
// the map. The helpers report bad input by throwing, and the exported functions turn that into a
// printed line and -1.
const char* const kCatalogue = "/c/tarva/system/catalogue.cfg";

// Made before the other objects of the module.
const std::string g_Title __attribute__((init_priority(1000))) = "catalogue";

std::map<std::string, std::string> g_Settings;

// Being the last of the module's objects to be constructed, it is the first destroyed, so g_Title
// is still alive when the destructor prints it.
struct Greeter {
    Greeter() { std::cout << "  " << g_Title << ": started" << std::endl; }
    ~Greeter() { std::cout << "  " << g_Title << ": stopped" << std::endl; }
} g_Greeter;

void readCatalogue() {
    std::ifstream in(kCatalogue);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + kCatalogue);
    // Cleared only once the file is open, so an unreadable file leaves the earlier settings in
    // place.
    g_Settings.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string::size_type equals = line.find('=');
        if (equals == std::string::npos)
            throw std::invalid_argument("not a setting: " + line);
        // The first '=' splits the line: "a=b=c" gives name "a" and text "b=c". Spaces are kept,
        // and a repeated name takes the later text.
        g_Settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

const std::vector<std::string>& sortedNames() {
    static std::vector<std::string> names;
    if (names.size() != g_Settings.size()) {
        names.clear();
        for (const auto& setting : g_Settings)
            names.push_back(setting.first);
        // Shorter names come first and equal lengths go alphabetically, so "b" precedes "aa".
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.size() < b.size() || (a.size() == b.size() && a < b);
        });
    }
    return names;
}

std::string describe(const std::string& name) {
    std::ostringstream text;
    text << name << " = " << g_Settings.at(name);
    if (name.find("timeout") != std::string::npos)
        text << " (" << durations::seconds(g_Settings.at(name)) << " s)";
    return text.str();
}

} // namespace

VOK_EXPORT int32_t vokOpenStorage2_vokin(StorageRequest*, void** output) {
    try {
        readCatalogue();
    } catch (const std::exception& e) {
        std::cout << "  " << g_Title << ": " << e.what() << std::endl;
        return -1;
    }
    std::cout << "  " << g_Title << ": read " << g_Settings.size() << " settings" << std::endl;
    *output = &g_Settings;
    return 0;
}

VOK_EXPORT int32_t vokCreateStorage2_vokin(StorageRequest*, void** output) {
    std::cout << "  " << g_Title << ": a catalogue is written by hand" << std::endl;
    *output = nullptr;
    return -1;
}

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest* request, void** output) {
    try {
        // A negative arg1 becomes a huge index in the cast, so at() rejects it like one past the
        // end.
        const std::string& name = sortedNames().at(static_cast<std::size_t>(request->arg1));
        const std::string description = describe(name);
        std::cout << "  " << g_Title << ": " << description << std::endl;
        *output = &g_Settings[name];
        return 0;
    } catch (const std::out_of_range&) {
        std::cout << "  " << g_Title << ": no setting " << request->arg1 << std::endl;
    } catch (const std::invalid_argument& e) {
        std::cout << "  " << g_Title << ": " << e.what() << std::endl;
    }
    return -1;
}
