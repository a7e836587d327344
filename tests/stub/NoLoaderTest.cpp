//===- NoLoaderTest.cpp - Library exceptions leave the entry points -------===//
//
// This program does not link the host loader, so "VxLoadLibraryFromPath" is
// missing from the system symbol table and loading a server module raises.

#include "Globals.h"
#include "Runtime.h"
#include "osdep/OSException.h"
#include "osdep/OsMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(WithoutLoader, PosixErrorLeavesTheEntryPointWithEveryLockGivenBack) {
    const char kMessage[] = "SharedLibrary::load got error loading library loader symbol";
    void* slot = nullptr;
    for (auto call : {vokGetConfiguration, vokOpenStorage}) {
        try {
            call(1, 1, &slot);
            ADD_FAILURE() << "no exception left the entry point";
        } catch (const ka::tov::osdep::PosixError& e) {
            EXPECT_STREQ(e.what(), kMessage);
            EXPECT_EQ(e.getErrorCode(), 0);
        }
        EXPECT_EQ(m_Guard.getOsMutex().getCount(), 0) << "the guard was given back";
    }
    // The runtime stays and the failed construction registered nothing. The
    // registry lock is free: another task gets it (a bounded wait detects a
    // lock left taken).
    ASSERT_NE(g_Runtime.load(), nullptr);
    std::promise<std::size_t> size;
    std::future<std::size_t> answered = size.get_future();
    std::thread([&size] { size.set_value(g_Runtime.load()->registrySize()); }).detach();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answered.get(), 0u);
}

} // namespace
