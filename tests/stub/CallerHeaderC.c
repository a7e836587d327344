/* The caller's header compiled as C: the record has the layout C++ sees. */
#include "vok.h"

#include <stddef.h>

size_t vokTestRecordSizeFromC(void) {
    return sizeof(StorageRequest);
}

size_t vokTestServerNameOffsetFromC(void) {
    return offsetof(StorageRequest, serverName);
}

/* Every entry point is declared for C callers. */
void* vokTestEntryFromC(int which) {
    switch (which) {
    case 0:
        return (void*)&vokOpenStorage;
    case 1:
        return (void*)&vokCreateStorage;
    case 2:
        return (void*)&vokGetConfiguration;
    case 3:
        return (void*)&vokGetConfigurationEx;
    case 4:
        return (void*)&vokGetConfiguration2;
    case 5:
        return (void*)&vokCreateConfiguration;
    case 6:
        return (void*)&vokInitialize;
    default:
        return (void*)&vokFinalize;
    }
}
