// The cloud service's device answers as the client reads them: the guarded parse, the walk over
// the root, the registration texts inside the devices, and the records a login makes of them.
// Whatever the answer holds, the records stay within their fields and a recorder's channels
// within their bound.
#include "app/DevInfoRecord.h"
#include "cloud/CloudAnswer.h"
#include "cloud/CloudXml.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    TiXmlDocument doc;
    CloudParseXml(text, size, doc);
    CloudAnswer answer;
    if (!ReadCloudAnswer(text, size, answer))
        return 0;
    std::list<DevInfoRecord> records;
    BuildLoginRecords(answer, records);
    if (answer.entries.size() > kCloudMaxAnswerRecords || records.size() > kCloudMaxAnswerRecords)
        __builtin_trap();
    for (const DevInfoRecord& r : records) {
        if (strnlen(r.DevId, sizeof r.DevId) == sizeof r.DevId || strnlen(r.DevName, sizeof r.DevName) == sizeof r.DevName ||
            r.CurNVRChannel < 0 || r.CurNVRChannel > kCloudMaxNvrChannels || !r.DevName[0])
            __builtin_trap();
    }
    for (const CloudDevEntry& e : answer.entries) {
        DevInfoRecord r;
        if (BuildCloudRecord(e, CloudRecordUse::Notify, r) && !r.IPAddr[0] && !e.bRegIp)
            __builtin_trap();
        if (BuildCloudRecord(e, CloudRecordUse::Add, r) && (r.NVRChannels < 0 || r.NVRChannels > kCloudMaxNvrChannels))
            __builtin_trap();
    }
    return 0;
}
