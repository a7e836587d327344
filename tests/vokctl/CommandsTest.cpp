//===- CommandsTest.cpp - vokctl's command lines, parsed -------------------===//

#include "Commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vokctl::Call;
using vokctl::parseCall;

struct ServerNameCase {
    std::string typed;
    std::u16string name;
};

// A byte of the command line is one unit of the name, 0 to 0xFF: byte 0xE9
// is U+00E9, whether the host's char is signed or not.
TEST(RecordOptions, ServerNameBytesWidenAsLatin1) {
    const ServerNameCase cases[] = {
        {"alpha", u"alpha"},
        {"\xe9", u"\u00e9"},
        {"caf\xe9", u"caf\u00e9"},
        {"\x80\xff", u"\u0080\u00ff"},
    };
    for (const ServerNameCase& c : cases) {
        for (const char* command : {"get-ex", "get2"}) {
            Call call = parseCall({command, "--server", c.typed, "1", "2"});
            ASSERT_TRUE(call.record.server.has_value()) << command;
            EXPECT_EQ(*call.record.server, c.name) << command << " " << c.typed;
        }
    }
}

} // namespace
