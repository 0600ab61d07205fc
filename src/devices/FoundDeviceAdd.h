// Devices found by the device search become device records: one function builds the records of
// a found device (classified by its model text: five stream channels of an encoder, one record
// otherwise) and brings each up the way a device read from the device file is brought up. The
// camera search's batch add of the device page and the main window's start-up search both use it.
#pragma once

#include "app/DevInfoRecord.h"
#include "platform/WinTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The five stream channels of an encoder: the stream text in the name and the stream selector.
struct DvsChannel {
    UINT nText;
    const char* szResolution;
};
constexpr DvsChannel kDvsChannels[5] = {{588, "10"}, {589, "20"}, {590, "30"}, {591, "40"}, {592, "cif"}};

// The records of one found device, not brought up yet: fields from the search record, DevType,
// KmdNvr, names, ports and resolutions by kind. `ptzAddr` is shared by all of them.
std::vector<DevInfoRecord> BuildFoundDeviceRecords(const SearchRecord& found, const std::string& group, int ptzAddr);

// PtzAddr of the next device: the number of device records plus 1, 0 above 255.
int NextFoundPtzAddr();

// What adding found devices did.
struct FoundAddCount {
    int nRecords = 0;        // records appended
    bool bDecoder = false;   // a decoder (of either kind) was among them
};

// Builds the records of a found device (decoders into "Decoder", the others into `group`), brings
// each up (stream objects, command-channel login, time sync for cameras and NVRs), logs it under
// `szCaller`, appends it to g_lstDevInfo under g_csGlobalLists and hands cameras, encoders and NVRs
// to the record strategy page's default scheme.
void AddFoundSearchDevice(const SearchRecord& found, const std::string& group, const char* szCaller, FoundAddCount& count);

// Appends the group "Decoder" when none exists; true when it was added.
bool EnsureDecoderGroup();

// Copies a text of the search record (NUL-ended within `srcSize`) into a record field, cut at a
// character to the field's size in the device file.
void CopyFoundTextN(char* dst, size_t dstRoom, const char* src, size_t srcSize);
template <size_t N, size_t M>
void CopyFoundText(char (&dst)[N], const char (&src)[M]) { CopyFoundTextN(dst, N, src, M); }

class QObject;

// An add of many found devices spread over turns of the event loop, so that the user interface
// keeps answering: `step(i)` runs for i = 0..n-1 in order, a slice of kSlice at a time (the first
// slice at once, each further one in a later turn of `context`'s thread), then `done` once. Each
// step takes the list lock only for itself, so between slices the lists are whole and consistent.
class CFoundAddRun {
public:
    static constexpr size_t kSlice = 16;

    ~CFoundAddRun();
    // False (nothing started) while a run is still going.
    bool Start(QObject* context, size_t n, std::function<void(size_t)> step, std::function<void()> done);
    bool Running() const;
    // Runs what is left at once, then `done` (for an owner that goes away meanwhile).
    void Finish();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
