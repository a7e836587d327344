//===- FrameList.cpp - Checking a module's frame list before it is registered //

#include "FrameList.h"

#include <ElfFile.h>

#include <map>
#include <vector>

namespace vxloader {
namespace {

using vxelf::readBe32;
using vxelf::refuse;

// Pointer encodings (DW_EH_PE_*): the low four bits the format, the next
// three how the value applies, the top bit an indirection.
constexpr std::uint8_t kOmit = 0xff;
constexpr std::uint8_t kIndirect = 0x80;
constexpr std::uint8_t kApplication = 0x70;
constexpr std::uint8_t kPcRelative = 0x10;
// An encoding byte combines one format with the bits above: 0x1b is kPcRelative with kSdata4, and
// 0x9b is the same with kIndirect added.
enum Format : std::uint8_t {
    kAbsPtr = 0x00,
    kUleb128 = 0x01,
    kUdata2 = 0x02,
    kUdata4 = 0x03,
    kUdata8 = 0x04,
    kSleb128 = 0x09,
    kSdata2 = 0x0a,
    kSdata4 = 0x0b,
    kSdata8 = 0x0c,
};

// The low four bits can also spell 0x05 to 0x08 and 0x0d to 0x0f, which name no format here and
// are refused.
bool knownFormat(std::uint8_t format) {
    switch (format) {
    case kAbsPtr:
    case kUleb128:
    case kUdata2:
    case kUdata4:
    case kUdata8:
    case kSleb128:
    case kSdata2:
    case kSdata4:
    case kSdata8:
        return true;
    default:
        return false;
    }
}

// An encoding the unwinder reads: absolute or relative to the place, of a
// known format; indirect only where allowed.
bool knownEncoding(std::uint8_t encoding, bool indirect) {
    // Must come first: 0xff also has the indirect bit and all application bits set, so the tests
    // below would refuse it. Callers that need a pointer reject kOmit themselves.
    if (encoding == kOmit)
        return true;
    if ((encoding & kIndirect) != 0 && !indirect)
        return false;
    const std::uint8_t application = encoding & kApplication;
    return (application == 0 || application == kPcRelative) && knownFormat(encoding & 0x0f);
}

// Reads the fields of one record, [at, end) of the list, never past end.
class Fields {
public:
    // Offsets count from the start of the list, not of the record, so at() can be compared with a
    // record's end. at must not exceed end, because bytes() subtracts the two unsigned.
    Fields(const unsigned char* frames, std::uint32_t at, std::uint32_t end)
        : m_frames(frames), m_at(at), m_end(end) {}

