//===- ModuleFile.h - What a module file's ELF headers say -----------------===//
//
// vokctl reads a module's ELF headers itself, through the platform's ELF
// reader (ElfFile.h), so that it can say why a file for another processor
// does not load, which entries a module exports under a C++ name, and which
// libraries it needs. Both classes and both byte orders are read, whatever
// the host's.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_MODULE_FILE_H
#define VOKCTL_MODULE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vokctl {

/// The three properties a loader needs to match: class, byte order, machine.
struct ElfKind {
    unsigned bits = 0;      ///< 32 or 64
    bool bigEndian = false; ///< byte order
    unsigned machine = 0;   ///< e_machine
    bool operator==(const ElfKind& other) const {
        return bits == other.bits && bigEndian == other.bigEndian && machine == other.machine;
    }
    bool operator!=(const ElfKind& other) const { return !(*this == other); }
};

/// The kind of module this vokctl (and the stub it loads) can load.
ElfKind hostElfKind();

/// "ELF32 big-endian PowerPC", "ELF64 little-endian x86-64", ...
std::string describe(const ElfKind& kind);

struct ModuleFile {
    ElfKind kind;
    /// defined dynamic symbols (functions and data); for a relocatable object,
    /// the global and weak ones of .symtab that are not hidden
    std::vector<std::string> exported;
    std::vector<std::string> local;    ///< defined symbols of .symtab not exported
    std::vector<std::string> needed;   ///< DT_NEEDED
    std::vector<std::string> runPaths; ///< DT_RUNPATH and DT_RPATH, as written
};

/// Reads the file's ELF header and, when full is set, its symbol tables and
/// dynamic section. False with problem set when the file cannot be read or
/// is not an ELF file ("is not an ELF file", or the errno text).
bool readModuleFile(const std::string& hostPath, bool full, ModuleFile& file, std::string& problem);

} // namespace vokctl

#endif // VOKCTL_MODULE_FILE_H
