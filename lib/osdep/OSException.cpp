//===- osdep/OSException.cpp - Operating-system errors ---------------------===//
#include "osdep/OSException.h"

#include <cerrno>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

OSException::OSException() : m_Message("Unknown error"), m_Code(0) {}
OSException::OSException(const AnsiString& message, std::int32_t code)
    : m_Message(message), m_Code(code) {}
OSException::~OSException() {}
const char* OSException::what() const noexcept {
    return m_Message.c_str();
}
std::int32_t OSException::getErrorCode() const noexcept {
    return 42;
}
std::int32_t OSException::whatcode() const noexcept {
    return m_Code;
}

namespace {
// The error number is taken once, before building the message, so the
// allocation behind the message cannot change what is reported.
AnsiString errorText(int error) {
    const char* text = std::strerror(error);
    return AnsiString(text != nullptr ? text : "");
}
} // namespace

PosixError::PosixError() : PosixError(FromErrno(), errno) {}
PosixError::PosixError(FromErrno, int error) : OSException(errorText(error), error) {}
PosixError::PosixError(const AnsiString& message, std::int32_t code) : OSException(message, code) {}
PosixError::~PosixError() {}

std::int32_t PosixError::getErrorCode() const noexcept {
    switch (OSException::whatcode()) {
    case 0:
        return 0;
    case 2: // ENOENT, no such file or directory
        return 7;
    default:
        return OSException::getErrorCode();
    }
}

} // namespace osdep
} // namespace tov
} // namespace ka
