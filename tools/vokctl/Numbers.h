//===- Numbers.h - The numbers vokctl reads from its command line --------===//
//
// Values are decimal or 0x-hexadecimal, written in full: "010" is ten, and
// " 5", "5x" or "" are refused rather than read in part.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_NUMBERS_H
#define VOKCTL_NUMBERS_H

#include <cstdint>
#include <optional>
#include <string>

namespace vokctl {

/// A 32-bit value, signed or unsigned: -2147483648 to 4294967295, an
/// optional sign before decimal or 0x-hex digits; the value's low 32 bits.
///   "42" => 42, "-1" => -1, "0xFFFFFFFF" => -1, "010" => 10,
///   "", "1x", " 1", "4294967296", "0x" => nothing
std::optional<int32_t> parseValue(const std::string& text);

/// An unsigned 32-bit value: decimal or 0x-hex digits, no sign.
///   "0x10" => 16, "-1" => nothing, "+1" => nothing
std::optional<uint32_t> parseUnsigned(const std::string& text);

} // namespace vokctl

#endif // VOKCTL_NUMBERS_H
