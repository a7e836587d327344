//===- Numbers.cpp - The numbers vokctl reads from its command line ------===//

#include "Numbers.h"

namespace vokctl {

namespace {

// The magnitude of digits in base 10 or (after 0x) 16, at most 2^32 - 1
// plus one so that -2^31 passes through the signed range check.
std::optional<uint64_t> parseMagnitude(const char* p) {
    unsigned base = 10;
    // A leading zero without an x stays decimal. After "0x" at least one digit must follow, so
    // "0x" alone is refused by the test for an empty rest.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0')
        return std::nullopt;
    uint64_t value = 0;
    for (; *p != '\0'; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned>(*p - 'A' + 10);
        else
            return std::nullopt;
        // Testing after each digit keeps value below 2^32 before the next step, so the 64-bit
        // product cannot overflow however long the text is. For "4294967296" the last step gives
        // 429496729 * 10 + 6, one too many, and is refused.
        value = value * base + digit;
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int32_t> parseValue(const std::string& text) {
    // The scan below stops at the first NUL, so without this test a text with one inside would be
    // read in part.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    const char* p = text.c_str();
    bool negative = *p == '-';
    // One sign is skipped; in "--1" the second reaches parseMagnitude and is refused as no digit.
    if (*p == '-' || *p == '+')
        ++p;
    std::optional<uint64_t> magnitude = parseMagnitude(p);
    if (!magnitude)
        return std::nullopt;
    if (negative) {
        if (*magnitude > uint64_t{1} << 31)
            return std::nullopt;
        // Negated as unsigned, because 2147483648 has no positive int32_t: 0 - 0x80000000 wraps to
        // 0x80000000, which is -2147483648.
        return static_cast<int32_t>(static_cast<uint32_t>(0u - static_cast<uint32_t>(*magnitude)));
    }
    return static_cast<int32_t>(static_cast<uint32_t>(*magnitude));
}

std::optional<uint32_t> parseUnsigned(const std::string& text) {
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    // No sign is skipped here, so "+1" and "-1" fail at their first character.
    std::optional<uint64_t> magnitude = parseMagnitude(text.c_str());
    if (!magnitude)
        return std::nullopt;
    return static_cast<uint32_t>(*magnitude);
}

} // namespace vokctl
