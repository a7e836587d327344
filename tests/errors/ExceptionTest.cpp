// The exception classes: messages, codes, class relations, the recorded
// raise site, copies, and the OS error classes.
#include "Exception.h"
#include "StringBase.h"
#include "StringBaseErrors.h"
#include "osdep/OSException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace ka::tov;
using namespace ka::tov::exception;
using ka::tov::osdep::OSException;
using ka::tov::osdep::PosixError;

namespace {

// The codes have their top bit set and so exceed the signed range; the cast turns them into the
// negative values that getErrorCode() returns.
constexpr std::int32_t code(std::uint32_t c) {
    return static_cast<std::int32_t>(c);
}

// Checked while compiling: std::declval only names an object inside the unevaluated noexcept, so
// nothing is constructed. Dropping noexcept from one of these members stops the build.
static_assert(noexcept(std::declval<const Exception&>().what()), "what() never raises");
static_assert(noexcept(std::declval<const Exception&>().getErrorCode()), "nor getErrorCode()");
static_assert(noexcept(std::declval<const OSException&>().whatcode()), "nor whatcode()");

// One row of the table: how to raise an exception and what a handler must then see. The type_info
// is held by reference because it cannot be copied; it lives until the program ends.
struct Expected {
    const char* name;
    std::function<void()> raiseIt;
    const std::type_info& type;
    std::string what;
    std::int32_t code;
    const char* file; // null: no location recorded
    std::int32_t line;
};

// Keeps a copy of the exception inside the returned function, so the object passed in may be a
// temporary and the function can be called repeatedly. The template parameter keeps the exact
// class, which a base-class parameter would slice away.
template <class E>
std::function<void()> raising(E e) {
    return [e] { raise(e); };
}

TEST(ExceptionTable, EveryClassAnswersItsMessageAndCode) {
    const std::vector<Expected> cases = {
        {"Exception", raising(Exception()), typeid(Exception), "unspecified exception", -1, nullptr,
         0},
        {"DeserializationError", raising(DeserializationError()), typeid(DeserializationError),
         "Failed to deserialize", code(0x8ABC7014u), nullptr, 0},
        {"BufferOverflow", raising(BufferOverflow()), typeid(BufferOverflow), "Buffer overflowed",
         code(0x8ABC7017u), nullptr, 0},
        {"BoundExceeded2", raising(BoundExceeded2(AnsiString("detail"))), typeid(BoundExceeded2),
         "A request was made that would exceed the bounds: detail", code(0x8ABC7007u), nullptr, 0},
        {"OutOfRange2", raising(OutOfRange2(AnsiString("detail"))), typeid(OutOfRange2),
         "Out of range: detail", code(0x8ABC7007u), nullptr, 0},
        {"InvalidSequence", raising(InvalidSequence()), typeid(InvalidSequence),
         "Invalid UTF8 encoding sequence", code(0x8ABC7030u), nullptr, 0},
        {"InvalidLocale", raising(InvalidLocale()), typeid(InvalidLocale), "Invalid locale",
         code(0x8ABC7024u), nullptr, 0},
        {"AccessDenied", raising(AccessDenied(WideString(u"/c/x"))), typeid(AccessDenied),
         "Access denied: /c/x", code(0x8ABC7019u), nullptr, 0},
        {"AccessDenied, unit above 0xFF", raising(AccessDenied(WideString(u"/c/\u20ac\u00e9"))),
         typeid(AccessDenied), "Access denied: /c/?\xe9", code(0x8ABC7019u), nullptr, 0},
        {"InvalidArgument", raising(InvalidArgument()), typeid(InvalidArgument),
         "Invalid argument(s)", code(0x8ABC700Fu), nullptr, 0},
        {"FileReadFailed", raising(FileReadFailed()), typeid(FileReadFailed),
         "Read file operation failed", code(0x8ABC7012u), nullptr, 0},
        {"FileWriteFailed", raising(FileWriteFailed()), typeid(FileWriteFailed),
         "Write file operation failed", code(0x8ABC7011u), nullptr, 0},
        {"FileAlreadyExists", raising(FileAlreadyExists()), typeid(FileAlreadyExists),
         "File already exists", code(0x8ABC701Bu), nullptr, 0},
        {"NonexistentException", raising(NonexistentException()), typeid(NonexistentException),
         "The object does not exist", code(0x8ABC700Au), nullptr, 0},
        {"ObjectAlreadyExists", raising(ObjectAlreadyExists()), typeid(ObjectAlreadyExists),
         "Object already exists", code(0x8ABC7009u), nullptr, 0},
        {"OSException()", raising(OSException()), typeid(OSException), "Unknown error", 42, nullptr,
         0},
        {"OSException with code 2", raising(OSException(AnsiString("m"), 2)), typeid(OSException),
         "m", 42, nullptr, 0},
        {"PosixError code 0", raising(PosixError(AnsiString("no loader"), 0)), typeid(PosixError),
         "no loader", 0, nullptr, 0},
        {"PosixError code 2", raising(PosixError(AnsiString("m"), 2)), typeid(PosixError), "m", 7,
         nullptr, 0},
        {"PosixError code 13", raising(PosixError(AnsiString("m"), 13)), typeid(PosixError), "m",
         42, nullptr, 0},
        {"raise with a location", [] { raise(InvalidArgument(), "osdep/path", 405); },
         typeid(InvalidArgument), "Invalid argument(s)", code(0x8ABC700Fu), "osdep/path", 405},
        {"string offset", [] { detail::raiseStringOutOfRange(1055); }, typeid(OutOfRange2),
         "Out of range: String offset out of range", code(0x8ABC7007u), "StringBase", 1055},
        {"string too large", [] { detail::raiseStringBoundExceeded(1095); }, typeid(BoundExceeded2),
         "A request was made that would exceed the bounds: Resulting string too large",
         code(0x8ABC7007u), "StringBase", 1095},
        {"string deserialization", [] { detail::raiseStringDeserializationError(1274); },
         typeid(DeserializationError), "Failed to deserialize", code(0x8ABC7014u), "StringBase",
         1274},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raiseIt();
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& e) {
            // Applied to a reference to a polymorphic object, typeid gives the class that was
            // really thrown, so a raise that threw a sliced base object would fail here even if
            // message and code agreed.
            EXPECT_EQ(typeid(e), c.type) << "the most-derived class travels";
            // Converted to std::string so that the characters are compared and not the addresses.
            EXPECT_EQ(std::string(e.what()), c.what);
            EXPECT_EQ(e.getErrorCode(), c.code);
            EXPECT_EQ(e.getLine(), c.line);
            // No location means a null pointer, not an empty name, so the two cases need different
            // comparisons.
            if (c.file == nullptr) {
                EXPECT_EQ(e.getFile(), nullptr);
            } else {
                EXPECT_STREQ(e.getFile(), c.file);
            }
        }
    }
}