    std::uint32_t at() const { return m_at; }
    bool byte(std::uint8_t* value) {
        if (m_at == m_end)
            return false;
        *value = m_frames[m_at++];
        return true;
    }
    // Compares with the bytes left instead of adding count to the position, which could wrap. A
    // failed read does not move the position.
    bool bytes(unsigned count, std::uint64_t* value) {
        if (m_end - m_at < count)
            return false;
        *value = vxelf::readField(m_frames + m_at, count, true);
        m_at += count;
        return true;
    }
    // Unsigned LEB128: seven bits a byte, lowest first, with the top bit set on all but the last.
    // The bytes e5 8e 26 give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
    bool uleb(std::uint64_t* value) {
        *value = 0;
        for (unsigned shift = 0;; shift += 7) {
            std::uint8_t b = 0;
            if (!byte(&b))
                return false;
            // Shifting a 64-bit value by 64 or more is undefined, so bits beyond that are dropped
            // while their bytes are still consumed.
            if (shift < 64)
                *value |= std::uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0)
                return true;
        }
    }
    bool sleb(std::int64_t* value) {
        std::uint64_t bits = 0;
        unsigned shift = 0;
        std::uint8_t b = 0;
        do {
            if (!byte(&b))
                return false;
            if (shift < 64)
                bits |= std::uint64_t{b & 0x7fu} << shift;
            shift += 7;
        } while ((b & 0x80) != 0);
        // Bit 0x40 of the last byte is the sign, copied into all bits above those read. The single
        // byte 7e gives 0x7e with shift 7, and filling from bit 7 up makes it -2.
        if (shift < 64 && (b & 0x40) != 0)
            bits |= ~std::uint64_t{0} << shift;
        *value = static_cast<std::int64_t>(bits);
        return true;
    }
    bool text(std::string* value) {
        value->clear();
        std::uint8_t c = 0;
        while (byte(&c)) {
            if (c == 0)
                return true;
            value->push_back(static_cast<char>(c));
        }
        return false; // no NUL before the record's end
    }
    // A pointer in encoding: *raw as stored (truncated to the target's 32
    // bits, as its unwinder holds it) and *value with a place-relative
    // encoding applied. address is the list's target address.
    bool pointer(std::uint8_t encoding, std::uint32_t address, std::uint32_t* raw,
                 std::uint32_t* value) {
        // Taken before the value is read, since reading moves m_at and a relative value counts
        // from its own first byte. With the list at 0x1000 and the field at 0x20, a stored
        // 0xfffffff0 (-16) becomes 0x1020 - 0x10 = 0x1010.
        const std::uint32_t place = address + m_at;
        std::uint64_t bits = 0;
        std::int64_t signedBits = 0;
        bool ok = false;
        switch (encoding & 0x0f) {
        case kAbsPtr:
        case kUdata4:
        case kSdata4:
            ok = bytes(4, &bits);
            break;
        case kUdata2:
            ok = bytes(2, &bits);
            break;
        case kSdata2:
            ok = bytes(2, &bits);
            // Sign-extended by hand, as bytes() yields an unsigned value: 0xfffe must become
            // 0xfffffffe for a backward distance to work in 32-bit addition.
            bits = static_cast<std::uint64_t>(static_cast<std::int16_t>(bits));
            break;
        case kUdata8:
        case kSdata8:
            ok = bytes(8, &bits);
            break;
        case kUleb128:
            ok = uleb(&bits);
            break;
        case kSleb128:
            ok = sleb(&signedBits);
            bits = static_cast<std::uint64_t>(signedBits);
            break;
        default:
            return false;
        }
        *raw = static_cast<std::uint32_t>(bits);
        *value = (encoding & kApplication) == kPcRelative ? *raw + place : *raw;
        // The outputs are written even when the read failed, so they mean something only if this
        // returns true.
        return ok;
    }

private:
    const unsigned char* m_frames;
    std::uint32_t m_at;
    std::uint32_t m_end;
};

struct Record {
    std::uint32_t offset; // of its length field
    std::uint32_t end;    // one past its last byte
    std::uint32_t id;     // 0 for a CIE, else the distance back to its CIE
};

// What an FDE needs to know from its CIE. The defaults describe a CIE with an empty augmentation
// string: plain 4-byte absolute addresses and no language-specific data.
struct Cie {
    bool augmented = false; // "z": FDEs carry augmentation data
    bool languageData = false;
    std::uint8_t fdeEncoding = kAbsPtr;
    std::uint8_t lsdaEncoding = kOmit;
};

// True when [address, address + size) lies in the module's block. It subtracts rather than adds,
// so nothing wraps at the top of the address space. For a block of 0x100 bytes at 0x1000, address
// 0x10f0 leaves 0x10 bytes, so a size of 0x20 fails; a size of 0 passes even at 0x1100.
bool inBlock(const ModuleExtent& module, std::uint32_t address, std::uint64_t size) {
    return address >= module.address && address - module.address <= module.size &&
           size <= module.size - (address - module.address);
}

// Walks the CIE's header and augmentation data and records in *cie the encodings readFde depends
// on. The call frame instructions that follow are not examined.
bool readCie(const unsigned char* frames, std::uint32_t address, const ModuleExtent& module,
             const Record& record, Cie* cie, std::string* why) {
    const unsigned at = record.offset;
    // Skips the length and id words. checkFrameList has made sure both are there, so the start is
    // never past record.end.
    Fields fields(frames, record.offset + 8, record.end);
    std::uint8_t version = 0;
    std::string augmentation;
    std::uint64_t codeAlign = 0, returnColumn = 0;
    std::int64_t dataAlign = 0;
    if (!fields.byte(&version) || !fields.text(&augmentation))
        return refuse(why, ".eh_frame: the CIE at 0x%x ends inside its header", at);
    if (version != 1 && version != 3)
        return refuse(why, ".eh_frame: the CIE at 0x%x has version %u", at,
                      static_cast<unsigned>(version));
    // Only a string beginning with z is followed by a length for its data; without that length
    // there is no bound to read the data within.
    if (!augmentation.empty() && augmentation[0] != 'z')
        return refuse(why,
                      ".eh_frame: the CIE at 0x%x has the augmentation \"%s\", which the unwinder "
                      "does not read",
                      at, augmentation.c_str());
    std::uint8_t column = 0;
    // The return address column is a single byte in version 1 and a ULEB128 in version 3.
    if (!fields.uleb(&codeAlign) || !fields.sleb(&dataAlign) ||
        !(version == 1 ? fields.byte(&column) : fields.uleb(&returnColumn)))
        return refuse(why, ".eh_frame: the CIE at 0x%x ends inside its header", at);
    if (augmentation.empty())
        return true;
    cie->augmented = true;
    std::uint64_t length = 0;
    // Compared as 64 bits before the cast below, so a huge length cannot be cut down to a small
    // one that passes.
    if (!fields.uleb(&length) || length > record.end - fields.at())
        return refuse(why, ".eh_frame: the augmentation data of the CIE at 0x%x ends beyond it",
                      at);
    const std::uint32_t dataEnd = fields.at() + static_cast<std::uint32_t>(length);
    // A reader of its own, ending with the augmentation data, keeps a field from running on into
    // the instructions after it.
    Fields data(frames, fields.at(), dataEnd);
    // Starts after the z. The letters give the order of the data: for "zPLR" the personality
    // encoding and pointer come first, then the encoding for language-specific data, then the one
    // for FDE addresses.
    for (std::size_t i = 1; i < augmentation.size(); ++i) {
        std::uint8_t encoding = 0;
        switch (augmentation[i]) {
        // S is a flag with no data, so the loop goes on without taking a byte.
        case 'S':
            continue;
        case 'L':
        case 'R':
        case 'P':
            break;
        default:
            return refuse(why,
                          ".eh_frame: the CIE at 0x%x has the augmentation \"%s\", which the "
                          "unwinder does not read",
                          at, augmentation.c_str());
        }
        if (!data.byte(&encoding))
            return refuse(why,
                          ".eh_frame: the augmentation data of the CIE at 0x%x ends before its "
                          "fields",
                          at);
        const bool personality = augmentation[i] == 'P';
        // Only the personality pointer may be indirect. It may not be omitted either, while an
        // omitted L encoding is valid and means the FDEs name no language-specific data.
        if (!knownEncoding(encoding, personality) || (personality && encoding == kOmit))
            return refuse(why,
                          ".eh_frame: the CIE at 0x%x gives the pointer encoding 0x%02x, which "
                          "the unwinder does not read",
                          at, static_cast<unsigned>(encoding));
        if (augmentation[i] == 'L') {
            cie->languageData = true;
            cie->lsdaEncoding = encoding;
        } else if (augmentation[i] == 'R') {
            cie->fdeEncoding = encoding;
        } else {
            std::uint32_t raw = 0, routine = 0;
            if (!data.pointer(encoding, address, &raw, &routine))
                return refuse(why,
                              ".eh_frame: the augmentation data of the CIE at 0x%x ends before "
                              "its fields",
                              at);
            // With an indirect encoding the value is the address of a 4-byte slot holding the
            // routine's address. The unwinder loads from it, so the whole slot must lie in the
            // module.
            if ((encoding & kIndirect) != 0 && !inBlock(module, routine, 4))
                return refuse(why,
                              ".eh_frame: the CIE at 0x%x reads its personality routine from "
                              "0x%08x, outside the module",
                              at, static_cast<unsigned>(routine));
        }
    }
    // An R of 0xff passes knownEncoding, but without an encoding no FDE could state which code it
    // covers.
    if (cie->fdeEncoding == kOmit)
        return refuse(why, ".eh_frame: the CIE at 0x%x gives its FDEs no address encoding", at);
    return true;
}

bool readFde(const unsigned char* frames, std::uint32_t address, const ModuleExtent& module,
             const Record& record, const Cie& cie, std::string* why) {
    const unsigned at = record.offset;
    Fields fields(frames, record.offset + 8, record.end);
    std::uint32_t rawStart = 0, start = 0, rawRange = 0, range = 0;
    // The range is a length, not an address, so only the format bits of the encoding apply: with
    // 0x1b the start is place-relative, and the range is read as plain 0x0b.
    if (!fields.pointer(cie.fdeEncoding, address, &rawStart, &start) ||
        !fields.pointer(cie.fdeEncoding & 0x0f, address, &rawRange, &range))
        return refuse(why, ".eh_frame: the FDE at 0x%x ends inside its header", at);
    // The unwinder skips an FDE whose start, as stored, is 0 in the bits its
    // encoding holds: the code of a function that a link discarded.
    if (rawStart == 0)
        return true;
    // An extent narrowed to the code at the front of the module's block, so an FDE that covers the
    // module's data is refused too.
    const ModuleExtent code{module.address, module.codeSize, module.codeSize};
    if (!inBlock(code, start, range))
        return refuse(why,
                      ".eh_frame: the FDE at 0x%x covers 0x%08x..0x%08x, outside the module's "
                      "code",
                      at, static_cast<unsigned>(start), static_cast<unsigned>(start + range));
    if (!cie.augmented)
        return true;
    std::uint64_t length = 0;
    if (!fields.uleb(&length) || length > record.end - fields.at())
        return refuse(why, ".eh_frame: the augmentation data of the FDE at 0x%x ends beyond it",
                      at);
    if (!cie.languageData || cie.lsdaEncoding == kOmit)
        return true;
    Fields data(frames, fields.at(), fields.at() + static_cast<std::uint32_t>(length));
    std::uint32_t rawData = 0, languageData = 0;
    if (!data.pointer(cie.lsdaEncoding, address, &rawData, &languageData))
        return refuse(why,
                      ".eh_frame: the augmentation data of the FDE at 0x%x ends before its "
                      "fields",
                      at);
    // The stored value is tested, not the computed one: 0 means no language-specific data, but a
    // place-relative 0 would already have become the address of the field itself.
    if (rawData != 0 && !inBlock(module, languageData, 1))
        return refuse(why,
                      ".eh_frame: the FDE at 0x%x names its language-specific data at 0x%08x, "
                      "outside the module",
                      at, static_cast<unsigned>(languageData));
    return true;
}

} // namespace

