//===- Exception.cpp - The library's exception classes ---------------------===//
#include "Exception.h"

namespace ka {
namespace tov {
namespace exception {

namespace {
// Expands the header's two class lists into destructors, messages and codes, so a plain class gets
// its whole implementation from its list entry. Message classes build their full text once, in the
// constructor, through the appendDetail overload that the detail's type selects; what() then only
// returns a pointer into that member, valid as long as the exception object lives.
void appendDetail(AnsiString& message, const AnsiString& detail) {
    message += detail;
}
void appendDetail(AnsiString& message, const WideString& detail) {
    message += AnsiString(detail);
}
} // namespace

// Being the first virtual function that is not inline, this destructor ties the vtable to this
// object file on Itanium ABI toolchains.
Exception::~Exception() {}
const char* Exception::what() const noexcept {
    return "unspecified exception";
}
std::int32_t Exception::getErrorCode() const noexcept {
    // The family's codes are negative too once signed, so a handler must compare with -1 exactly
    // rather than test the sign.
    return -1;
}

#define KA_TOV_DEFINE_PLAIN_EXCEPTION(Class, Base, Text, Code)                                     \
    Class::~Class() {}                                                                             \
    const char* Class::what() const noexcept {                                                     \
        return Text;                                                                               \
    }                                                                                              \
    std::int32_t Class::getErrorCode() const noexcept {                                            \
        return errorCode(Code);                                                                    \
    }
KA_TOV_PLAIN_EXCEPTIONS(KA_TOV_DEFINE_PLAIN_EXCEPTION)
#undef KA_TOV_DEFINE_PLAIN_EXCEPTION

#define KA_TOV_DEFINE_MESSAGE_EXCEPTION(Class, Base, Prefix, Detail)                               \
    Class::Class(const Detail& detail) : m_Message(Prefix) {                                       \
        appendDetail(m_Message, detail);                                                           \
    }                                                                                              \
    Class::~Class() {}                                                                             \
    const char* Class::what() const noexcept {                                                     \
        return m_Message.c_str();                                                                  \
    }
KA_TOV_MESSAGE_EXCEPTIONS(KA_TOV_DEFINE_MESSAGE_EXCEPTION)
#undef KA_TOV_DEFINE_MESSAGE_EXCEPTION

std::int32_t AccessDenied::getErrorCode() const noexcept {
    // Without this override AccessDenied would inherit -1 from Exception. As a signed value the
    // code reads -1967362023.
    return errorCode(0x8ABC7019u);
}

} // namespace exception
} // namespace tov
} // namespace ka
