//===- tests/files/Raised.h - What an operation raised --------------------===//
#ifndef VOK_TESTS_FILES_RAISED_H
#define VOK_TESTS_FILES_RAISED_H

#include "Exception.h"
#include "osdep/OSException.h"

#include <cstdint>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace vok_test {

struct Nothing {};

/// The exception an operation raised, reduced to what the tests compare.
struct Raised {
    std::type_index type = typeid(Nothing);
    std::int32_t line = 0;
    std::string file; ///< "" when no location was recorded
    bool hasFile = false;
    std::int32_t code = 0;
    std::string what;
    std::int32_t osCode = -1; ///< whatcode() of an OSException, -1 otherwise
};

template <class F>
Raised raisedBy(F&& operation) {
    Raised r;
    try {
        operation();
    } catch (const ka::tov::exception::Exception& e) {
        r.type = typeid(e);
        r.line = e.getLine();
        r.hasFile = e.getFile() != nullptr;
        r.file = r.hasFile ? e.getFile() : "";
        r.code = e.getErrorCode();
        r.what = e.what();
        if (const auto* os = dynamic_cast<const ka::tov::osdep::OSException*>(&e)) {
            r.osCode = os->whatcode();
        }
    }
    return r;
}

} // namespace vok_test

#endif // VOK_TESTS_FILES_RAISED_H
