//===- StringBaseErrors.h - Raise helpers for the string template -*- C++ -*-===//
//
// The string template raises library exceptions, but StringBase.h cannot
// include Exception.h (the exceptions hold strings). These out-of-line
// helpers, defined in StringBase.cpp, build and raise them with the source
// name "StringBase" and the given line.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_STRINGBASEERRORS_H
#define KA_TOV_STRINGBASEERRORS_H

#include <cstdint>

namespace ka {
namespace tov {
namespace detail {

/// OutOfRange2 "Out of range: String offset out of range" at StringBase:line.
[[noreturn]] void raiseStringOutOfRange(std::int32_t line);
/// BoundExceeded2 "A request was made that would exceed the bounds:
/// Resulting string too large" at StringBase:line.
[[noreturn]] void raiseStringBoundExceeded(std::int32_t line);
/// DeserializationError at StringBase:line.
[[noreturn]] void raiseStringDeserializationError(std::int32_t line);
/// BadAllocation (a std::bad_alloc), for a storage request whose size does
/// not fit.
[[noreturn]] void raiseStringTooLarge();

} // namespace detail
} // namespace tov
} // namespace ka

#endif // KA_TOV_STRINGBASEERRORS_H
