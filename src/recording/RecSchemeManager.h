// The record engine: one thread that turns the record strategies into recordings. Every 200 ms
// it walks the strategies and their weekly time segments under g_csGlobalLists and, for every
// camera whose segment covers the present moment, makes sure one of the camera's two stream
// objects pulls the wanted stream, chooses the storage path and the day folder, and starts,
// restarts or stops the record file; motion and input alarms start and end alarm recordings the
// same way. Every start and stop is reported to the relay clients, the device trees and the
// record strategy page.
#pragma once

#include "app/DevInfoRecord.h"
#include "recording/RecordWorker.h"
#include "platform/WallClock.h"
#include "platform/WinTypes.h"
#include "recording/RepeatedLog.h"
#include "recording/StorageSpace.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class RecSchemeInfo;
struct RecTime;

// Where a time segment stands at a moment of a day.
enum SegmentState {
    SEG_NOT_TODAY = 0,   // another weekday
    SEG_BEFORE = 1,      // today, not begun
    SEG_COVERS = 2,      // today, covers the moment
    SEG_AFTER = 3,       // today, ended
};
// Bounds are strict, except that 00:00:00 belongs to a segment that starts there and 23:59:59 to
// one that ends there: an every-day segment records through midnight.
SegmentState GetSegmentState(const RecTime& seg, int nDayOfWeek, int nSecondOfDay);

// The key of one channel in the record engine's indexes: its device name and id.
inline std::string RecChannelKey(const char* name, const char* id) { return std::string(name) + '\n' + id; }
inline std::string RecChannelKey(const DevInfoRecord& d) { return RecChannelKey(d.DevName, d.DevId); }

class CRecSchemeManager : public CRecordWorker {
public:
    static constexpr int kPassMs = 200;
    // A pending alarm that has not started a recording this long after the pass that first saw
    // it is dropped.
    static constexpr int kStaleAlarmSecs = 10;
    // A storage path needs this much free space to be recorded into.
    static constexpr uint64_t kMinFreeBytes = 5 * kGiB;
    // A record folder that could not be made is tried again after 5 passes (1 s), the wait
    // doubling with each failure up to 150 passes (30 s); made folders are looked at every 5.
    static constexpr uint64_t kFolderRetryFirstPasses = 5;
    static constexpr uint64_t kFolderRetryMaxPasses = 150;
    static constexpr uint64_t kFolderCheckPasses = 5;

    CRecSchemeManager();
    ~CRecSchemeManager() override;

    // -1 when the thread runs already or cannot be started; else 0.
    int StartRecordThread();
    // Sets the stop flag and waits for the thread to end its pass. After 5 s it logs "Forcing
    // killing record thread." and waits on: no thread is ever killed.
    void StopRecordThread();
    uint32_t Run() override;

    // The main window (WM_REFRESH_DEVICES) and the workstation's MAC text (relay key).
    void SetMainWindow(HWND hWnd) { m_hMainWnd = hWnd; }
    void SetLocalMac(const char* szMac);

    // One pass as the thread makes it (tests call it directly).
    void RunPass();

    // Stops the recordings under a strategy (and, when nTime > 0, under that segment). Called
    // with g_csGlobalLists held.
    int OnStopRecord(RecSchemeInfo* pScheme, const char* szSchemeName, int nTime);
    // State 2: a schedule recording started; 3: the engine stopped a device's recording.
    void ReportRecordState(DevInfoRecord* pDev, int nState);
    // The alarm start of a live record that does not record; always 0.
    int StartAlarmRec(DevInfoRecord* pDev);
    // Ends the alarm recordings of the channel (DevName and DevId); nStartType 1 motion, 2 input.
    int OnStopAlmRecord(const char* szDevName, const char* szDevId, int nStartType);
    // Opens a stream of the device for recording on a free stream object: -1 no record or a NAT
    // device without serial under a server login, 0 nothing opened (no live record, offline,
    // both objects busy, ONVIF address not known yet), 1 or 2 the object tried.
    int AddRecordStream(DevInfoRecord* pDev, int nStreamType, int nPreRecSecs, int bRecAudio);

    static bool IsFolderExist(const char* szPath);
    static bool CreateDirTree(const char* szPath);
    // Replaces how the engine makes its record folders (null: CreateDirTree); set before the
    // thread starts. Tests use it for a disk that is slow to make them.
    void SetFolderMaker(std::function<bool(const char* szPath)> fn) { m_fnMakeFolder = std::move(fn); }

    // Durations of the passes made since the last call, in microseconds (benchmark).
    std::vector<int64_t> TakePassTimes();
    // Number of passes made (tests wait for passes).
    uint64_t PassCount() const { return m_nPasses.load(); }