TEST(ExceptionTable, HandlersForABaseReceiveItsSubclasses) {
    struct Case {
        const char* name;
        std::function<bool()> caughtByBase;
    };
    // The second argument only passes a type: it is a null pointer that is never dereferenced, and
    // its pointee becomes the handler's class. The answer is false both when another class arrives
    // and when nothing is raised.
    auto caught = [](auto raiseIt, auto* base) {
        using Base = std::remove_pointer_t<decltype(base)>;
        try {
            raiseIt();
        } catch (const Base&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    const std::vector<Case> cases = {
        {"BoundExceeded2 as BoundExceeded",
         [&] { return caught(raising(BoundExceeded2(AnsiString())), (BoundExceeded*)nullptr); }},
        {"OutOfRange2 as OutOfRange",
         [&] { return caught(raising(OutOfRange2(AnsiString())), (OutOfRange*)nullptr); }},
        {"PosixError as OSException",
         [&] { return caught(raising(PosixError(AnsiString(), 1)), (OSException*)nullptr); }},
        {"PosixError as Exception",
         [&] { return caught(raising(PosixError(AnsiString(), 1)), (Exception*)nullptr); }},
        {"OSException as Exception",
         [&] { return caught(raising(OSException()), (Exception*)nullptr); }},
        {"InvalidLocale as std::exception",
         [&] { return caught(raising(InvalidLocale()), (std::exception*)nullptr); }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.caughtByBase()) << c.name;
    // OutOfRange2 and BoundExceeded2 both carry the code 0x8ABC7007, so the code cannot tell them
    // apart; a handler for one must still not receive the other.
    EXPECT_FALSE(caught(raising(OutOfRange2(AnsiString())), (BoundExceeded*)nullptr))
        << "codes are shared but the classes are not";
}

// Looks at an object that was never raised, so the empty location comes from the constructor and
// not from raise().
TEST(ExceptionTable, DefaultConstructedRecordsNoLocation) {
    const InvalidArgument e;
    EXPECT_STREQ(e.what(), "Invalid argument(s)");
    EXPECT_EQ(e.getErrorCode(), code(0x8ABC700Fu));
    EXPECT_EQ(e.getLine(), 0);
    EXPECT_EQ(e.getFile(), nullptr);
}

TEST(ExceptionTable, CopyOwnsItsMessage) {
    // Allocated on the heap so that the original can be destroyed before its copy is read. A copy
    // that merely pointed at the original's message would then refer to freed memory.
    auto* first = new OutOfRange2(AnsiString("String offset out of range"));
    first->setLocation("StringBase", 539);
    const OutOfRange2 copy(*first);
    const OSException* os = new PosixError(AnsiString("disk"), 5);
    // The downcast is valid because os points to a PosixError; copying through the base type would
    // keep only the OSException part.
    const PosixError osCopy(*static_cast<const PosixError*>(os));
    delete first;
    // Deleting through the base pointer depends on a virtual destructor in the exception classes.
    delete os;
    EXPECT_STREQ(copy.what(), "Out of range: String offset out of range");
    EXPECT_STREQ(copy.getFile(), "StringBase");
    EXPECT_EQ(copy.getLine(), 539);
    EXPECT_STREQ(osCopy.what(), "disk");
    // The raw number, as passed to the constructor; getErrorCode() is the one that maps.
    EXPECT_EQ(osCopy.whatcode(), 5);
}

TEST(PosixError, TakesTheCallingTasksErrorNumber) {
    struct Case {
        int error;
        std::int32_t code;
    };
    // Pairs of errno value and expected code: 2 maps to 7, 0 stays 0, and 13 and 22 both map to
    // 42.
    const Case cases[] = {{13, 42}, {2, 7}, {0, 0}, {22, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Copied before errno is set, for two reasons: strerror may change errno, and a later call
        // may overwrite the text it returned.
        const std::string platformText = std::strerror(c.error);
        errno = c.error;
        // The default constructor takes its number from errno, so nothing may come between the
        // assignment above and this line.
        const PosixError e;
        EXPECT_EQ(e.what(), platformText);
        // The two numbers differ on purpose: for errno 2, whatcode() keeps the 2 while
        // getErrorCode() gives 7.
        EXPECT_EQ(e.whatcode(), c.error);
        EXPECT_EQ(e.getErrorCode(), c.code);
        const OSException& base = e;
        EXPECT_EQ(base.getErrorCode(), c.code) << "the mapped value, through the base";
    }
}

} // namespace
