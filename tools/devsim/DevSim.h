// The device simulator: any number of devices on loopback, each speaking the QV device protocol
// on its own address and ports, answering the device search, serving live media from a pluggable
// source, files, record searches, replays and downloads, and raising alarms, silence or going
// offline on demand. One network thread drives all devices; every public call is thread-safe.
#pragma once

#include "components/devlink/AlarmInfoRecord.h"
#include "devsim/DevSimDecoder.h"
#include "devsim/DevSimMediaSource.h"
#include "devsim/DevSimOnvif.h"
#include "devsim/DevSimSetup.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Onvif is a third-party camera: ONVIF, WS-Discovery and RTSP only, no QV device protocol.
enum class DevSimKind { Ipc, Nvr, KmdNvr, Dvs, Decoder, MultiDecoder, Onvif };

// What a device's talk packets carry: mu-law silence, a 1 kHz tone, or the client's own talk
// audio sent back.
enum class DevSimTalk { Silence, Tone, Echo };

// How one simulated device is set up. Ports 0 are chosen free at start (read them back with
// GetDevice).
struct DevSimDeviceConfig {
    DevSimKind kind = DevSimKind::Ipc;
    std::string address = "127.0.0.2";
    int cmdPort = 8091;        // device protocol; an NVR also listens on videoPort + 1
    int videoPort = 554;       // RTSP; reported by the search
    bool rtsp = false;         // serve the stream paths over RTSP on videoPort while online
    int rtspMainWidth = 640;   // picture size of the RTSP main streams (sub streams: 320 x 180)
    int rtspMainHeight = 360;
    // The first 16 devices of the process each get their own RTSP picture with model and address
    // written on it (the program sets it; tests share one picture, encoded once).
    bool ownPicture = false;
    int webPort = 80;
    std::string user = "admin";
    std::string password;      // required: empty refuses every login
    int channels = 0;          // NVR channels (default 4 for an NVR)
    std::string serial;        // default from the address
    std::string mac;           // default from the address
    std::string model;         // default from the kind (the search's model table)
    std::string netmask = "255.0.0.0";
    std::string gateway = "127.0.0.1";
    std::string dns1 = "127.0.0.1";
    std::string dns2 = "127.0.0.1";
    std::string filesDir;      // files served by path: filesDir + remote path
    int recordFiles = 45;      // files the record search reports (1021)
    // A record search is answered this long (on the program's clock) after the device turns to
    // it; the device works on one search at a time, in the order asked, as a slow recorder does.
    // 0: at once.
    int searchAnswerMs = 0;
    uint64_t recordFileSize = 200000;
    bool failUploads = false;  // refuse every upload
    bool failUpgrade = false;  // answer 1009 with result 1 after a firmware upload
    bool failTalk = false;     // answer talk and broadcast with status 7
    DevSimTalk talk = DevSimTalk::Silence;
    // ONVIF services on this port (0: a free one; -1: none, except a kind Onvif device, which
    // always has them). Authentication: "any" (WS-Security or HTTP Digest), "http" (HTTP Digest
    // only) or "wsse" (WS-Security only). Without preauth even GetCapabilities needs a login.
    int onvifPort = -1;
    std::string onvifAuth = "any";
    bool onvifPreauth = true;
    // "host:port" the ONVIF answers name in the addresses of the services and pull points, as a
    // camera behind address translation (or one that lies) does; empty: its own address and port.
    std::string onvifServiceHost;
    // Answers (result 0) to these command codes in place of the device's own: a device with odd
    // or hostile texts.
    std::map<uint32_t, std::string> answerTexts;
};