    // Stream addresses of a record (the table of the record stream opening): address for the
    // puller, or for NAT the stream name; "" when the device has none. False when a text does not
    // fit its field (255 address, 9 stream name).
    static bool BuildRecordAddress(const DevInfoRecord& dev, int nStreamType, std::string& url, std::string& natName);

private:
    struct Covered {
        RecSchemeInfo* scheme;
        const RecTime* seg;
        int nDuration;
    };
    void Pass(const WallTime& now);
    void DeviceStep(RecSchemeInfo* R, const RecTime& S, int D, DevInfoRecord* C, DevInfoRecord* L);
    // The storage path step: false when the device is skipped this pass.
    bool StoragePathStep(RecSchemeInfo* R, DevInfoRecord* L, int D);
    std::string DayFolder(const RecSchemeInfo* R, int c, const std::string& devFolder, const char* type) const;
    // The measure of a storage path taken before this pass; null when it was not measured (the
    // strategy was switched on or changed since).
    const StorageProbe* Probe(const std::string& path) const;
    // Measures the storage paths of the switched-on strategies, without the lock.
    void MeasureStoragePaths();
    // True when the folder was made today and has not gone since; otherwise it is made after
    // this pass, without the lock (a folder that could not be made is tried again after a
    // back-off), and the device waits for it.
    bool FolderReady(const std::string& folder);
    void MakeWantedFolders();
    // Every few passes, without the lock: a folder made today that has gone (deleted by hand, a
    // share away) counts as not made, and a recording in it starts a new file once it is back.
    void CheckMadeFolders();
    void RestartRecordFile(DevInfoRecord* L, int D, int nFileSecs, const std::string& folder, bool bPathChange);
    void ScheduleStart(RecSchemeInfo* R, const RecTime& S, int D, DevInfoRecord* L, const std::string& folder);
    void CompleteStart(RecSchemeInfo* R, const RecTime& S, DevInfoRecord* L, int nStreamType);
    void PrepareAlarmStream(RecSchemeInfo* R, DevInfoRecord* L);
    void AlarmEndTest(RecSchemeInfo* R, DevInfoRecord* L);
    void AgeAlarmFlags(const WallTime& now);
    void StopStreamsOf(DevInfoRecord* L, const char* who, bool bRelease);
    void FetchOnvifInfo();
    std::vector<DevInfoRecord*> LiveRecords(const DevInfoRecord& copy);

    std::atomic<HWND> m_hMainWnd{0};
    char m_szLocalMac[64] = {};
    CRepeatedLog m_log;

    // The pass in progress.
    WallTime m_now{};
    std::unordered_map<std::string, std::vector<DevInfoRecord*>> m_index;   // DevName '\n' DevId
    std::map<std::string, StorageProbe> m_probes;   // measured before the pass
    // Day folders of the day m_nFolderDay: made, or failed (how often in this run of failures,
    // and the pass from which the next try may be made).
    struct FolderState {
        bool bMade = false;
        int nFailures = 0;
        uint64_t nRetryPass = 0;
    };
    std::map<std::string, FolderState> m_folders;
    int64_t m_nFolderDay = -1;
    // Folders that were made today and have gone since; a device recording in one starts a new
    // file there once it is made again (once per run of passes, m_folderRestarted).
    std::set<std::string> m_folderLost;
    std::set<const DevInfoRecord*> m_folderRestarted;
    uint64_t m_nNextFolderCheck = 0;
    // Those a pass is waiting for.
    std::vector<std::string> m_wantFolders;
    std::function<bool(const char*)> m_fnMakeFolder;

    // ONVIF stream addresses asked for after the pass, outside the lock.
    struct OnvifFetch {
        std::string devName, devId, serAddr, user, password;
    };
    std::vector<OnvifFetch> m_onvifFetches;
    std::map<std::string, uint64_t> m_onvifNextTry;   // key -> Clock ms

    // Pending alarm flags: when a pass first saw them (civil seconds), per channel and kind.
    std::map<std::string, int64_t> m_alarmSeen[2];
    // Channels whose running recording an alarm of that kind started.
    std::map<std::string, int> m_alarmRecording;

    std::mutex m_mtxStats;
    std::vector<int64_t> m_passTimes;
    std::atomic<uint64_t> m_nPasses{0};
};

// The pending alarm-record flags of the channel records (DevInfoRecord::nMotionAlarmCode and
// nIoAlarmCode) are written by the user-interface thread and read by the record thread: both go
// through these.
int LoadAlarmFlag(const int& flag);
void StoreAlarmFlag(int& flag, int value);
// Alarm codes 14 (motion), 15 and 16 (input): the flag on every record with the alarming
// record's DevId (every channel of an NVR); other codes change nothing.
void SetAlarmRecordFlags(const DevInfoRecord& alarming, int nAlarmType);
