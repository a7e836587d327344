//===- Commands.cpp - vokctl's commands: one table, parsed before any call ===//

#include "Commands.h"

#include "ModuleCheck.h"
#include "Numbers.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <strings.h>

namespace vokctl {

namespace {

// The rows decide what parseCall accepts and which text runCall prints before its argument list.
// Names must stay unique, because parseCall compares a word with every row and keeps the last
// match. A parsed Call points at its row, so the table must outlive every Call and its rows must
// not move.
const std::vector<CommandInfo> kCommands = {
    {CommandId::Open, "open", "ARG1 ARG2", "vokOpenStorage",
     "the status and whether the slot was set"},
    {CommandId::Create, "create", "ARG1 ARG2", "vokCreateStorage",
     "the status and whether the slot was set"},
    {CommandId::Get, "get", "ARG1 ARG2", "vokGetConfiguration",
     "the status and whether the slot was set"},
    {CommandId::GetEx, "get-ex", "[RECORD OPTIONS] ARG1 ARG2", "vokGetConfigurationEx",
     "the status and whether the slot was set"},
    {CommandId::Get2, "get2", "[RECORD OPTIONS] ARG1 ARG2", "vokGetConfiguration2",
     "the status and whether the slot was set"},
    {CommandId::CreateConfig, "create-config", "VALUE", "vokCreateConfiguration", "the status"},
    {CommandId::Init, "init", "", "vokInitialize", "the status"},
    {CommandId::Finalize, "finalize", "", "vokFinalize", "the status"},
    {CommandId::Check, "check", "NAME|PATH", "VxLoadLibraryFromPath, no stub entry",
     "whether the module loads (else the loader's reason) and which entries it defines itself"},
};

// These are the values getopt_long returns for the long options. They must stay clear of its own
// results: -1 for the end, ':' for a missing value and '?' for an unknown option.
enum RecordOption { kServer = 1, kSize, kMask, kField3, kServerField };

// This table only feeds the help. The parser works from kRecordLongOptions below, so an option has
// to be added or renamed in both, and its switch case in parseRecordOptions with it.
const std::vector<RecordOptionInfo> kRecordOptions = {
    {"server", "NAME", "route to /c/tarva/system/NAME.out (sets mask bit 0x8)"},
    {"size", "N", "the record's size field (default: the whole record)"},
    {"mask", "N", "the mask as given (default: the bits of the fields given)"},
    {"field3", "N", "the field at offset 16 (sets mask bit 0x4)"},
    {"server-field", "I=N", "server field I, 0 to 8 (sets mask bit 0x10 << I)"},
};

// The null third column makes getopt_long return the number in the fourth instead of storing it
// through a pointer. The all-zero row ends the table, which getopt_long scans without being given
// a length.
const option kRecordLongOptions[] = {
    {"server", required_argument, nullptr, kServer},
    {"size", required_argument, nullptr, kSize},
    {"mask", required_argument, nullptr, kMask},
    {"field3", required_argument, nullptr, kField3},
    {"server-field", required_argument, nullptr, kServerField},
    {nullptr, 0, nullptr, 0},
};

// The label passed as what opens the error message, so callers give the name the user knows, such
// as ARG1 or --field3.
int32_t valueOf(const std::string& text, const std::string& what) {
    std::optional<int32_t> value = parseValue(text);
    if (!value)
        throw UsageError(what + " is not a 32-bit number: '" + text + "'");
    return *value;
}

uint32_t unsignedOf(const std::string& text, const std::string& what) {
    std::optional<uint32_t> value = parseUnsigned(text);
    if (!value)
        throw UsageError(what + " is not an unsigned 32-bit number: '" + text + "'");
    return *value;
}

// The width is a minimum: 12 with one digit gives 0xC, and 5 with eight digits gives 0x00000005.
// The buffer holds the prefix, eight digits and the terminator with room to spare.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// A negative number such as -1 is an argument, not an option.
bool looksNegative(const char* word) {
    return word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// Parses the record options at the front of words[1...]; returns the index
// of the first word after them.
std::size_t parseRecordOptions(const std::vector<std::string>& words, RecordSpec& spec) {
    // getopt_long wants a null-terminated array of char pointers. The pointers borrow from words,
    // and the cast is harmless because getopt_long does not write to the strings. words[0], the
    // command name, takes the place of the program name, which getopt_long skips.
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    std::string description;
    // Every entry ends in a comma and a space, so runCall can put the whole text straight in front
    // of the value arguments.
    auto describe = [&](const std::string& text) { description += text + ", "; };
    // optind, opterr and optarg are global to the process, so two parses must not overlap. The
    // reset matters because a script parses one line after another.
    optind = 0; // glibc: start afresh, also after an earlier parse
    opterr = 0;
    for (;;) {
        // Until getopt_long has run once, optind is still 0 although the first word to look at is
        // words[1]. The negative-number test has to come before the call, which would otherwise
        // reject -1 as an unknown short option.
        int next = optind == 0 ? 1 : optind;
        if (next >= argc || looksNegative(argv[next]))
            break;
        int longIndex = -1;
        // The plus sign stops parsing at the first word that is not an option, so the values keep
        // their places. The colon makes a missing value come back as ':' rather than '?'. A value
        // that belongs to an option is consumed here, so the -1 in "--field3 -1" never reaches the
        // negative-number test.
        int c = getopt_long(argc, argv.data(), "+:", kRecordLongOptions, &longIndex);
        if (c == -1)
            break;
        const std::string value = optarg != nullptr ? optarg : "";
        const std::string name =
            longIndex >= 0 ? std::string("--") + kRecordLongOptions[longIndex].name : std::string();
        switch (c) {
        case kServer:
            if (value.empty())
                throw UsageError("--server needs a name");
            // One unit per byte, 0 to 0xFF: a plain char is signed on the host.
            spec.server.emplace();
            // Byte 0xE9 becomes the unit 0x00E9; widened from a signed char it would become
            // 0xFFE9.
            for (unsigned char byte : value)
                spec.server->push_back(static_cast<char16_t>(byte));
            describe("server " + value);
            // The stub adds ".out" to every server name; a name that has it
            // already names NAME.out.out, which is hardly meant.
            if (value.size() > 4 && strcasecmp(value.c_str() + value.size() - 4, ".out") == 0)
                spec.note = "--server " + value +
                            ": the stub adds .out to a server name and loads " +
                            "/c/tarva/system/" + value + ".out; for the file " + value +
                            " write --server " + value.substr(0, value.size() - 4);
            break;
        case kSize:
            spec.size = unsignedOf(value, "--size");
            describe("size " + std::to_string(*spec.size));
            break;
        case kMask:
            spec.mask = unsignedOf(value, "--mask");
            describe("mask " + hex(*spec.mask, 1));
            break;
        case kField3:
            spec.field3 = valueOf(value, "--field3");
            describe("field3 " + value);
            break;
        case kServerField: {
            std::size_t equals = value.find('=');
            // Without an equals sign the index stays empty and the next test rejects the option,
            // so the substr calls further down can rely on a valid position.
            std::optional<uint32_t> index =
                equals == std::string::npos ? std::nullopt : parseUnsigned(value.substr(0, equals));
            // This bound protects the nine-element serverFields array and matches the loop in
            // buildRequest. For "2=7" the index is 2 and the value 7, which later sets mask bit
            // 0x10 << 2, that is 0x40.
            if (!index || *index > 8)
                throw UsageError("--server-field takes I=N with I from 0 to 8: '" + value + "'");
            spec.serverFields[*index] = valueOf(value.substr(equals + 1), "--server-field");
            describe("server field " + std::to_string(*index) + " = " + value.substr(equals + 1));
            break;
        }
        case ':':
            throw UsageError(std::string(argv[optind - 1]) + " needs a value");
        // For an unknown short option optopt holds its letter. For an unknown long one it is 0,
        // and the word just consumed is quoted instead.
        default:
            throw UsageError("'" + words[0] + "' has no option " +
                             (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                          : std::string(argv[optind - 1])));
        }
    }
    spec.description = description;
    // optind is still 0 when the loop ended before any call, as with "get2 -1 5" or no arguments
    // at all; the values then start at 1. After an explicit "--", optind is already past it.
    return optind == 0 ? 1 : static_cast<std::size_t>(optind);
}

// first must not exceed words.size(), since the subtraction is unsigned. For "get-ex --size 16 1
// 2" there are five words and first is 3, which leaves the two expected.
void expectCount(const std::vector<std::string>& words, std::size_t first, std::size_t count,
                 const CommandInfo& info) {
    if (words.size() - first != count)
        throw UsageError(std::string("usage: ") + info.name +
                         (info.arguments[0] != '\0' ? " " : "") + info.arguments);
}

// VOK_E_FAIL is compared before the sign so that it keeps its own wording. Zero and positive
// values both read as success, in line with the result of runCall. The cast prints a negative
// status as its 32-bit pattern, so -1 shows as 0xFFFFFFFF.
std::string statusText(int32_t status) {
    const char* meaning = status == VOK_E_FAIL ? "the module's own failure"
                          : status < 0         ? "failure reported by the server"
                                               : "success";
    return hex(static_cast<uint32_t>(status), 8) + " (" + meaning + ")";
}

} // namespace

const std::vector<CommandInfo>& commandTable() {
    return kCommands;
}

const std::vector<RecordOptionInfo>& recordOptionTable() {
    return kRecordOptions;
}

Call parseCall(const std::vector<std::string>& words) {
    if (words.empty())
        throw UsageError("no command given");
    Call call;
    for (const CommandInfo& info : kCommands)
        if (words[0] == info.name)
            call.command = &info;
    if (call.command == nullptr)
        throw UsageError("unknown command '" + words[0] + "'");
    const CommandInfo& info = *call.command;

    // Index of the first value word; only the two commands with record options move it past 1.
    std::size_t first = 1;
    switch (info.id) {
    case CommandId::GetEx:
    case CommandId::Get2:
        first = parseRecordOptions(words, call.record);
        [[fallthrough]];
    case CommandId::Open:
    case CommandId::Create:
    case CommandId::Get:
        // The count is checked before words[first] and words[first + 1] are read, so neither index
        // can run past the end.
        expectCount(words, first, 2, info);
        call.arg1 = valueOf(words[first], "ARG1");
        call.arg2 = valueOf(words[first + 1], "ARG2");
        break;
    case CommandId::CreateConfig:
        expectCount(words, first, 1, info);
        call.arg1 = valueOf(words[first], "VALUE");
        break;
    case CommandId::Init:
    case CommandId::Finalize:
        expectCount(words, first, 0, info);
        break;
    case CommandId::Check:
        expectCount(words, first, 1, info);
        if (words[first].empty())
            throw UsageError("check needs a module name or path");
        call.module = words[first];
        break;
    }
    // The text is kept as typed, so the report shows a number in the notation the user chose.
    // Record options lie before first and reach the report through record.description instead.
    call.values.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    return call;
}

StorageRequest buildRequest(const RecordSpec& spec, int32_t arg1, int32_t arg2) {
    StorageRequest request;
    // Fields that were not given, and any padding, reach the stub as zero instead of stack
    // contents.
    std::memset(&request, 0, sizeof request);
    request.arg1 = arg1;
    request.arg2 = arg2;
    uint32_t mask = VOK_MASK_ARG1 | VOK_MASK_ARG2;
    if (spec.field3) {
        request.field3 = *spec.field3;
        mask |= VOK_MASK_FIELD3;
    }
    if (spec.server) {
        // The pointer is borrowed from the string in spec, so spec must stay alive and unchanged
        // for as long as the request is used. runCall meets this by building from the Call it
        // holds.
        request.serverName = spec.server->c_str();
        mask |= VOK_MASK_SERVER_NAME;
    }
    // Fields 0 to 8 map to mask bits 0x10 to 0x1000. A field given as 0 still sets its bit,
    // because the test asks whether it was given and not what it holds.
    for (unsigned i = 0; i < 9; ++i)
        if (spec.serverFields[i]) {
            request.serverFields[i] = *spec.serverFields[i];
            mask |= 0x10u << i;
        }
    request.size = spec.size.value_or(static_cast<uint32_t>(sizeof request));
    // A given mask replaces the computed one entirely and is not merged with it. With "--mask 0
    // --field3 5" the record carries 5 in field3 but a mask of 0, which allows records whose mask
    // and fields disagree.
    request.mask = spec.mask.value_or(mask);
    return request;
}

bool runCall(const Call& call, const StubEntries& stub, std::ostream& out) {
    const CommandInfo& info = *call.command;
    std::string arguments;
    for (const std::string& value : call.values)
        arguments += (arguments.empty() ? "" : ", ") + value;
    // The slot starts out null, so a non-null value after the call shows that the entry wrote to
    // it.
    void* slot = nullptr;
    bool hasSlot = true;
    int32_t status = 0;
    switch (info.id) {
    case CommandId::Open:
        status = stub.openStorage(call.arg1, call.arg2, &slot);
        break;
    case CommandId::Create:
        status = stub.createStorage(call.arg1, call.arg2, &slot);
        break;
    case CommandId::Get:
        status = stub.getConfiguration(call.arg1, call.arg2, &slot);
        break;
    case CommandId::GetEx:
    case CommandId::Get2: {
        StorageRequest request = buildRequest(call.record, call.arg1, call.arg2);
        // The options come first, as on the command line: "size 16, mask 0xC, " and "1, 2" join to
        // "size 16, mask 0xC, 1, 2".
        arguments = call.record.description + arguments;
        status = info.id == CommandId::GetEx ? stub.getConfigurationEx(&request, &slot)
                                             : stub.getConfiguration2(&request, &slot);
        break;
    }
    case CommandId::CreateConfig:
        status = stub.createConfiguration(call.arg1);
        hasSlot = false;
        break;
    case CommandId::Init:
        status = stub.initialize();
        hasSlot = false;
        break;
    case CommandId::Finalize:
        status = stub.finalize();
        hasSlot = false;
        break;
    case CommandId::Check:
        // checkModule writes its own report and returns true when the module is in order, hence
        // the negation. The status line below is skipped because no entry point was called.
        return !checkModule(call.module, out);
    }
    // A successful open prints, for example, "vokOpenStorage(1, 2) -> 0x00000000 (success), output
    // slot set". An exception from the stub leaves before this point, so such a call has no report
    // line.
    out << info.calls << "(" << arguments << ") -> " << statusText(status);
    if (hasSlot)
        out << ", output slot " << (slot != nullptr ? "set" : "not set");
    out << "\n";
    return status < 0;
}

} // namespace vokctl
