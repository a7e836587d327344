// A host program using the installed platform libraries: loads the stub
// module through the loader and finds an entry in the system symbol table.
#include <symLib.h>
#include <sysSymTbl.h>
#include <vxLoader.h>
#include <vxWorks.h>

#include <cstdio>

int main() {
    if (VxLoadLibraryFromPath("/c/tarva/system/vokstub.out", 0) == 0) {
        std::puts("stub not loaded");
        return 1;
    }
    char* value = nullptr;
    SYM_TYPE type = 0;
    bool found =
        symFindByName(sysSymTbl, const_cast<char*>("vokGetConfiguration"), &value, &type) == OK;
    std::printf("vokGetConfiguration %s\n", found ? "found" : "not found");
    return found ? 0 : 1;
}
