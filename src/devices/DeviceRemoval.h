// The one road that takes device records out of the running system: the device page's delete and
// modify, the device panel's delete-all and the main window's run-time removal all use it, each
// with its own options. Per record, in order: the TV wall forgets it (camera, bound decoder), its
// views stop, its recording streams stop, its maintenance row, command-channel login and e-map
// point go, the relay clients are told; the record is erased under g_csGlobalLists, and its
// stream objects leave the puller and are released once no view draws them.
#pragma once

#include "app/DevInfoRecord.h"

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

class CRtspEvents;

struct DeviceRemovalOptions {
    // The log lines of the stop steps begin with it ("CSettingDevInfoDlg::OnBnClickedBtnDevDel()").
    const char* szCaller = "";
    // The views' stop redraws the tree icons (1) or leaves that to the caller (0).
    int nStopViewsFlag = 0;
    // Tell the relay clients of each record at once; false: collected in the result.
    bool bRelayReportNow = true;
    // No relay report at all (the modify rebuilds the device and reports that).
    bool bRelayReport = true;
    // End the record's ONVIF alarm subscription and tell the prober.
    bool bOnvif = false;
    // Remove the login-only P2P stream (the modify keeps it for the rebuilt record).
    bool bLoginStream = true;
    // Walk again after every removed record; else only after a DVS or NVR record (an IPC has one).
    bool bRepeatAll = false;
    // Drop the record schemes' entries of each removed DevId.
    bool bDropSchemeEntries = false;
    // Called for each matching record before anything of it stops (the modify notes its windows).
    std::function<void(const DevInfoRecord&)> fnBeforeStop;
};

struct DeviceRemovalResult {
    int nRemoved = 0;
    bool bNvrRemoved = false;
    // Relay reports not sent yet: (key, channel) of every removed record that is not an NVR's.
    std::vector<std::pair<std::string, int>> lstReports;
    // Scheme entries were dropped (the scheme file has been saved).
    int nSchemeEntriesDropped = 0;
    bool bSchemeSaveFailed = false;
    // The record that followed the last removed one (DevId, DevName); empty at the list's end.
    std::string strNextDevId, strNextDevName;
    bool bHasNext = false;
};

// Removes the records `match` accepts, walking g_lstDevInfo from its start for the first match
// each time, under g_csGlobalLists.
DeviceRemovalResult RemoveDeviceRecords(const std::function<bool(const DevInfoRecord&)>& match,
                                        const DeviceRemovalOptions& opt);

// The stop steps of one record (views, recording streams, maintenance row, logout, e-map point,
// relay report); the record stays in the list.
void StopDeviceRecord(DevInfoRecord& rec, const DeviceRemovalOptions& opt, DeviceRemovalResult& res);
// The recording-streams stop alone: a recording stream object stops its record file, and its pull when no window
// draws it.
void StopRecordingStreams(DevInfoRecord& rec, const char* szCaller);

// Sends the relay reports a removal collected: one device-list notice when an NVR went, one state
// report per other record.
void SendRelayReports(const DeviceRemovalResult& res);

// The relay key of an own channel: "%s:%s" of the workstation's MAC and the record's address.
std::string RecordRelayKey(const DevInfoRecord& rec);
// A DVS channel's number is the last character of its name (0 when no digit); others 0.
int RecordRelayChannel(const DevInfoRecord& rec);

// Record schemes: drop the entries of a DevId / rename the IPC entries of a DevId to its new
// name / move the entries of one DevId to another. Each returns the entries changed and saves the
// scheme file when there were any (false in *pSaveFailed when the save failed).
int DropSchemeEntries(const char* szDevId, bool* pSaveFailed = nullptr);
// The entries of all the given devices, with one save of the scheme file.
int DropSchemeEntries(const std::vector<std::string>& devIds, bool* pSaveFailed = nullptr);
int RenameSchemeEntries(const DevInfoRecord& rec, bool* pSaveFailed = nullptr);
int MoveSchemeEntries(const char* szOldDevId, const char* szNewDevId, bool* pSaveFailed = nullptr);

// The stream objects of a record that leaves the list: unadvised from the puller at once, then
// released in the event loop a few at a time (each release waits for its poll thread). The
// record's pointers are cleared.
void RetireStreamObjects(DevInfoRecord& rec);
// Releases every retired object now (before the puller goes, at close, and in tests).
void FlushRetiredStreamObjects();
size_t RetiredStreamObjectCount();
