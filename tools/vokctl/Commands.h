//===- Commands.h - vokctl's commands: one table, parsed before any call -===//
//
// Every command is a row of one table: its name, its arguments, the entry
// point it calls and what it prints. A command line or a script line is
// first parsed into a Call, which holds everything the call needs, so that
// a whole script is checked before the stub is loaded; running a Call then
// cannot meet a usage error.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_COMMANDS_H
#define VOKCTL_COMMANDS_H

#include "StubBinding.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vokctl {

/// A command line or script line that vokctl cannot run (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CommandId { Open, Create, Get, GetEx, Get2, CreateConfig, Init, Finalize, Check };

struct CommandInfo {
    CommandId id;
    const char* name;
    const char* arguments; ///< as shown in the help
    const char* calls;     ///< the entry point it calls
    const char* prints;    ///< what it prints besides the module's own output
};

/// The commands, in the order the help lists them.
const std::vector<CommandInfo>& commandTable();

/// The options of get-ex and get2 that fill the request record; each row is
/// one option of the help.
struct RecordOptionInfo {
    const char* name;     ///< long option name, without "--"
    const char* argument; ///< its argument as shown in the help
    const char* meaning;
};
const std::vector<RecordOptionInfo>& recordOptionTable();

/// The request record of get-ex and get2, as the options gave it.
struct RecordSpec {
    std::optional<uint32_t> size; ///< sizeof(StorageRequest) when not given
    std::optional<uint32_t> mask; ///< from the fields given when not given
    std::optional<int32_t> field3;
    std::optional<std::u16string> server;
    std::optional<int32_t> serverFields[9];
    std::string description; ///< the options as the report shows them
    std::string note;        ///< a warning about what was given, or empty
};

/// One parsed command, ready to run.
struct Call {
    const CommandInfo* command = nullptr;
    std::vector<std::string> values; ///< the value arguments as typed
    int32_t arg1 = 0;                ///< also create-config's value
    int32_t arg2 = 0;
    RecordSpec record;
    std::string module; ///< check's NAME or PATH
};

/// Parses one command and its arguments; throws UsageError.
Call parseCall(const std::vector<std::string>& words);

/// The record a get-ex or get2 call passes: size, mask, the two values and
/// the fields given; serverName points into spec.
StorageRequest buildRequest(const RecordSpec& spec, int32_t arg1, int32_t arg2);

/// Runs a call through the stub (check loads its module itself) and writes
/// its report line(s) to out. Returns true when the call failed (a negative
/// status, or a check that found a fault). Library exceptions that leave the
/// stub pass through.
bool runCall(const Call& call, const StubEntries& stub, std::ostream& out);

} // namespace vokctl

#endif // VOKCTL_COMMANDS_H
