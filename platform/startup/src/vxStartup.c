/*===- vxStartup.c - Runs constructor and destructor tables --------------===*/

#include <vxStartup.h>

#include <stddef.h>

/* Both entry points share this one walk, which calls entries in order until the null that must end
   a non-null table. */
static void runTable(VOIDFUNCPTR const* table) {
    if (table == NULL)
        return;
    for (; *table != NULL; ++table)
        (*table)();
}

void vxStartupRunConstructors(VOIDFUNCPTR const* table) {
    runTable(table);
}

void vxStartupRunDestructors(VOIDFUNCPTR const* table) {
    runTable(table);
}
