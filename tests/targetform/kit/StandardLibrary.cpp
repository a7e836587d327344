// A server module written with the C and C++ standard libraries as C++
// authors use them: containers, strings, streams (files, strings, the
// console), algorithms, smart pointers, function objects, exceptions thrown
// and caught inside, nothrow new, a function-local static, <cmath>,
// <cstdio>, <cstring> and <cctype>. Its target form must pass the check with
// the kit's lists alone, in Debug and Release builds.
#include "vok.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

// Being at namespace scope, the map is constructed at load and destroyed at unload, so the module
// carries start-up and exit work. Lines stored by one call stay for the next.
std::map<std::string, std::string> g_Table;

const std::vector<int>& sortedValues() {
    // The lambda runs on the first call only and the static then holds {1, 2, 3}; later calls
    // return a reference to the same vector.
    static const std::vector<int> values = [] {
        std::vector<int> v{3, 1, 2};
        std::sort(v.begin(), v.end());
        return v;
    }();
    return values;
}

int useEverything(const char* path, double x) {
    std::ifstream in(path);
    std::string line;
    // If the file can't be opened the stream is already failed, so the loop ends at once and the
    // table is left as it was.
    while (std::getline(in, line))
        g_Table[line] = line;
    std::ofstream out("scratch.txt");
    out << x << std::endl;
    std::ostringstream text;
    // setw applies to the next item only, while hex and fixed stay set: 42 gives "  2a" and an x
    // of 2.0 gives "2.000000".
    text << std::setw(4) << std::hex << 42 << std::fixed << x;
    std::istringstream numbers("1 2.5");
    int i = 0;
    double d = 0;
    numbers >> i >> d;
    std::unordered_map<std::string, int> counts;
    counts["a"] = std::stoi("12");
    auto shared = std::make_shared<std::string>("s");
    auto unique = std::make_unique<int>(3);
    // The lambda holds unique by reference, so add may be called only while unique lives; add(1)
    // gives 4.
    std::function<int(int)> add = [&](int k) { return k + *unique; };
    std::list<int> list{1};
    std::set<std::string> set{"a"};
    std::deque<int> deque{1};
    std::array<int, 2> array{{1, 2}};
    std::optional<int> optional = 3;
    std::variant<int, std::string> variant = std::string("v");
    std::string_view view = "view";
    std::wostringstream wide;
    wide << L"wide";
    try {
        throw "a literal";
    } catch (const char*) {
    }
    try {
        throw std::runtime_error("raised");
    } catch (const std::exception& e) {
        text << e.what();
    }
    try {
        // The vector has three elements, so at(10) throws, the return is not taken and control
        // goes on after the handler.
        return static_cast<int>(sortedValues().at(10));
    } catch (const std::out_of_range&) {
    }
    // On failure this form gives null instead of throwing, and delete[] accepts null.
    int* block = new (std::nothrow) int[4];
    delete[] block;
    std::cout << text.str() << std::sqrt(x) << std::to_string(x)
              << std::accumulate(array.begin(), array.end(), 0) << std::endl;
    std::printf("%d %s\n", static_cast<int>(std::strlen(path)), std::isdigit('1') ? "y" : "n");
    auto now = std::chrono::steady_clock::now();
    (void)now;
    std::locale locale;
    (void)locale;
    // The terms are 4 from add, 13 from the sizes and the optional's 3, then 1, 2 and 1: 21 in
    // all.
    return add(1) +
           static_cast<int>(view.size() + list.size() + set.size() + deque.size() +
                            static_cast<std::size_t>(*optional) + std::get<1>(variant).size() +
                            shared->size() + counts.size()) +
           i + static_cast<int>(d) + static_cast<int>(std::strtod("1.5", nullptr));
}

} // namespace

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest*, void** output) {
    // Static, because the caller receives its address and reads it after the return; each call
    // overwrites the same int.
    static int configuration = 0;
    configuration = useEverything("standard.cfg", 2.0);
    *output = &configuration;
    return 0;
}
