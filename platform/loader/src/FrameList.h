//===- FrameList.h - Checking a module's frame list before it is registered ===//
//
// A module's .eh_frame is a list of records that the C++ runtime's unwinder
// reads whenever an exception is raised anywhere in the process, once the
// loader has registered it: a record that runs past its section or points
// the unwinder at memory that is not the module's crashes a throw far from
// the module. So the placed and relocated list is walked first, as the
// unwinder walks it, and registered only when every record holds:
//
//   - each record (CIE or FDE) ends inside the section; a 64-bit length is
//     refused; the list ends at the section's end (where the loader puts the
//     zero word that ends it) or at a zero length inside it; bytes after the
//     last record that are not a whole record are zero;
//   - a CIE is of version 1 or 3, its augmentation is "" or "z" followed by
//     L, P, R and S only, and it gives pointer encodings the unwinder reads
//     (absolute or relative to the place, of 2, 4 or 8 bytes or LEB128,
//     indirect for the personality routine only); its fields end inside it;
//   - an FDE names a CIE of the list; unless its start is 0 (the unwinder
//     skips such a record: a function a partial link discarded), the code
//     it covers lies in the module's code, and its language-specific data
//     (when not 0) in the module's block; an indirect personality pointer's
//     cell lies in the block too. The personality routine itself belongs to
//     the runtime, outside the module, as do the call frame instructions,
//     which the unwinder reads only while unwinding through the module.
//
// The bytes are the target's (big-endian), read on a host of either order.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_FRAMELIST_H
#define VX_LOADER_FRAMELIST_H

#include <cstdint>
#include <string>

namespace vxloader {

/// The module's block, as target addresses: [address, address + size), of
/// which the code is [address, address + codeSize).
struct ModuleExtent {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t codeSize = 0;
};

/// Checks the frame list frames[0, size), which lies at target address
/// address in module. True when the unwinder may be given it; otherwise
/// false with the reason in *why, for example
///
///   a CIE whose length runs past     => ".eh_frame: the record at 0x0 (length 0x7ffffff0)
///                                        ends beyond the section (0x40 bytes)"
///   an FDE covering another module   => ".eh_frame: the FDE at 0x18 covers
///                                        0x30000000..0x30000010, outside the module's code"
bool checkFrameList(const unsigned char* frames, std::uint32_t size, std::uint32_t address,
                    const ModuleExtent& module, std::string* why);

} // namespace vxloader

#endif // VX_LOADER_FRAMELIST_H
