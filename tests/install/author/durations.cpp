/*
 * Turns a number and unit into seconds by scaling with a table: "1.5 min" gives 1.5 * 60 = 90.
 */
#include "durations.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace durations {

namespace {
const std::map<std::string, double>& units() {
    static const std::map<std::string, double> table = {{"ms", 0.001}, {"s", 1.0}, {"min", 60.0}};
    return table;
}
} // namespace

double seconds(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin)
        throw std::invalid_argument("not a number: " + text);
    while (*end == ' ')
        ++end;
    // The whole remainder must match a unit, so a bare "5" and "2 s " with a trailing space both
    // throw.
    auto unit = units().find(end);
    if (unit == units().end())
        throw std::invalid_argument("no such unit: " + std::string(end));
    return value * unit->second;
}

} // namespace durations