// Works in three passes: split the list into records, read every CIE, then check every FDE against
// its CIE. Nothing in the list is changed, and an empty list passes.
bool checkFrameList(const unsigned char* frames, std::uint32_t size, std::uint32_t address,
                    const ModuleExtent& module, std::string* why) {
    std::vector<Record> records;
    std::uint32_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            // One to three leftover bytes cannot hold a length word. They are accepted as padding
            // if all are zero.
            for (std::uint32_t k = at; k < size; ++k)
                if (frames[k] != 0)
                    return refuse(why, ".eh_frame: the %u bytes at 0x%x are no whole record",
                                  static_cast<unsigned>(size - at), static_cast<unsigned>(at));
            break;
        }
        const std::uint32_t length = readBe32(frames + at);
        // A zero length is the terminator, so bytes after it are not looked at.
        if (length == 0)
            break; // the list ends here
        if (length == 0xffffffffu)
            return refuse(why, ".eh_frame: the record at 0x%x has a 64-bit length",
                          static_cast<unsigned>(at));
        // At least four bytes remain here, so the subtraction cannot wrap, and passing this test
        // keeps at + 4 + length within size.
        if (length > size - at - 4)
            return refuse(why,
                          ".eh_frame: the record at 0x%x (length 0x%x) ends beyond the section "
                          "(0x%x bytes)",
                          static_cast<unsigned>(at), static_cast<unsigned>(length),
                          static_cast<unsigned>(size));
        if (length < 4)
            return refuse(why, ".eh_frame: the record at 0x%x is too short to say what it is",
                          static_cast<unsigned>(at));
        // The length counts the bytes after its own field: a record at 0 with length 0x10 ends at
        // 0x14, where the next one starts.
        records.push_back(Record{at, at + 4 + length, readBe32(frames + at + 4)});
        at += 4 + length;
    }
    // Keyed by the offset of the CIE's length field, which is where an FDE's back pointer leads.
    // Filled completely before any FDE is checked, so the order of records does not matter.
    std::map<std::uint32_t, Cie> cies;
    for (const Record& record : records) {
        if (record.id != 0)
            continue;
        Cie cie;
        if (!readCie(frames, address, module, record, &cie, why))
            return false;
        cies.emplace(record.offset, cie);
    }
    for (const Record& record : records) {
        if (record.id == 0)
            continue;
        // The id is the distance from itself back to its CIE's start.
        const std::uint32_t idAt = record.offset + 4;
        // An FDE at 0x14 has its id at 0x18, so an id of 0x18 leads to the CIE at 0. An id larger
        // than idAt would wrap below the list's start, and one that leads into the middle of a
        // record or to another FDE finds no entry.
        auto cie = record.id <= idAt ? cies.find(idAt - record.id) : cies.end();
        if (cie == cies.end())
            return refuse(why, ".eh_frame: the FDE at 0x%x names no CIE (CIE pointer 0x%x)",
                          static_cast<unsigned>(record.offset), static_cast<unsigned>(record.id));
        if (!readFde(frames, address, module, record, cie->second, why))
            return false;
    }
    return true;
}

} // namespace vxloader
