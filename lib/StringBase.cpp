//===- StringBase.cpp - Out-of-line raise helpers of the string template ---===//
#include "StringBase.h"

#include "Exception.h"
#include "Memory.h"

#include <new>

namespace ka {
namespace tov {
namespace detail {

namespace {
// Source name recorded by the three helpers that take a line; the line number is whatever the
// caller passes.
const char kStringBaseSource[] = "StringBase";
}

// The message is itself an instantiation of this template, so its constructor runs before anything
// is raised.
void raiseStringOutOfRange(std::int32_t line) {
    exception::raise(exception::OutOfRange2(AnsiString("String offset out of range")),
                     kStringBaseSource, line);
}

void raiseStringBoundExceeded(std::int32_t line) {
    exception::raise(exception::BoundExceeded2(AnsiString("Resulting string too large")),
                     kStringBaseSource, line);
}

void raiseStringDeserializationError(std::int32_t line) {
    exception::raise(exception::DeserializationError(), kStringBaseSource, line);
}

// Builds no message string here, so reporting an oversized request does not itself construct
// another string.
void raiseStringTooLarge() {
    RaiseBadAllocation();
}

} // namespace detail
} // namespace tov
} // namespace ka
