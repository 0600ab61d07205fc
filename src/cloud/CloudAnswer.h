// Reading the cloud service's device answers (the login's account list, a device's information,
// a notification's device) into device records. The walk over an answer is shared; each caller
// applies its own rules to the devices it yields. Nothing here touches the global lists, so the
// reading runs on a worker thread and the user-interface thread only adds the records.
#pragma once

#include "app/DevInfoRecord.h"

#include <list>
#include <string>
#include <vector>

// The error code with which the service refuses a device's or an account's user and password.
constexpr int kCloudErrWrongLogin = -8378952;
// More channels than this are not a recorder's: the count is taken as 0.
constexpr int kCloudMaxNvrChannels = 256;
// The most device records one answer makes (devices and recorder channels together): an answer
// listing more devices is read up to that many, the rest are left out with a log line.
constexpr size_t kCloudMaxAnswerRecords = 1000;

// One device of an answer (an `ls` element) as read, with the answer's texts noted before it.
struct CloudDevEntry {
    std::string strDevId, strDevSn, strDevName, strDevIp, strLoginUser, strLoginPass, strChannelState;
    int nDevType = 0;  // the service's type code (100, 200, 300, 400)
    int nWebPort = 0, nPtzPort = 0, nVideoPort = 0, nOnline = 0, nChannelCount = 0;
    // The `devreginfo` text's `network` block: which values it holds, and their values.
    bool bRegIp = false, bRegWeb = false, bRegPtz = false, bRegVideo = false, bRegPh = false;
    std::string strRegIp;
    int nRegWeb = 0, nRegPtz = 0, nRegVideo = 0, nRegPh = 0;
    // The answer's `ip` and `relaysvrlist` noted so far; its `p2pserver` noted so far with and
    // without the `p2pserver` elements inside earlier `ls` elements and this one.
    std::string strIp, strRelaySvrList, strP2pServer, strRootP2pServer;
};

struct CloudAnswer {
    // The last `err` read (0 without one); when not 0 the walk stopped right after it.
    int nErr = 0;
    // The devices before that point, in document order, at most kCloudMaxAnswerRecords.
    std::vector<CloudDevEntry> entries;
    // Devices of the answer beyond that bound, not read.
    size_t nLeftOut = 0;
};

// Walks the root's element children in order (err, msg, ip, p2pserver, relaysvrlist, ls),
// stopping after a non-zero `err`. False when the text does not parse or has no root element.
bool ReadCloudAnswer(const char* text, size_t len, CloudAnswer& out);

// The record's DevType of a service type code: 100 camera (1), 200 and 400 recorder (4), 300
// encoder (0); any other 0.
int CloudDevType(int nCode);
// A device password as the records keep it: its digest when the sibling product is installed.
std::string CloudDevPassword(const std::string& text);
// True when the entry has a device id and its texts that name or reach the device fit their
// record fields (a cut id, address or login would name another device); otherwise the reason
// goes to the log. Without bAnswerLogin the answer's login and password are not looked at (the
// record takes others).
bool CloudEntryFits(const CloudDevEntry& e, const char* szCaller, bool bAnswerLogin = true);

// Ports and transport of a device reached at its own address: a recorder's command port comes
// from its video port (the one below carries video), and it streams over RTSP's TCP.
void SetCloudDevicePorts(DevInfoRecord& r);

// Who makes a record of an answer's device; each applies the service's rules for its answer.
enum class CloudRecordUse {
    Login,    // the account's device list of a cloud login
    Notify,   // a device a notification added to the account
    Add,      // the device page's add (its login, password, group and domain are the form's)
};
// The record of one device of an answer: false, with nothing made, for a device without address
// or one whose texts do not fit their fields (the log says which).
bool BuildCloudRecord(const CloudDevEntry& e, CloudRecordUse use, DevInfoRecord& r);
// Channel `i` (from 0) of a recorder's record: named "Channel-<i + 1>", online by the digit of
// `states` at `i` (0 beyond its end and for anything else).
DevInfoRecord CloudChannelRecord(const DevInfoRecord& nvr, const std::string& states, int i);

// The account's device list of a cloud login: one record per device, a recorder followed by one
// record per channel; devices without address or with a serial already listed are left out, and
// so is every device once kCloudMaxAnswerRecords records are made.
void BuildLoginRecords(const CloudAnswer& answer, std::list<DevInfoRecord>& out);
