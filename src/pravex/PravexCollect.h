// What Pravex makes of the devices it finds: device records and restore entries in the global
// lists of the configuration store, and the default device file the store's writer needs.
#pragma once

struct SearchRecord;

// 1 when a record of g_lstDevInfo has exactly this DevName.
int DevNameExists(const char* name);

// Adds the device records of one search result to g_lstDevInfo (five stream records for an
// encoder, one record otherwise; names already present are skipped) and, for an NVR or a camera,
// its restore entry while fewer than nine exist (one entry per device).
void CollectSearchRecord(const SearchRecord& result);

// Writes the default "Config/DevInfo.xml" (a 2,048-byte buffer) when the file is missing. False
// when it was missing and could not be written.
bool WriteDefaultDevInfo();

