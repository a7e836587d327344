//===- Exception.h - The library's exception classes -----------*- C++ -*-===//
//
// Every failure inside the library is raised as one of these classes, all
// rooted at Exception (itself a std::exception). Each object carries the
// source name and line of its raise site, a message (what()) and an error
// code (getErrorCode()) from the family 0x8ABC70nn.
//
//   Exception                    "unspecified exception"        -1
//     DeserializationError, BufferOverflow, InvalidSequence, InvalidLocale,
//     InvalidArgument, FileReadFailed, FileWriteFailed, FileAlreadyExists,
//     NonexistentException, ObjectAlreadyExists    (fixed message and code)
//     BoundExceeded -> BoundExceeded2  "A request was made that would
//                                       exceed the bounds: " + detail
//     OutOfRange    -> OutOfRange2     "Out of range: " + detail
//     AccessDenied                     "Access denied: " + path
//     osdep::OSException -> osdep::PosixError   (osdep/OSException.h)
//
// Raise with the location of the raise site:
//   raise(InvalidArgument(), "osdep/path", 405);
// which records the location and throws a copy of the object's own class.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_EXCEPTION_H
#define KA_TOV_EXCEPTION_H

#include "StringBase.h"

#include <cstdint>
#include <exception>
#include <type_traits>

namespace ka {
namespace tov {
namespace exception {

/// Root of the library's exceptions.
class Exception : public std::exception {
public:
    Exception() noexcept : m_Line(0), m_File(nullptr) {}
    ~Exception() override;

    /// "unspecified exception".
    const char* what() const noexcept override;
    /// -1.
    virtual std::int32_t getErrorCode() const noexcept;

    /// Line of the raise statement, 0 when none was recorded.
    std::int32_t getLine() const noexcept { return m_Line; }
    /// Source name of the raise statement (static text), null when none.
    const char* getFile() const noexcept { return m_File; }
    /// Records the raise site; file must have static lifetime.
    void setLocation(const char* file, std::int32_t line) noexcept {
        m_File = file;
        m_Line = line;
    }

private:
    std::int32_t m_Line;
    const char* m_File;
};

/// Error code of the library's family, as the signed value handlers read.
constexpr std::int32_t errorCode(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

// Classes without data of their own: class, base, what(), getErrorCode().
// BoundExceeded and OutOfRange are only ever raised through their
// subclasses; their own texts are never produced by a raise site.
#define KA_TOV_PLAIN_EXCEPTIONS(X)                                                                 \
    X(DeserializationError, Exception, "Failed to deserialize", 0x8ABC7014u)                       \
    X(BufferOverflow, Exception, "Buffer overflowed", 0x8ABC7017u)                                 \
    X(BoundExceeded, Exception, "A request was made that would exceed the bounds", 0x8ABC7007u)    \
    X(OutOfRange, Exception, "Out of range", 0x8ABC7007u)                                          \
    X(InvalidSequence, Exception, "Invalid UTF8 encoding sequence", 0x8ABC7030u)                   \
    X(InvalidLocale, Exception, "Invalid locale", 0x8ABC7024u)                                     \
    X(InvalidArgument, Exception, "Invalid argument(s)", 0x8ABC700Fu)                              \
    X(FileReadFailed, Exception, "Read file operation failed", 0x8ABC7012u)                        \
    X(FileWriteFailed, Exception, "Write file operation failed", 0x8ABC7011u)                      \
    X(FileAlreadyExists, Exception, "File already exists", 0x8ABC701Bu)                            \
    X(NonexistentException, Exception, "The object does not exist", 0x8ABC700Au)                   \
    X(ObjectAlreadyExists, Exception, "Object already exists", 0x8ABC7009u)

// Classes holding a message: class, base, prefix, type of the detail.
// what() is the prefix followed by the detail (a wide detail is narrowed,
// units above 0xFF becoming "?"). The code is the base's unless the class
// overrides it below.
#define KA_TOV_MESSAGE_EXCEPTIONS(X)                                                               \
    X(BoundExceeded2, BoundExceeded,                                                               \
      "A request was made that would exceed the bounds: ", AnsiString)                             \
    X(OutOfRange2, OutOfRange, "Out of range: ", AnsiString)                                       \
    X(AccessDenied, Exception, "Access denied: ", WideString)

#define KA_TOV_DECLARE_PLAIN_EXCEPTION(Class, Base, Text, Code)                                    \
    class Class : public Base {                                                                    \
    public:                                                                                        \
        Class() noexcept {}                                                                        \
        ~Class() override;                                                                         \
        const char* what() const noexcept override;                                                \
        std::int32_t getErrorCode() const noexcept override;                                       \
    };
KA_TOV_PLAIN_EXCEPTIONS(KA_TOV_DECLARE_PLAIN_EXCEPTION)
#undef KA_TOV_DECLARE_PLAIN_EXCEPTION

#define KA_TOV_DECLARE_MESSAGE_EXCEPTION(Class, Base, Prefix, Detail)                              \
    class Class : public Base {                                                                    \
    public:                                                                                        \
        /** message = prefix, then the detail appended. */                                         \
        explicit Class(const Detail& detail);                                                      \
        ~Class() override;                                                                         \
        const char* what() const noexcept override;                                                \
        KA_TOV_MESSAGE_EXCEPTION_EXTRA_##Class private : AnsiString m_Message;                     \
    };
#define KA_TOV_MESSAGE_EXCEPTION_EXTRA_BoundExceeded2
#define KA_TOV_MESSAGE_EXCEPTION_EXTRA_OutOfRange2
#define KA_TOV_MESSAGE_EXCEPTION_EXTRA_AccessDenied                                                \
    /** 0x8ABC7019. */                                                                             \
    std::int32_t getErrorCode() const noexcept override;
KA_TOV_MESSAGE_EXCEPTIONS(KA_TOV_DECLARE_MESSAGE_EXCEPTION)
#undef KA_TOV_DECLARE_MESSAGE_EXCEPTION

/// Records the raise site in e and throws a copy of e's class (the static
/// type passed, so pass the object itself, not a base reference).
template <class E>
[[noreturn]] void raise(E e, const char* file, std::int32_t line) {
    static_assert(std::is_base_of<Exception, E>::value, "raise takes a library exception");
    e.setLocation(file, line);
    throw e;
}

/// Throws a copy of e with no location recorded (line 0, file null).
template <class E>
[[noreturn]] void raise(E e) {
    static_assert(std::is_base_of<Exception, E>::value, "raise takes a library exception");
    throw e;
}

} // namespace exception
} // namespace tov
} // namespace ka

#endif // KA_TOV_EXCEPTION_H
