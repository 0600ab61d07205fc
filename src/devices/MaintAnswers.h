// The maintenance page's reading of two device answers: the file system version (code 1012) and
// the storage devices (code 1014), both RESPONSE_PARAM elements. A device's text reaches the
// parser only through the guarded road (platform/XmlGuard.h).
#pragma once

#include <string>
#include <vector>

enum class MaintAnswerKind {
    Unreadable,   // no root element: not XML, or refused by the guard
    Response,     // a RESPONSE_PARAM root
    OtherRoot,    // another root element, which the page leaves alone
};

// One storage device of a storage answer; a missing attribute is empty.
struct MaintStorageEntry {
    std::string mounted, total, used, free, percent;
};

// Longest attribute text the page takes over (longer ones are cut on a character).
constexpr size_t kMaintAnswerTextMax = 255;
// Storage devices the page shows: SD card 1, SD card 2, USB, by position.
constexpr size_t kMaintStorageGroups = 3;

// The version answer: `version` is the FileSystemVersion attribute of a RESPONSE_PARAM root.
// `why` receives the reason of an unreadable answer.
MaintAnswerKind ReadMaintVersionAnswer(const char* text, std::string& version, const char** why = nullptr);
// The storage answer: the first three child elements of a RESPONSE_PARAM root, in order.
MaintAnswerKind ReadMaintStorageAnswer(const char* text, std::vector<MaintStorageEntry>& entries,
                                       const char** why = nullptr);
