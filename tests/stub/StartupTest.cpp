//===- StartupTest.cpp - Start-up tables and the module directory ---------===//

#include "Globals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Startup, LoadingFillsModuleDirectoryAndGuard) {
    EXPECT_EQ(std::u16string(g_ModuleDir), u"/c/tarva/system");
    EXPECT_EQ(std::char_traits<char16_t>::length(g_ModuleDir), 15u);
    EXPECT_EQ(LinuxMainVar, 0);
    m_Guard.lock();
    EXPECT_TRUE(m_Guard.isLockedByCaller());
    m_Guard.unlock();
}

TEST(Startup, TablesRunGuardFirstThenDirectory) {
    ASSERT_NE(_ctors[0], nullptr);
    ASSERT_NE(_ctors[1], nullptr);
    EXPECT_EQ(_ctors[2], nullptr);
    ASSERT_NE(_dtors[0], nullptr);
    EXPECT_EQ(_dtors[1], nullptr);

    // The second entry is the directory's: with the directory cleared it fills it again.
    g_ModuleDir[0] = 0;
    LinuxMainVar = -1;
    _ctors[1]();
    EXPECT_EQ(std::u16string(g_ModuleDir), u"/c/tarva/system");
    EXPECT_EQ(LinuxMainVar, 0);

    // The destructor table destroys the guard and the first constructor makes it again.
    _dtors[0]();
    _ctors[0]();
    m_Guard.lock();
    EXPECT_TRUE(m_Guard.isLockedByCaller());
    m_Guard.unlock();
}

TEST(Startup, UnitFunctionsActOnlyAtDefaultPriority) {
    g_ModuleDir[0] = 0;
    LinuxMainVar = -1;
    staticInitStubUnit(1, 100);
    staticInitStubUnit(0, 0xFFFF);
    EXPECT_EQ(g_ModuleDir[0], 0);
    EXPECT_EQ(LinuxMainVar, -1);
    staticInitStubUnit(1, 0xFFFF);
    EXPECT_EQ(std::u16string(g_ModuleDir), u"/c/tarva/system");
    EXPECT_EQ(LinuxMainVar, 0);

    // A destroy request at another priority leaves the guard working.
    staticInitGuardUnit(0, 7);
    m_Guard.lock();
    EXPECT_TRUE(m_Guard.isLockedByCaller());
    m_Guard.unlock();
}

TEST(Startup, InitModuleDirectoryKeepsAFilledDirectory) {
    g_ModuleDir[0] = u'/';
    g_ModuleDir[1] = u'x';
    g_ModuleDir[2] = 0;
    EXPECT_EQ(initModuleDirectory(), 0);
    EXPECT_EQ(std::u16string(g_ModuleDir), u"/x");
}

} // namespace
