/*
 * Parses and formats the "HH:MM:SS" times of a scheme's segments, and gives a new scheme all-zero
 * settings.
 */
#include "app/RecSchemeInfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Value-initialising the base zeroes every name, path and number of the settings.
RecSchemeInfo::RecSchemeInfo() : RecSchemeSettings{} {}

// One to two digits at `p`; the number, or -1.
static int ReadPart(const char*& p)
{
    if (!isdigit(static_cast<unsigned char>(*p)))
        return -1;
    int v = *p++ - '0';
    if (isdigit(static_cast<unsigned char>(*p)))
        v = v * 10 + (*p++ - '0');
    return v;
}

TimeOfDay ParseTimeOfDay(const char* text)
{
    TimeOfDay t{0, 0};
    if (!text)
        return t;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Each part takes one or two digits, so "8:5:09" parses to 8*3600 + 5*60 + 9 = 29109, while
    // "123:00:00" fails at its third digit.
    int h = ReadPart(p);
    if (h < 0 || h > 23 || *p++ != ':')
        return t;
    int m = ReadPart(p);
    if (m < 0 || m > 59 || *p++ != ':')
        return t;
    int s = ReadPart(p);
    if (s < 0 || s > 59)
        return t;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p)
        return t;
    t.nSeconds = h * 3600 + m * 60 + s;
    t.bValid = 1;
    return t;
}

void FormatTimeOfDay(const TimeOfDay& t, char (&out)[16])
{
    if (!t.bValid || t.nSeconds < 0 || t.nSeconds >= 86400) {
        out[0] = '\0';
        return;
    }
    snprintf(out, sizeof out, "%02d:%02d:%02d", t.nSeconds / 3600, t.nSeconds / 60 % 60, t.nSeconds % 60);
}
