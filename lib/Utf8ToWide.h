//===- Utf8ToWide.h - UTF-8 to and from 16-bit wide text -------*- C++ -*-===//
//
// Conversion between UTF-8 bytes and wide text of 16-bit units. Each unit is
// coded on its own in one to three bytes; surrogates are never paired, so a
// surrogate pair travels as two three-byte sequences and comes back as the
// same two units. Sequences that would need more than 16 bits are rejected.
//
// Both directions make two passes: a counting pass that validates and sizes
// the result, then a converting pass into a buffer of exactly that size.
// Results are NUL-terminated arrays from NewArray (Memory.h), one element
// longer than their content; the caller releases them with delete[]. The
// content length comes from the counting function, not from the terminator:
// a 0 byte or unit inside the input is an ordinary character.
//
// Decoding, by first byte (lines are those recorded by InvalidSequence):
//
//   00-7F      1 byte   always valid
//   80-C1      -        invalid (stray continuation, overlong C0/C1)  52
//   C2-DF xx   2 bytes  xx in 80-BF, else                             52
//   E0 xx yy   3 bytes  xx in A0-BF, yy in 80-BF, else                61
//   E1-EF xx yy 3 bytes xx and yy in 80-BF, else                      61
//   F0-FF      -        invalid (needs more than 16 bits)            117
//   a form running past the end of the input                         139
//
//   "A"         => 0x0041        "\xED\xA0\x80" => 0xD800 (no pairing)
//   "\xC3\xA9"  => 0x00E9        "\xC0\x80"     => InvalidSequence, 52
//   "\xE2\x82\xAC" => 0x20AC     "\xE2\x82" (length 2) => InvalidSequence, 139
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_UTF8TOWIDE_H
#define KA_TOV_UTF8TOWIDE_H

#include <cstddef>
#include <cstdint>

namespace ka {
namespace tov {

/// Number of 16-bit units the length bytes at data decode to, one per
/// sequence. Validates every sequence and raises InvalidSequence at the
/// first invalid one; never reads beyond data + length. A null data or a
/// length of 0 gives 0.
std::size_t Utf8ToWideLength(const char* data, std::size_t length);

/// New buffer (delete[]) of the decoded units followed by a 0 unit. Invalid
/// input raises InvalidSequence before anything is allocated. A null data
/// gives a buffer holding only the 0 unit.
char16_t* Utf8ToWide(const char* data, std::size_t length);

/// Number of UTF-8 bytes the units in [first, last) encode to, without a
/// terminator. A null first, or first not below last, gives 0.
std::size_t WideToUtf8Length(const char16_t* first, const char16_t* last);
/// As the range form, for the units of text before its first 0 unit.
std::size_t WideToUtf8Length(const char16_t* text);

/// New buffer (delete[]) of the UTF-8 bytes of [first, last) followed by a
/// 0 byte. A null first gives a buffer holding only the 0 byte.
char* WideToUtf8(const char16_t* first, const char16_t* last);
/// As the range form, for the units of text before its first 0 unit.
char* WideToUtf8(const char16_t* text);

/// Decodes the sequence at in and returns the number of bytes it occupies;
/// unless countOnly, stores the unit through out. The caller makes sure all
/// bytes of the sequence's form lie within the input. Raises InvalidSequence
/// for an invalid sequence (second byte examined before the third).
std::size_t DecodeUtf8Char(char16_t* out, const char* in, bool countOnly);

/// Number of bytes value needs (1 to 6, by unsigned comparison); unless
/// countOnly, writes them at out without a terminator.
///   0x0000 => 00   0x0080 => C2 80   0x0800 => E0 A0 80   0xFFFF => EF BF BF
std::size_t EncodeUtf8Char(char* out, std::uint32_t value, bool countOnly);

} // namespace tov
} // namespace ka

#endif // KA_TOV_UTF8TOWIDE_H
