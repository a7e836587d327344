//===- CaseName.h - Test case names from the descriptions in a table ------===//
//
// The platform tests describe each row of a table in words; its test case is
// named after the letters and digits of those words.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_PLATFORM_CASENAME_H
#define VOK_TESTS_PLATFORM_CASENAME_H

#include <cctype>
#include <string>

namespace platformtest {

/// "symbol 16 MiB past its section" => "symbol16MiBpastitssection"
inline std::string caseName(const char* what) {
    std::string name;
    for (const char* c = what; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

/// Names a parameterized case after its parameter's what, for
/// INSTANTIATE_TEST_SUITE_P.
struct NameByWhat {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.what);
    }
};

} // namespace platformtest

#endif // VOK_TESTS_PLATFORM_CASENAME_H
