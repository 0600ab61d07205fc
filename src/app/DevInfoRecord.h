// The device record: one camera, video server, decoder, recorder or recorder channel, with its
// stored settings and the run-time state every subsystem keeps per device. Records are plain data,
// zero-filled and copied whole; copies share the stream objects and drivers and own nothing.
#pragma once

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>

class CRtspEvents;
class CDevLinkEvents;
class CDevLinkCtrl;

// One device found by the device search control, exchanged as a 4,124-byte block. Texts are
// NUL-ended; the bytes between the used fields belong to the search control.
struct SearchRecord {
    char szSerialNo[32];     // serial number: DevSN of an added device
    char szModel[128];       // model text: classifies the device
    int nOnvifRow;           // 1 in rows of ONVIF finds; not read
    char szUserName[40];     // LoginName
    char szPassword[72];     // LoginPsw
    char szStatus[2288];     // Status (runs to its NUL)
    int nAuth;               // Auth
    int nVideoPort;          // VideoPort
    int nReserved;
    int nCmdPort;            // PtzPort; for an NVR also CfgPort
    int nWebPort;            // WebPort
    char szMACAddr[256];     // MACAddr
    int nDHCP;               // EnableDHCP
    char szIPAddr[256];      // IPAddr, DevId and the DevName of most kinds
    char szNetMask[256];
    char szGateWay[256];
    char szDNS1[256];
    char szDNS2[256];
};
static_assert(sizeof(SearchRecord) == 4124);
static_assert(offsetof(SearchRecord, szModel) == 32);
static_assert(offsetof(SearchRecord, nOnvifRow) == 160);
static_assert(offsetof(SearchRecord, szUserName) == 164);
static_assert(offsetof(SearchRecord, szPassword) == 204);
static_assert(offsetof(SearchRecord, szStatus) == 276);
static_assert(offsetof(SearchRecord, nAuth) == 2564);
static_assert(offsetof(SearchRecord, nVideoPort) == 2568);
static_assert(offsetof(SearchRecord, nCmdPort) == 2576);
static_assert(offsetof(SearchRecord, nWebPort) == 2580);
static_assert(offsetof(SearchRecord, szMACAddr) == 2584);
static_assert(offsetof(SearchRecord, nDHCP) == 2840);
static_assert(offsetof(SearchRecord, szIPAddr) == 2844);
static_assert(offsetof(SearchRecord, szNetMask) == 3100);
static_assert(offsetof(SearchRecord, szGateWay) == 3356);
static_assert(offsetof(SearchRecord, szDNS1) == 3612);
static_assert(offsetof(SearchRecord, szDNS2) == 3868);

// One stream of an ONVIF device: its address and the picture width and height.
struct OnvifStreamEntry {
    char szUri[83];
    char cPad;
    int32_t nWidth;
    int32_t nHeight;
};
static_assert(sizeof(OnvifStreamEntry) == 92);

constexpr int kOnvifStreamSlots = 18;

// The ONVIF device information, 3,220 bytes as the ONVIF library fills it. The library keeps its
// own data (PTZ service, profile token) in the bytes the program does not read.
struct OnvifInfo {
    unsigned char abLibData1[520];
    char szEventAddr[260];   // event service address
    int32_t bEvents;         // non-zero: the device offers events
    unsigned char abLibData2[772];
    int32_t nStreamCount;    // stream entries; entry 0 main, 1 sub
    OnvifStreamEntry astStream[kOnvifStreamSlots];
    unsigned char abLibData3[4];
};
static_assert(sizeof(OnvifInfo) == 3220);
static_assert(offsetof(OnvifInfo, szEventAddr) == 520);
static_assert(offsetof(OnvifInfo, bEvents) == 780);
static_assert(offsetof(OnvifInfo, nStreamCount) == 1556);
static_assert(offsetof(OnvifInfo, astStream) == 1560);

// A local date and time with a validity status. All zero it is the epoch and valid, which is
// what a zero-filled record needs.
struct LocalDateTime {
    int64_t tTime;  // seconds since 1970-01-01 00:00:00 of the local wall clock
    int nStatus;    // 0 valid, 1 invalid
    bool IsValid() const { return nStatus == 0; }
};

