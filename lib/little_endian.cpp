//===- little_endian.cpp - Raises of the little-endian bounds tests --------===//
#include "little_endian.h"

#include "Exception.h"

namespace ka {
namespace tov {
namespace detail {

namespace {
const char kSource[] = "little_endian";
}

void raiseWriteOverflow() {
    exception::raise(exception::BufferOverflow(), kSource, 112);
}

void raiseReadOverflow() {
    exception::raise(exception::DeserializationError(), kSource, 125);
}

} // namespace detail
} // namespace tov
} // namespace ka