// What a device saw, for tests and the control socket.
struct DevSimDeviceState {
    DevSimDeviceConfig config;
    bool online = true;            // listening
    bool silent = false;           // connected sessions get no answer
    int sessions = 0;              // logged-in command sessions
    int mediaStreams = 0;          // open live media pulls
    int loginsAccepted = 0;
    int loginsRefused = 0;
    std::vector<std::string> ptzReceived;      // raw PTZ payloads, in order
    std::vector<int64_t> ptzReceivedNs;        // when each arrived (steady clock, ns)
    size_t ptzReported = 0;                    // of those, printed by the control command "ptz"
    std::vector<std::string> auxReceived;      // "type|code|value|text"
    // Replays asked for ("file PATH", "time CHANNEL START") and their commands
    // ("CHANNEL|COMMAND|VALUE|TIME"), in order; downloads by time ("CHANNEL|START|END").
    std::vector<std::string> replayRequests;
    std::vector<std::string> replayControls;
    std::vector<std::string> downloadsByTime;
    std::map<std::string, std::string> uploads; // name -> bytes
    std::string configXml;                      // "/mnt/nand/config.xml"
    size_t talkAudioBytes = 0;
    size_t broadcastAudioBytes = 0;
    int talkStarts = 0;                         // talk requests (start and stop) of the client
    int talkStops = 0;
    int iframeRequests = 0;
    int lastIframeStream = -1;                  // stream of the last key-frame request (0 main, 1 sub)
    int64_t clockOffset = 0;                    // seconds the device clock is off
    int timeSyncs = 0;
    std::string channelStates;                  // NVR: '0'/'1' per channel
    std::vector<std::string> rtspPaths;         // served over RTSP while online
    int rtspClients = 0;                        // RTSP connections open now (read by GetDevice)
    // ONVIF: PTZ requests ("move X Y", "zoom Z", "stop pantilt", "stop zoom", "set TOKEN NAME",
    // "goto TOKEN", "remove TOKEN"), presets (token, name), live pull-point subscriptions,
    // requests served and requests refused for their login.
    std::vector<std::string> onvifPtz;
    std::vector<std::pair<std::string, std::string>> onvifPresets;
    int onvifSubscriptions = 0;
    int onvifRequests = 0;
    int onvifAuthRefused = 0;
    // While onvifDrop is set every ONVIF request is lost unanswered, as on a dead link; requests
    // lost so far (one a connection, the client opens one a call).
    bool onvifDrop = false;
    int onvifDropped = 0;
    // Pull requests held now for want of events (read by GetDevice): a client that pulls again
    // has handled every answer before.
    int onvifPullsWaiting = 0;
    // The device's own parameters (configuration commands 1040 and 1041) and its reboots (1007,
    // the control command "reboot").
    DevSimSetupParams setup;
    int reboots = 0;
    // A decoder (kind decoder or mwdecoder): its play lists and what it plays (DevSimDecoder.h).
    DevSimDecoderState decoder;
};

class CDevSim {
public:
    CDevSim();
    ~CDevSim();
    CDevSim(const CDevSim&) = delete;
    CDevSim& operator=(const CDevSim&) = delete;

    // The search responder's UDP port (0: a free one, read back with SearchPort). Call before
    // adding devices; -1 when the port cannot be bound.
    int StartSearchResponder(int port);
    int SearchPort() const;
    // The WS-Discovery responder for the ONVIF devices (0: a free port); -1 when it cannot be bound.
    int StartOnvifDiscovery(int port);
    int OnvifDiscoveryPort() const;
    // WS-Discovery probes received so far: one a search round of a client.
    int OnvifDiscoveryProbes() const;

    // Adds a device and starts it; its index, or -1 when a port cannot be bound.
    int AddDevice(const DevSimDeviceConfig& config);
    int DeviceCount() const;
    DevSimDeviceState GetDevice(int index) const;
    // Sends an alarm (168-byte record; date and time now when zero) to every session of a device.
    bool RaiseAlarm(int index, int alarmType, const std::string& text, int state = 1);
    bool RaiseAlarmRecord(int index, const AlarmInfoRecord& record);
    // Silent: sessions stay open but get no answer; new connections get nothing either.
    bool SetSilent(int index, bool silent);
    // The time the device takes over each record search from now on (searchAnswerMs).
    bool SetSearchAnswerMs(int index, int ms);
    // ONVIF requests are lost (read and never answered, also after the switch goes off); false
    // for a device without ONVIF services.
    bool SetOnvifDrop(int index, bool drop);
    // Offline: listeners and connections closed; back online: listening again.
    bool SetOnline(int index, bool online);
    bool SetPassword(int index, const std::string& password);
    bool SetChannelState(int index, int channel, bool on);   // NVR, 1-based
    // An ONVIF event of device `index` to its subscribers: motion on/off, input `input` high/low.
    bool RaiseOnvifEvent(int index, DevSimOnvifEvent kind, int input, bool on);
    // Replaces the source of live and replayed media (null: the built-in test pattern). The
    // source must outlive the simulator or be replaced first.
    void SetMediaSource(IDevSimMediaSource* source);
    // Frames of a replay (a camera file or an NVR time) before it ends by itself.
    void SetReplayFrames(int frames);
    // Reboot: the device answers nothing for `offlineMs` (default: the reboot time), then is back.
    bool Reboot(int index, int offlineMs = -1);
    // The time a reboot keeps a device away (default 3000 ms; 1007 and "reboot" use it).
    void SetRebootMs(int ms);
    // How long one second of a play list's PlayTime lasts on the decoders (default 1000 ms).
    void SetDecoderSecondMs(int ms);
    // Called on the simulator's thread when a device is about to move to a new address (before
    // it listens there): the host can put the address on an interface (`devsim --own-addresses`).
    void SetMoveHook(std::function<void(const std::string& oldAddress, const std::string& address,
                                        const std::string& netmask)> hook);
    // Runs fn on the simulator's thread with the device (for tests that look deeper).
    void WithDevice(int index, const std::function<void(DevSimDeviceState&)>& fn);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Text of a kind ("ipc", "nvr", "kmdnvr", "dvs", "decoder", "mwdecoder", "onvif"); false when unknown.
bool ParseDevSimKind(const std::string& text, DevSimKind& kind);