// The alarm linkage of one alarm type (entry k of AlarmLink is alarm type k).
struct AlarmLinkageEntry {
    int AlarmType;
    int OnOff;             // 1 linkage on
    int CauseType;         // 0 none, 1 flash the tree node, 2 sound, 3 both
    int AlarmTime;         // alarm duration in seconds
    char VoiceFilePath[Utf8Room(1024)];
};

constexpr int kAlarmLinkCount = 9;

// Texts stored in the device file are declared char[Utf8Room(n)]: n is the field's byte size in
// the file, and the array holds the UTF-8 form of any text that fits there.
struct DevInfoRecord {
    int bRecording;
    int bWatching;
    int bAlarmFlash;
    char DevSN[Utf8Room(32)];
    char DevId[Utf8Room(256)];
    char DevName[Utf8Room(256)];
    char GroupName[Utf8Room(256)];
    char MACAddr[Utf8Room(256)];
    char IPAddr[Utf8Room(256)];
    char NetMask[Utf8Room(256)];
    char GateWay[Utf8Room(256)];
    char DNS1[Utf8Room(256)];
    char DNS2[Utf8Room(256)];
    char Resolution[Utf8Room(40)];
    char DefRes[Utf8Room(20)];
    char ProtocolType[Utf8Room(20)];
    char LoginName[Utf8Room(40)];
    char LoginPsw[Utf8Room(40)];
    char Status[Utf8Room(8)];
    char szRecordPath[2048];
    char szSchemeName[Utf8Room(260)];
    char DevDomainName[Utf8Room(256)];
    char p2pSvrList[Utf8Room(1024)];
    char p2pSvr[Utf8Room(512)];
    int nFlashCount;
    int nFlashPhase;
    int VisitMod;          // 0 RTSP, 1 KMD, 2 NAT, 3 P2P
    int nTime;
    int DevType;           // 0 DVS, 1 IPC, 2 decoder, 4 NVR/DVR, 5 multi-channel decoder
    int EnableDHCP;
    int VideoPort;
    int Auth;
    int RtpOverRtsp;       // 0 UDP, 1 TCP
    int PtzPort;
    int CfgPort;
    int PtzAddr;
    int WebPort;
    int Online;            // 1 online, 0 offline, -1 unreachable through the cloud or ONVIF error
    int nRecStreamType;
    int nWatchStreamType;
    int nRecAudio;
    int CurStoragePath;
    int nMotionAlarmCode;
    int nIoAlarmCode;
    int nBroadcastStatus;
    int NVRChannels;
    int CurNVRChannel;
    int nPltDev;
    int KmdNvr;
    int UseP2P;
    int lDevLinkId;
    int lStreamId1;
    int lStreamId2;
    int nSearchIndex;
    int lLoginStreamId;
    SearchRecord SearchInfo;
    int OnvifDev;
    int lOnvifSubscription;
    char OnvifSerAddr[Utf8Room(256)];
    int nOnvifInfoTries;
    ::OnvifInfo OnvifInfo;
    char szNvrChannelState[128];
    LocalDateTime LastAlarmTime;
    CRtspEvents* pRtspEvent1;
    CDevLinkCtrl* DevLinkCtrl;
    CDevLinkEvents* pDevLinkEvents;
    CRtspEvents* pRtspEvent2;
    AlarmLinkageEntry AlarmLink[kAlarmLinkCount];
    int nAutoPan;
    char PopupResolution[20];

    // Every field zero: texts empty, pointers null, LastAlarmTime the valid date 0.
    DevInfoRecord();
};

// Whether a window showing `shown` shows the channel a talk answer for `talker` is about. An NVR's
// channel is named by its NVR's address and its own name, any other device by its name; the fields
// are compared one by one, so no two devices can share a channel however their texts join.
bool IsSameTalkChannel(const DevInfoRecord& shown, const DevInfoRecord& talker);

struct DevGroupInfoRecord {
    char GroupName[Utf8Room(256)];
    int nType;  // 1 the default group
};
