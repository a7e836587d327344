/*===- vokTraceFlags.c - Trace flags from the environment ----------------===*/

#include <vokTraceFlags.h>

#include <stdlib.h>

/* Turns the text of VOK_TRACE_FLAGS into a 32-bit number: vokGetTraceFlags fetches it, parseFlags
   picks the base and adds up the digits, and digitValue answers -1 for a character that is no
   digit of that base. */
static int digitValue(char c, unsigned base) {
    unsigned value;
    if (c >= '0' && c <= '9')
        value = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = (unsigned)(c - 'A' + 10);
    else
        return -1;
    return value < base ? (int)value : -1;
}

/* Parses the whole text as one number; 0 for anything else. */
static unsigned int parseFlags(const char* text) {
    unsigned base = 10;
    unsigned long long value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    /* Also catches a bare 0x, whose prefix is already skipped here. */
    if (*text == '\0')
        return 0;
    for (; *text != '\0'; ++text) {
        int digit = digitValue(*text, base);
        if (digit < 0)
            return 0;
        value = value * base + (unsigned)digit;
        /* Tested after each digit, so value is below 2^36 here and cannot wrap. */
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return (unsigned int)value;
}

unsigned int vokGetTraceFlags(void) {
    const char* text = getenv("VOK_TRACE_FLAGS");
    return text == NULL ? 0 : parseFlags(text);
}
