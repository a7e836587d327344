//===- Latin1Locale.h - Switching a test process to a Latin-1 locale -*- C++ -*-===//
//
// The locale comes from the build tree (vok_use_latin1_locale in
// tests/CMakeLists.txt). In it toupper folds the accented letters of
// Latin-1 too: 0xE9 (e acute) becomes 0xC9 (E acute).
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_LATIN1LOCALE_H
#define VOK_TESTS_LATIN1LOCALE_H

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace vok_test {

/// Puts the process back into the "C" locale when the test's scope ends, so
/// that no later test in the same process runs under the Latin-1 one.
struct CLocaleAtScopeEnd {
    CLocaleAtScopeEnd() = default;
    CLocaleAtScopeEnd(const CLocaleAtScopeEnd&) = delete;
    CLocaleAtScopeEnd& operator=(const CLocaleAtScopeEnd&) = delete;
    ~CLocaleAtScopeEnd() { std::setlocale(LC_ALL, "C"); }
};

#ifdef VOK_TEST_LATIN1_LOCALE
inline void switchToLatin1Locale() {
    setenv("LOCPATH", VOK_TEST_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, VOK_TEST_LATIN1_LOCALE), nullptr)
        << VOK_TEST_LATIN1_LOCALE << " in " << VOK_TEST_LOCPATH;
    ASSERT_EQ(std::toupper(0xE9), 0xC9) << "the locale folds accented letters";
}
#endif

} // namespace vok_test

/// Sets the whole process (setlocale(LC_ALL)) to the Latin-1 test locale
/// until the end of the enclosing scope, and checks that toupper then folds
/// e acute; skips the test when the build could not generate the locale.
#ifdef VOK_TEST_LATIN1_LOCALE
#define VOK_USE_LATIN1_LOCALE()                                                                    \
    const ::vok_test::CLocaleAtScopeEnd vokRestoreCLocale;                                         \
    ASSERT_NO_FATAL_FAILURE(::vok_test::switchToLatin1Locale())
#else
#define VOK_USE_LATIN1_LOCALE()                                                                    \
    GTEST_SKIP() << "no Latin-1 locale: the build found no localedef or no de_DE sources "         \
                    "(Debian package locales)"
#endif

#endif // VOK_TESTS_LATIN1LOCALE_H
