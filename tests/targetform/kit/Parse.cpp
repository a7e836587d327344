// A static library of the module's own: reads a number with strtod.
#include <cstdlib>

int parseCount(const char* text) {
    return static_cast<int>(std::strtod(text, nullptr) * 2);
}
