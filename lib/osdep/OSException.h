//===- osdep/OSException.h - Operating-system errors -----------*- C++ -*-===//
//
// OSException carries a message and an operating-system error number;
// PosixError is built from the calling task's errno and maps it onto the
// library's code scale:
//
//   class        what()     getErrorCode()              whatcode()
//   OSException  message    42                          code
//   PosixError   message    code 0 -> 0, 2 -> 7, else 42  code
//
// Neither constructor records a location; raise them with
// exception::raise(PosixError(), "osdep/path", 213).
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_OSEXCEPTION_H
#define KA_TOV_OSDEP_OSEXCEPTION_H

#include "Exception.h"

#include <cstdint>

namespace ka {
namespace tov {
namespace osdep {

class OSException : public exception::Exception {
public:
    /// "Unknown error", code 0.
    OSException();
    /// A copy of message, with the given error number.
    OSException(const AnsiString& message, std::int32_t code);
    ~OSException() override;

    const char* what() const noexcept override;
    /// 42.
    std::int32_t getErrorCode() const noexcept override;
    /// The operating-system error number.
    virtual std::int32_t whatcode() const noexcept;

private:
    AnsiString m_Message;
    std::int32_t m_Code;
};

class PosixError : public OSException {
public:
    /// strerror(errno) and errno of the calling task.
    PosixError();
    /// A copy of message, with the given error number.
    PosixError(const AnsiString& message, std::int32_t code);
    ~PosixError() override;

    /// 0 when whatcode() is 0, 7 when it is ENOENT (2), otherwise 42.
    std::int32_t getErrorCode() const noexcept override;

private:
    struct FromErrno {};
    PosixError(FromErrno, int error);
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_OSEXCEPTION_H
