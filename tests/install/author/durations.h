// Durations written as text: "250 ms", "2 s", "1.5 min".
#pragma once

#include <string>

namespace durations {

/// The seconds that text stands for; throws std::invalid_argument when it
/// is not a number followed by a known unit.
double seconds(const std::string& text);

} // namespace durations
