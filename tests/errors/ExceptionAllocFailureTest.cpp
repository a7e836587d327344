// Composing an exception's message allocates; when that fails, std::bad_alloc
// leaves the raise site instead and nothing is left allocated.
#include "Exception.h"
#include "Memory.h"
#include "StringBase.h"
#include "osdep/OSException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <vector>

using namespace ka::tov;

// Raises the same exception again and again, failing a later allocation each time. If a raise
// allocated twice, k = 1 and 2 would end in std::bad_alloc and k = 3 in the exception itself,
// which ends the loop.
TEST(ExceptionAllocationFailure, FailedMessageRaisesBadAllocInstead) {
    const WideString source(u"abc");
    WideString target(u"x");
    struct Case {
        const char* name;
        std::function<void()> raiseIt;
    };
    const std::vector<Case> cases = {
        {"offset out of range", [&] { target.append(source, 4, 1); }},
        {"access denied", [] { exception::raise(exception::AccessDenied(WideString(u"/c/x"))); }},
        {"posix error",
         [] {
             // Set anew for every attempt, because the work between attempts may change errno.
             errno = 13;
             exception::raise(osdep::PosixError());
         }},
    };
    for (const Case& c : cases) {
        // Each allocation of the raise fails in turn until the raise completes.
        for (std::uint32_t k = 1;; ++k) {
            SCOPED_TRACE(::testing::Message() << c.name << ", allocation #" << k);
            // Bounds the loop: a raise that still meets a failure at k = 8 fails the test.
            ASSERT_LE(k, 8u);
            bool badAlloc = false;
            bool raised = false;
            bool fired = false;
            {
                // Lives in an inner scope so that the checks below, which may allocate themselves,
                // run after it has ended.
                AllocationFailure fail(k, AllocationFailure::kEvery);
                try {
                    c.raiseIt();
                } catch (const std::bad_alloc&) {
                    badAlloc = true;
                } catch (const exception::Exception&) {
                    raised = true;
                }
                fired = fail.fired();
            }
            EXPECT_NE(badAlloc, raised);
            EXPECT_EQ(badAlloc, fired);
            // Offset 4 lies past the three units of the source, so the append must leave the
            // target's single unit alone.
            EXPECT_EQ(target.length(), 1u);
            if (!fired)
                break;
        }
    }
}
