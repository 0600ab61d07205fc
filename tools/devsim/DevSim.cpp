/*
 * Simulates a set of network video devices (IP cameras, recorders, encoders, decoders and ONVIF
 * cameras) that all run on one event loop. Each public CDevSim method enters the loop through
 * Invoke and works on Impl, which owns every SimDevice. A device listens on its ports, and each
 * accepted SimConn sends HELLO, requires LOGIN, then serves commands, live media, talk, replay,
 * uploads and downloads, with loop timers pacing the output. A UDP responder answers device
 * searches and applies network changes or factory resets signed with a per-device search nonce.
 * Counters and logged requests in each DevSimDeviceState let a test read back what the devices
 * received.
 */
#include "devsim/DevSim.h"
#include "devsim/DevSimOnvif.h"
#include "devsim/DevSimReplayPicture.h"
#include "devsim/DevSimRtsp.h"

#include "app/Base64Codec.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMicSource.h"
#include "components/devlink/DevProtocol.h"
#include "components/devlink/FrameConn.h"
#include "components/devlink/NetLoop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvdp;

namespace {

// The code field carried by every PTZ_ANSWER frame, whatever the PTZ request was; only the answer
// text varies.
constexpr uint32_t kPtzAnswerCode = 1;

// Talk packets: 20 ms of 8 kHz mu-law each.
constexpr int kTalkPacketMs = 20;
// 20 ms at 8000 samples per second is 160 samples, and mu-law stores one byte per sample, so one
// packet is 160 bytes.
constexpr size_t kTalkPacketBytes = 160;
// The most packets SendDueTalk sends in one call after a stall: 25 packets of 20 ms make half a
// second of audio.
constexpr uint64_t kMaxTalkBurst = 25;
// Peak of the linear tone sample before mu-law encoding, well inside the 16-bit range of ±32767.
constexpr double kToneAmplitude = 8000.0;

// Monotonic milliseconds, used to pace talk audio so that a change of the wall clock cannot speed
// up or stall the stream.
uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Base64(const unsigned char* p, int n)
{
    // The buffer is one byte longer than the encoded length, then shrunk to the character count
    // that Encode returns, so the result holds only the Base64 text.
    std::string out(static_cast<size_t>(CBase64Codec::EncodedLength(n)) + 1, '\0');
    int len = CBase64Codec::Encode(p, out.data(), n);
    out.resize(static_cast<size_t>(len));
    return out;
}

// Deterministic bytes of a record file, so a download can be checked.
std::string SyntheticFile(const std::string& name, uint64_t size)
{
    std::string s;
    s.reserve(static_cast<size_t>(size));
    // The name is hashed with FNV-1a into the generator's start value. The same name always gives
    // the same bytes and different names give different ones, which is what lets a download be
    // checked.
    uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    for (uint64_t i = 0; i < size; ++i) {
        // A linear congruential step. Each byte is taken from the top eight bits, because the low
        // bits of this kind of generator repeat with short periods.
        h = h * 1103515245u + 12345u;
        s.push_back(static_cast<char>(h >> 24));
    }
    return s;
}

// Opens a non-blocking IPv4 listening socket and returns its fd, or -1. Port 0 lets the kernel
// choose, and boundPort, when given, receives the port actually bound.
int ListenTcp(const std::string& address, int port, int* boundPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Only a dotted IPv4 literal is accepted; a host name makes the call fail.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a reboot, port move or network move bind the same port again while old connections on
    // it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 512) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    // Reads the port back, which is the only way to learn the kernel's choice when port 0 was
    // asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (boundPort)
        *boundPort = ntohs(sa.sin_port);
    return fd;
}

// A record file the record search (1021) reports: "/mnt/sd/record/ch1_%04d.mp4".
bool IsListedRecordFile(const DevSimDeviceConfig& c, const std::string& path)
{
    // 19 is the length of the prefix "/mnt/sd/record/ch1_". The number after it must lie in
    // 0..recordFiles-1. For example, with recordFiles 30, "ch1_0012.mp4" parses as 12 and is
    // listed, while "ch1_0030.mp4" is not.
    int n = -1;
    return path.compare(0, 19, "/mnt/sd/record/ch1_") == 0 &&
           std::sscanf(path.c_str(), "/mnt/sd/record/ch1_%d.mp4", &n) == 1 && n >= 0 && n < c.recordFiles;
}

// Returns the double-quoted value of the first occurrence of name that is followed by optional
// blanks, '=', optional blanks and a quote. For example, with name "Page", the text `Page = "3"`
// gives "3". Occurrences that do not fit this shape are skipped and the search goes on; if none
// fits, the result is an empty string.
std::string XmlAttr(const std::string& text, const std::string& name)
{
    size_t p = text.find(name);
    while (p != std::string::npos) {
        size_t q = p + name.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t'))
            ++q;
        if (q < text.size() && text[q] == '=') {
            ++q;
            while (q < text.size() && (text[q] == ' ' || text[q] == '\t'))
                ++q;
            if (q < text.size() && text[q] == '"') {
                size_t e = text.find('"', q + 1);
                if (e != std::string::npos)
                    return text.substr(q + 1, e - q - 1);
            }
        }
        // Searches again from one character past the occurrence just rejected.
        p = text.find(name, p + 1);
    }
    return std::string();
}

// Model string that AddDevice fills in when the configuration leaves the model empty; some kinds
// share the model constants of the protocol header.
const char* DefaultModel(DevSimKind k)
{
    switch (k) {
    case DevSimKind::Ipc: return "QV-IPC";
    case DevSimKind::Nvr: return kModelNvr;
    case DevSimKind::KmdNvr: return "QV-NVR-8";
    case DevSimKind::Dvs: return kModelEncoder;
    case DevSimKind::Decoder: return kModelDecoder;
    case DevSimKind::MultiDecoder: return kModelMultiDecoder;
    case DevSimKind::Onvif: return "ONVIF-CAM";
    }
    // Reached only for a value outside the enumerators.
    return "QV-IPC";
}

// Device type number sent in LOGIN_ANSWER and in the 1012 version text. Cameras and ONVIF cameras
// share 1, both recorder kinds share 4, and the encoder is 0.
uint32_t DevTypeOf(DevSimKind k)
{
    switch (k) {
    case DevSimKind::Dvs: return 0;
    case DevSimKind::Ipc:
    case DevSimKind::Onvif: return 1;
    case DevSimKind::Decoder: return 2;
    case DevSimKind::Nvr:
    case DevSimKind::KmdNvr: return 4;
    case DevSimKind::MultiDecoder: return 5;
    }
    return 1;
}

bool IsNvr(DevSimKind k) { return k == DevSimKind::Nvr || k == DevSimKind::KmdNvr; }

// The stream named by a live media path: "mpeg4", "mpeg4cif", "mpeg4-3", "mpeg4cif-3",
// "h264cif", "h264-10".
bool ParseStreamPath(std::string path, DevSimKind kind, int channels, int& channel, int& stream)
{
    // Leading slashes are dropped and the defaults are channel 1, stream 1. For example,
    // "mpeg4cif-3" leaves rest "cif-3", giving channel 3 and stream 0; "h264-20" gives channel 2,
    // stream 1; "h264cif" gives stream 0 on channel 5 for a DVS and on channel 1 for any other
    // kind.
    while (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    channel = 1;
    stream = 1;
    std::string res;
    if (path.compare(0, 5, "mpeg4") == 0) {
        std::string rest = path.substr(5);
        size_t dash = rest.rfind('-');
        if (dash != std::string::npos) {
            std::string num = rest.substr(dash + 1);
            // The channel must be one to four digits, which keeps stoi well inside int and rejects
            // "mpeg4-" and "mpeg4-x".
            if (num.empty() || num.size() > 4 || num.find_first_not_of("0123456789") != std::string::npos)
                return false;
            channel = std::stoi(num);
            res = rest.substr(0, dash);
        } else {
            // Without a dash the whole remainder is the resolution, for example "" for "mpeg4" or
            // "cif" for "mpeg4cif".
            res = rest;
        }
    } else if (path == "h264cif") {
        res = "cif";
        channel = kind == DevSimKind::Dvs ? 5 : 1;
    } else if (path.compare(0, 5, "h264-") == 0) {
        res = path.substr(5);
        // Only "10", "20", "30" and "40" are accepted, each naming channels 1 to 4.
        if (res.size() == 2 && res[1] == '0' && res[0] >= '1' && res[0] <= '4')
            channel = res[0] - '0';
        else
            return false;
        // Cleared so that the check below picks the main stream.
        res.clear();
    } else {
        return false;
    }
    // Only a "cif" remainder selects stream 0; any other remainder, including an empty one,
    // selects stream 1.
    stream = res == "cif" ? 0 : 1;
    // A recorder accepts its configured channel count, a DVS five channels and every other kind
    // channel 1. For example, "mpeg4-2" on a camera fails here.
    int max = IsNvr(kind) ? channels : (kind == DevSimKind::Dvs ? 5 : 1);
    return channel >= 1 && channel <= max;
}

// Every path a device's RTSP server offers: exactly the live paths the device accepts.
std::vector<std::string> RtspPaths(DevSimKind kind, int channels)
{
    // Builds every candidate name and keeps only those that ParseStreamPath accepts, so the RTSP
    // server offers exactly what MEDIA_OPEN takes. For a camera with one channel this gives
    // /mpeg4, /mpeg4cif, /h264cif, /h264-10, /mpeg4-1 and /mpeg4cif-1.
    std::vector<std::string> names{"mpeg4", "mpeg4cif", "h264cif"};
    for (int c = 1; c <= 4; ++c)
        names.push_back("h264-" + std::to_string(c) + "0");
    for (int c = 1; c <= channels; ++c) {
        names.push_back("mpeg4-" + std::to_string(c));
        names.push_back("mpeg4cif-" + std::to_string(c));
    }
    std::vector<std::string> paths;
    for (const auto& n : names) {
        int channel = 0, stream = 0;
        if (ParseStreamPath(n, kind, channels, channel, stream))
            paths.push_back("/" + n);
    }
    return paths;
}

} // namespace

// Exact, case-sensitive match against the table; kind is left untouched when nothing matches.
bool ParseDevSimKind(const std::string& t, DevSimKind& kind)
{
    static const std::pair<const char*, DevSimKind> table[] = {
        {"ipc", DevSimKind::Ipc}, {"nvr", DevSimKind::Nvr}, {"kmdnvr", DevSimKind::KmdNvr},
        {"dvs", DevSimKind::Dvs}, {"decoder", DevSimKind::Decoder}, {"mwdecoder", DevSimKind::MultiDecoder},
        {"onvif", DevSimKind::Onvif}};
    for (auto& [name, k] : table) {
        if (t == name) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Declared ahead because SimConn keeps a pointer to its device.
struct SimDevice;

// One accepted connection of a device: a command session or a live media pull.
struct SimConn : std::enable_shared_from_this<SimConn> {
    // Back-pointers that the connection does not own; the simulator and the device are set at
    // accept time and kept for the connection's life.
    CDevSim::Impl* sim = nullptr;
    SimDevice* dev = nullptr;
    // Set to null by Close; many paths test it to learn whether the connection is still open
    // before they send or re-arm a timer.
    std::shared_ptr<CFrameConn> conn;
    // Fresh random bytes for each connection, sent in HELLO and mixed into the login digest the
    // client must return.
    unsigned char nonce[kNonceSize]{};
    // Set only when HELLO actually went out; a silent device accepts the connection without
    // greeting it.
    bool helloSent = false;
    // Until this is set, OnFrame accepts nothing but LOGIN and closes on any other frame.
    bool loggedIn = false;
    // live media
    bool media = false;
    // The device, channel and stream this pull reads, as set by MEDIA_OPEN.
    DevSimStreamKey key;
    // Advances on each media tick that found room in the send queue, even when the source had no
    // frame for it.
    uint64_t frameIndex = 0;
    // Asks the source for a key frame. It is cleared once a key frame has been sent and set again
    // by IFRAME requests.
    bool wantKey = true;
    // Timer ids use 0 for "none armed"; StopTimers and the stop paths depend on this when deciding
    // whether to cancel.
    uint64_t mediaTimer = 0;
    // talk
    bool talking = false;
    uint64_t talkTimer = 0;
    // Sequence number of each talk packet; it wraps after 65535.
    uint16_t talkSeq = 0;
    uint64_t talkStartMs = 0;    // steady clock when the talk started
    uint64_t talkPackets = 0;    // packets sent since (silence and tone)
    // Sample counter; its value mod 8 picks the place in the 1 kHz cycle. It carries over between
    // packets so the tone has no phase jumps.
    uint32_t tonePhase = 0;
    std::string echo;            // client audio not yet sent back (less than one packet)
    // replay
    uint64_t replayTimer = 0;
    // Frames still to send; when it reaches 0, the next tick sends the end state instead of a
    // frame.
    int replayLeft = 0;
    // True for replay by time. It picks the end code and adds 2 to the frame kind byte.
    bool replayNvr = false;
    // Time of day in milliseconds where the replay starts; each frame's time is added to it.
    double replayBaseMs = 0;
    DevSimStreamKey replayKey;
    uint64_t replayIndex = 0;
    // While set, the replay timer keeps ticking but sends nothing and neither the index nor the
    // count moves.
    bool replayPaused = false;
    // Without a media source of the test's: the replay's own pictures, with the file's name or
    // the channel, and the time of each picture ("YYYY-MM-DD " of the day replayed by time).
    std::unique_ptr<CDevSimReplayPicture> replayPicture;
    std::string replayTitle;
    std::string replayDay;
    // upload
    bool uploading = false;
    // Kind 1 draws a 1009 aux answer once the upload completes; any other kind replaces the
    // device's config XML.
    uint32_t upKind = 0;
    // Total size announced by FILE_PUT; data past it is refused.
    uint64_t upSize = 0;
    std::string upName;
    std::string upData;
    uint32_t upSeq = 0;
    // downloads served (file and by time)
    struct Serve {
        bool on = false;
        uint32_t seq = 0;
        std::string data;
        size_t pos = 0;
    };
    // Kept apart so that a file download and a download by time can run at once on one connection.
    Serve file, byTime;

    void Send(std::string f);
    void SendTalkPacket(const unsigned char* ulaw, size_t n);
    void SendDueTalk();
    void SendReplayFrame();
    void OnFrame(const FrameHeader& h, const std::string& p);
    void Command(const FrameHeader& h, Reader& r);
    void PumpServe(Serve& s);
    void StopTimers();
    void Close();
};

struct SimDevice {
    // The state a test reads back; GetDevice returns a copy of it.
    DevSimDeviceState st;
    // The command port and, for a recorder, the port above the video port, both registered with
    // the loop.
    std::vector<int> listenFds;
    CDevSimRtsp rtsp;
    // Holds the owning references to the connections; SimConn::Close removes its own entry.
    std::set<std::shared_ptr<SimConn>> conns;
    // Sent in every search reply. SET_NETWORK and FACTORY_RESET digests must be built from it, and
    // it is replaced after each accepted request.
    unsigned char searchNonce[kNonceSize]{};
    std::unique_ptr<CDevSimOnvif> onvif;   // ONVIF services, when the device has them
    std::unique_ptr<CDevSimDecoder> decoder;   // a decoder's play lists (DevSimDecoder.cpp)
    int order = 0;                          // place among the process's devices, for its test picture
    uint64_t searchesBusyUntil = 0;         // loop clock: the last record search taken is answered then
};

struct CDevSim::Impl {
    // All simulator state is touched only on this loop's thread; public methods reach it through
    // Invoke.
    CNetLoop loop;
    CDevSimPatternSource pattern;
    // Never null, since SetMediaSource falls back to the pattern. Replay draws its own pictures
    // only while this points at the pattern.
    IDevSimMediaSource* source = &pattern;
    // Frames a replay sends before it ends; also the basis of the VideoSeconds value in the replay
    // parameters.
    int replayFrames = 50;
    // Stays -1 until StartSearchResponder binds the UDP socket.
    int searchFd = -1;
    int searchPort = 0;
    std::vector<std::unique_ptr<SimDevice>> devices;
    std::unique_ptr<CDevSimOnvifDiscovery> onvifDiscovery;
    // Reboots and port changes are applied a moment after their answer has gone out.
    int rebootMs = 3000;
    // Length of a decoder's second in milliseconds, passed to every decoder.
    int decoderSecondMs = 1000;
    // Set by the destructor so that pending reboot and port-move timers do nothing.
    bool stopping = false;
    void Reboot(SimDevice& dev, int offlineMs);
    void MovePorts(SimDevice& dev, int cmdPort, int videoPort, int webPort);
    // Called with the old address, the new address and the netmask just before a device moves to
    // another address.
    std::function<void(const std::string&, const std::string&, const std::string&)> moveHook;

    bool Listen(SimDevice& dev);
    // A network change: the device's listeners move to the new address.
    void Move(SimDevice& dev, const std::string& address, const std::string& netmask);
    void Unlisten(SimDevice& dev);
    bool StartRtsp(SimDevice& dev);
    void Accept(SimDevice& dev, int lfd);
    void CloseAll(SimDevice& dev);
    void Broadcast(SimDevice& dev, const std::string& frame, bool sessionsOnly = true);
    void OnSearch();
    std::string FileContent(SimDevice& dev, const std::string& path, bool& found);
    bool HasRecordFile(SimDevice& dev, const std::string& path);
    std::string AuxAnswer(SimDevice& dev, uint32_t code, const std::string& text, int32_t& result);
};

// ---- connection ------------------------------------------------------------------------------

void SimConn::Send(std::string f)
{
    // A silent device drops every outgoing frame, and so does a connection that Close has already
    // released.
    if (conn && !dev->st.silent)
        conn->Send(std::move(f));
}

void SimConn::SendTalkPacket(const unsigned char* ulaw, size_t n)
{
    // Each packet takes the next sequence number, so echoed, silent and tone packets form one
    // numbered stream.
    Send(Writer(TALK_AUDIO).Str(MakePacket(talkSeq, 1, talkSeq, ulaw, n)).Finish());
    ++talkSeq;
}

// Silence or a 1 kHz tone: as many 20 ms packets as the time since the talk started asks for.
void SimConn::SendDueTalk()
{
    // due counts packets owed since the start, plus one so the first goes out at once. For
    // example, 130 ms after the start due is 7, and with 3 sent, four go out now. After a stall of
    // 2000 ms due is 101; with 10 sent, the count jumps to 76 and only 25 are sent.
    const uint64_t due = (SteadyMs() - talkStartMs) / kTalkPacketMs + 1;
    if (due > talkPackets + kMaxTalkBurst)
        talkPackets = due - kMaxTalkBurst;   // after a long stall the stream goes on from now
    while (talkPackets < due) {
        unsigned char ulaw[kTalkPacketBytes];
        for (unsigned char& b : ulaw) {
            // A tone device sends the 1 kHz sine at amplitude 8000; every other non-echo device
            // sends mu-law silence bytes.
            if (dev->st.config.talk == DevSimTalk::Tone) {
                // 1 kHz at 8 kHz: eight samples a cycle.
                const double v = kToneAmplitude * std::sin(2.0 * M_PI * (tonePhase++ % 8) / 8.0);
                b = CDevLinkMicSource::LinearToMuLaw(static_cast<int16_t>(std::lround(v)));
            } else {
                b = 0xFF;   // mu-law silence
            }
        }
        SendTalkPacket(ulaw, sizeof ulaw);
        ++talkPackets;
    }
}

void SimConn::SendReplayFrame()
{
    DevSimFrame f;
    if (replayPicture) {
        // The picture's time follows from its index and the frame rate alone, so a slow or late
        // timer does not change the displayed clock.
        const double ms = static_cast<double>(replayIndex) * 1000.0 / CDevSimReplayPicture::kFrameRate;
        // Seconds of the day, wrapped at 86400. For example, a base of 34200000 ms with 2000 ms of
        // frames gives second 34202, shown as "09:30:02".
        const int64_t second = static_cast<int64_t>((replayBaseMs + ms) / 1000.0) % 86400;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                      static_cast<int>(second % 60));
        bool key = false;
        // The first picture of a replay is asked for as a key frame.
        f.data = replayPicture->Next(replayTitle, replayDay + clock, replayIndex, replayIndex == 0, key);
        f.key = key;
        f.timeMs = ms;
    } else if (!sim->source->NextFrame(replayKey, replayIndex, replayIndex == 0, f)) {
        return;
    }
    // Kind byte: 2 for replay by time, plus 1 when the frame's kind is 1. For example, an NVR
    // replay frame of kind 1 gives 3.
    uint8_t kind = static_cast<uint8_t>((replayNvr ? 2 : 0) + (f.kind == 1 ? 1 : 0));
    // Position as milliseconds of the day: the replay's base plus the frame's own time.
    double pos = replayBaseMs + f.timeMs;
    Send(Writer(REPLAY_DATA).U32(f.key ? 1 : 0).F64(pos)
             .Str(MakePacket(static_cast<uint16_t>(replayIndex), kind, static_cast<uint32_t>(replayIndex), f.data.data(), f.data.size()))
             .Finish());
}

void SimConn::StopTimers()
{
    // Each armed timer is cancelled and its id set to 0, so a later call cancels nothing twice.
    for (uint64_t* t : {&mediaTimer, &talkTimer, &replayTimer}) {
        if (*t)
            sim->loop.CancelTimer(*t);
        *t = 0;
    }
}

void SimConn::Close()
{
    // Timers stop first so that no tick runs against a connection that is being released.
    StopTimers();
    if (conn) {
        conn->Close();
        conn.reset();
    }
    // A media pull already left the session count when MEDIA_OPEN succeeded, so only a logged-in
    // command session lowers sessions here.
    if (loggedIn && !media)
        --dev->st.sessions;
    if (media)
        --dev->st.mediaStreams;
    // Cleared so that a second Close, for example from onClosed after a LOGOUT, changes no counter
    // again.
    loggedIn = false;
    media = false;
    // A strong reference keeps this object alive while its own entry is erased from the set that
    // owns it.
    auto self = shared_from_this();
    dev->conns.erase(self);
}

void SimConn::PumpServe(Serve& s)
{
    // Sends chunks while the send queue is below the low mark; the onDrained callback calls this
    // again to go on. After the last chunk, the next pass sends FILE_END with result 0.
    while (s.on && conn && conn->Pending() < CFrameConn::kLowMark) {
        if (s.pos >= s.data.size()) {
            Send(Writer(FILE_END, 0, s.seq).I32(0).Finish());
            // Resetting the Serve clears on, so later drains send nothing for this download.
            s = Serve();
            return;
        }
        size_t n = std::min<size_t>(kFileChunk, s.data.size() - s.pos);
        Send(Writer(FILE_DATA, 0, s.seq).U64(s.pos).Blob(s.data.data() + s.pos, n).Finish());
        s.pos += n;
    }
}

void SimConn::OnFrame(const FrameHeader& h, const std::string& p)
{
    // A silent device ignores every incoming frame, logged in or not.
    if (dev->st.silent)
        return;
    Reader r(p.data(), p.size());
    if (!loggedIn) {
        if (h.type != LOGIN)
            return Close();
        std::string user = r.Str(256);
        char digest[kDigestSize];
        r.Raw(digest, sizeof digest);
        // Any bytes after the user name and the fixed-size digest close the connection.
        if (!r.AtEnd())
            return Close();
        // An empty password refuses every login. Otherwise the user must match, and the digest
        // must equal the one made from the password, this connection's nonce and the user.
        bool ok = !dev->st.config.password.empty() && user == dev->st.config.user &&
                  DigestEqual(std::string_view(digest, kDigestSize), LoginDigest(dev->st.config.password, nonce, user));
        if (ok) {
            ++dev->st.loginsAccepted;
            ++dev->st.sessions;
            loggedIn = true;
        } else {
            ++dev->st.loginsRefused;
        }
        // The answer carries the result, the device type and the channel count, and goes out
        // whether the login succeeded or failed.
        Send(Writer(LOGIN_ANSWER, 0, h.seq).I32(ok ? kLoginOk : kLoginRefused).U32(DevTypeOf(dev->st.config.kind))
                 .U32(static_cast<uint32_t>(dev->st.config.channels)).Finish());
        if (!ok) {
            // The close is posted to the loop so the refusal is queued before the connection goes.
            auto self = shared_from_this();
            sim->loop.Post([self] { self->Close(); });
            return;
        }
        if (!conn)
            return;   // the send found the connection closed
        // Recorder sessions also get the channel count and the string of per-channel states right
        // after login.
        if (IsNvr(dev->st.config.kind)) {
            Send(Writer(STATUS).I32(DEVLINK_STATUS_NVR_CHANNELS).Str(std::to_string(dev->st.config.channels)).Finish());
            Send(Writer(STATUS).I32(DEVLINK_STATUS_NVR_STATES).Str(dev->st.channelStates).Finish());
        }
        return;
    }
    Command(h, r);
}

void SimConn::Command(const FrameHeader& h, Reader& r)
{
    DevSimDeviceState& st = dev->st;
    // The strong reference keeps the connection alive through a Close inside the switch and is the
    // source of the weak pointers the timers hold.
    auto self = shared_from_this();
    switch (h.type) {
    case HEARTBEAT:
        Send(Writer(HEARTBEAT, 0, h.seq).Finish());
        return;
    case LOGOUT:
        return Close();
    case TIME_SYNC: {
        // t is the client's time in seconds and diff its allowed error. For example, with now 1000
        // and offset 0, t 1010 and diff 5 differ by 10, so the offset becomes 10; with diff 20 it
        // would stay 0.
        int64_t t = r.I64();
        int32_t diff = r.I32();
        if (!r.AtEnd())
            return Close();
        ++st.timeSyncs;
        int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        int64_t devTime = now + st.clockOffset;
        if (std::llabs(devTime - t) > diff)
            st.clockOffset = t - now;
        return;
    }
    case AUX: {
        std::string type = r.Str(256);
        uint32_t code = r.U32();
        int32_t value = r.I32();
        std::string text = r.Str();
        if (!r.AtEnd())
            return Close();
        // Logged as "type|code|value|text" before any answer, so unanswered codes are logged as
        // well.
        st.auxReceived.push_back(type + "|" + std::to_string(code) + "|" + std::to_string(value) + "|" + text);
        int32_t result = 0;
        // AuxAnswer can act on the device (factory settings, reboot, port move) besides building
        // the answer text and result.
        std::string answer = sim->AuxAnswer(*dev, code, text, result);
        // Decoder play and stop are handled after AuxAnswer, so they are still logged and may use
        // an answer override's side effects, but no AUX_ANSWER frame goes back.
        if (code == 5001 || code == 5002) {
            // A decoder plays the list or stops; play lists are not answered.
            if (dev->decoder && code == 5001)
                dev->decoder->PlayList(text);
            else if (dev->decoder)
                dev->decoder->Stop();
            return;
        }
        std::string frame = Writer(AUX_ANSWER, 0, h.seq).U32(code).I32(result).Str(answer).Finish();
        // With a configured delay, record searches are answered one after the other. For example,
        // with 200 ms, two searches at time 0 are answered at 200 and 400.
        if (code == 1021 && st.config.searchAnswerMs > 0) {
            // One search after the other: this one starts when the one before is answered.
            const uint64_t now = CNetLoop::NowMs();
            const uint64_t due = std::max(now, dev->searchesBusyUntil) + static_cast<uint64_t>(st.config.searchAnswerMs);
            dev->searchesBusyUntil = due;
            // The delayed answer holds only a weak pointer, so it is dropped when the connection
            // closes first.
            auto w = std::weak_ptr<SimConn>(self);
            sim->loop.AddTimer(due - now, [w, frame = std::move(frame)]() mutable {
                if (auto s = w.lock())
                    s->Send(std::move(frame));
            });
            return;
        }
        Send(std::move(frame));
        return;
    }
    case PTZ: {
        std::string bytes = r.Str();
        if (!r.AtEnd())
            return Close();
        st.ptzReceived.push_back(bytes);
        st.ptzReceivedNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        // Any request containing "GetPresetList" gets a fixed preset list; every other PTZ request
        // gets an empty answer text.
        std::string answer = bytes.find("GetPresetList") != std::string::npos ? "3^1^2^s1#08:00-09:00^" : "";
        Send(Writer(PTZ_ANSWER, 0, h.seq).U32(kPtzAnswerCode).I32(0).Str(answer).Finish());
        return;
    }
    case IFRAME: {
        uint32_t stream = r.U32();
        if (!r.AtEnd())
            return Close();
        ++st.iframeRequests;
        st.lastIframeStream = static_cast<int>(stream);
        for (auto& c : dev->conns) {
            // A request for stream 0 marks every media pull on this device whose key stream is 1;
            // any other value marks pulls whose key stream is not 1.
            if (c->media && (c->key.stream == 1) == (stream == 0))
                c->wantKey = true;
        }
        if (media)
            wantKey = true;
        return;
    }
    case TALK_START:
        ++st.talkStarts;
        // With failTalk set, only the failure status goes out; talk does not start and no timer is
        // armed.
        if (st.config.failTalk) {
            Send(Writer(STATUS).I32(DEVLINK_STATUS_TALK_FAILED).Str("").Finish());
            return;
        }
        // Fixed talk parameters: G.711 mu-law, 8000 Hz, mono.
        Send(Writer(TALK_PARAM).Str("<xml><MESSAGE_BODY><RA_START_RESPONSE AudioCodec=\"G711U\" Samplerate=\"8000\" "
                                    "BitsPerSample=\"16\" Channels=\"1\" /></MESSAGE_BODY></xml>").Finish());
        Send(Writer(STATUS).I32(DEVLINK_STATUS_TALK_STARTED).Str("").Finish());
        // A repeated start keeps the running clock and packet count, so pacing continues where it
        // was.
        if (!talking) {
            talking = true;
            talkStartMs = SteadyMs();
            talkPackets = 0;
            echo.clear();
        }
        // An echoing device answers each piece of the client's audio as it comes; the others
        // send a packet every 20 ms, paced by the clock so a late timer never slows the stream.
        if (!talkTimer && st.config.talk != DevSimTalk::Echo) {
            // The timer re-arms itself on each tick. SendDueTalk counts packets against the clock,
            // so ticks that come late send the packets that are owed instead of slowing down.
            auto w = std::weak_ptr<SimConn>(self);
            struct T {
                static void Arm(std::weak_ptr<SimConn> w)
                {
                    auto s = w.lock();
                    if (!s)
                        return;
                    s->talkTimer = s->sim->loop.AddTimer(kTalkPacketMs, [w] {
                        auto c = w.lock();
                        // The chain ends when talk has stopped or the connection has closed;
                        // TALK_STOP also cancels the pending tick.
                        if (!c || !c->talking || !c->conn)
                            return;
                        c->talkTimer = 0;
                        c->SendDueTalk();
                        Arm(w);
                    });
                }
            };
            T::Arm(w);
        }
        return;
    case TALK_STOP:
        ++st.talkStops;
        talking = false;
        if (talkTimer)
            sim->loop.CancelTimer(talkTimer);
        talkTimer = 0;
        echo.clear();
        Send(Writer(STATUS).I32(DEVLINK_STATUS_TALK_STOPPED).Str("").Finish());
        return;
    case TALK_AUDIO:
    case BCAST_AUDIO: {
        std::string_view a = r.StrView();
        if (!r.AtEnd())
            return Close();
        (h.type == TALK_AUDIO ? st.talkAudioBytes : st.broadcastAudioBytes) += a.size();
        // Echo mode returns client audio in whole 160-byte packets and keeps the rest. For
        // example, 100 bytes send nothing; a further 250 bytes make 350, so two packets go back
        // and 30 bytes wait.
        if (h.type == TALK_AUDIO && talking && st.config.talk == DevSimTalk::Echo) {
            echo.append(a.data(), a.size());
            size_t used = 0;
            while (echo.size() - used >= kTalkPacketBytes) {
                SendTalkPacket(reinterpret_cast<const unsigned char*>(echo.data() + used), kTalkPacketBytes);
                used += kTalkPacketBytes;
            }
            echo.erase(0, used);
        }
        return;
    }
    case BCAST_START:
        // The four values of a broadcast start are read to check the frame's length and are
        // otherwise ignored.
        r.U32(), r.U32(), r.U32(), r.U32();
        if (!r.AtEnd())
            return Close();
        Send(Writer(STATUS).I32(st.config.failTalk ? DEVLINK_STATUS_TALK_FAILED : DEVLINK_STATUS_TALK_STARTED).Str("").Finish());
        return;
    case BCAST_STOP:
        return;
    case FILE_PUT: {
        // A new FILE_PUT replaces any upload in progress and clears the data received so far.
        upKind = r.U32();
        upSize = r.U64();
        upName = r.Str(1024);
        if (!r.AtEnd())
            return Close();
        upSeq = h.seq;
        upData.clear();
        // Refused when uploads are set to fail or the size exceeds 64 MiB (64 << 20 = 67108864
        // bytes).
        if (st.config.failUploads || upSize > (64u << 20)) {
            Send(Writer(FILE_ACK, 0, h.seq).I32(1).U64(0).Finish());
            return;
        }
        uploading = true;
        Send(Writer(FILE_ACK, 0, h.seq).I32(0).U64(0).Finish());
        return;
    }
    case FILE_DATA: {
        uint64_t offset = r.U64();
        std::string_view data = r.StrView();
        if (!r.AtEnd())
            return Close();
        // Each piece must start exactly where the data received so far ends and must not pass the
        // announced size. For example, with 600 of 1000 bytes received, a 500-byte piece at offset
        // 600 is refused and ends the upload.
        if (!uploading || offset != upData.size() || upData.size() + data.size() > upSize) {
            uploading = false;
            Send(Writer(FILE_ACK, 0, h.seq).I32(1).U64(upData.size()).Finish());
            return;
        }
        upData.append(data);
        Send(Writer(FILE_ACK, 0, h.seq).I32(0).U64(upData.size()).Finish());
        return;
    }
    case FILE_END: {
        int32_t result = r.I32();
        if (!r.AtEnd())
            return Close();
        // Success needs an upload in progress, a client result of 0 and exactly the announced
        // number of bytes.
        bool ok = uploading && result == 0 && upData.size() == upSize;
        uploading = false;
        Send(Writer(FILE_END, 0, h.seq).I32(ok ? 0 : 1).Finish());
        if (!ok)
            return;
        // Every completed upload is kept under its name for the test to read.
        st.uploads[upName] = upData;
        // A kind-1 upload is followed by an unsolicited 1009 answer whose result follows
        // failUpgrade; any other kind becomes the config XML that /mnt/nand/config.xml then
        // serves.
        if (upKind == 1)
            Send(Writer(AUX_ANSWER).U32(1009).I32(st.config.failUpgrade ? 1 : 0).Str("").Finish());
        else
            st.configXml = upData;
        return;
    }
    case FILE_GET: {
        // The leading value is read only to check the frame's layout.
        r.U32();
        std::string path = r.Str(4096);
        if (!r.AtEnd())
            return Close();
        bool found = false;
        std::string data = sim->FileContent(*dev, path, found);
        if (!found) {
            Send(Writer(FILE_INFO, 0, h.seq).I32(1).U64(0).Finish());
            return;
        }
        Send(Writer(FILE_INFO, 0, h.seq).I32(0).U64(data.size()).Finish());
        // Only the first chunks go out here; the rest follow as onDrained reports room in the send
        // queue.
        file.on = true;
        file.seq = h.seq;
        file.data = std::move(data);
        file.pos = 0;
        PumpServe(file);
        return;
    }
    case FILE_ABORT:
        // Drops the file download without a FILE_END; a download by time is not affected.
        file = Serve();
        return;
    case DOWNLOAD_TIME: {
        uint32_t channel = r.U32();
        std::string a = r.Str(64), b = r.Str(64);
        if (!r.AtEnd())
            return Close();
        st.downloadsByTime.push_back(std::to_string(channel) + "|" + a + "|" + b);
        // One second of recording is 4 KB here; the file begins like an MP4 ("ftyp").
        auto secs = [](const std::string& t) { return t.size() >= 14 ? std::stoi(t.substr(8, 2)) * 3600 + std::stoi(t.substr(10, 2)) * 60 + std::stoi(t.substr(12, 2)) : -1; };
        // secs reads hh, mm and ss from characters 8 to 13 of a 14-digit time and gives -1 for a
        // shorter one. Times that are not all digits are refused as well.
        int from = a.find_first_not_of("0123456789") == std::string::npos ? secs(a) : -1;
        int to = b.find_first_not_of("0123456789") == std::string::npos ? secs(b) : -1;
        // The end must come after the start and the channel must be at least 1. For example,
        // 09:30:00 to 09:30:10 gives 10 seconds, so 40960 synthetic bytes plus the 24-byte header,
        // 40984 in all.
        if (from < 0 || to <= from || channel < 1) {
            Send(Writer(FILE_INFO, 0, h.seq).I32(1).U64(0).Finish());
            return;
        }
        // A 24-byte leading box whose first four bytes give its own length, 0x18.
        std::string data("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);
        // Seeded from both times and the channel, so the same request always gives the same bytes.
        data += SyntheticFile(a + b + std::to_string(channel), static_cast<uint64_t>(to - from) * 4096);
        Send(Writer(FILE_INFO, 0, h.seq).I32(0).U64(data.size()).Finish());
        byTime.on = true;
        byTime.seq = h.seq;
        byTime.data = std::move(data);
        byTime.pos = 0;
        PumpServe(byTime);
        return;
    }
    case DOWNLOAD_TIME_STOP:
        r.U32();
        byTime = Serve();
        return;
    case REPLAY_FILE:
    case REPLAY_TIME: {
        // Both kinds reply on the device's channel 1, main stream, unless a time replay names a
        // channel.
        replayNvr = h.type == REPLAY_TIME;
        replayKey = DevSimStreamKey{st.config.address, 1, 1};
        replayBaseMs = 0;
        std::string t;
        bool known = true;
        if (replayNvr) {
            replayKey.channel = static_cast<int>(r.U32());
            t = r.Str(64);
            // The time must be exactly 14 digits; its hour, minute and second set where the replay
            // starts.
            known = t.size() == 14 && t.find_first_not_of("0123456789") == std::string::npos;
            if (known)
                replayBaseMs = (std::stoi(t.substr(8, 2)) * 3600 + std::stoi(t.substr(10, 2)) * 60 + std::stoi(t.substr(12, 2))) * 1000.0;
            // Only the channels the device has.
            known = known && replayKey.channel >= 1 && (!IsNvr(st.config.kind) || replayKey.channel <= st.config.channels);
        } else {
            t = r.Str(4096);
            // A file replay accepts a listed record file or a regular file under filesDir.
            known = sim->HasRecordFile(*dev, t);
        }
        if (!r.AtEnd())
            return Close();
        st.replayRequests.push_back(replayNvr ? "time " + std::to_string(replayKey.channel) + " " + t : "file " + t);
        // A new replay replaces the one running on this connection, without an end state for the
        // old one.
        if (replayTimer)
            sim->loop.CancelTimer(replayTimer);
        replayTimer = 0;
        replayLeft = 0;
        unsigned char video[kVideoParamSize]{}, audio[kAudioParamSize]{};
        // Replay draws its own pictures only when the test has set no media source of its own.
        const bool own = sim->source == &sim->pattern;
        if (own)
            CDevSimReplayPicture::Describe(video);
        // A file or a channel the device does not have, or a time it cannot read: the replay
        // ends at once as failed.
        if (!known || (!own && !sim->source->Describe(replayKey, video, audio))) {
            // Result 1 in the end state tells the client that the replay failed.
            Send(Writer(REPLAY_STATE).I32(replayNvr ? DEVLINK_REPLAY_TIME_ENDED : DEVLINK_REPLAY_FILE_ENDED).I32(1).Finish());
            return;
        }
        if (own) {
            replayPicture = std::make_unique<CDevSimReplayPicture>();
            if (replayNvr) {
                replayTitle = "CHANNEL " + std::to_string(replayKey.channel) + "  " + st.config.address;
                replayDay = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " ";
            } else {
                // The title is the part after the last slash; a path without a slash gives the
                // whole path, since npos + 1 wraps to 0.
                replayTitle = t.substr(t.rfind('/') + 1);
                replayDay.clear();
            }
        } else {
            replayPicture.reset();
        }
        // VideoSeconds is frames times interval in whole seconds. For example, 50 frames at 40 ms
        // give 2.
        int interval = own ? 1000 / CDevSimReplayPicture::kFrameRate : sim->source->FrameIntervalMs();
        std::string xml = "<MEDIA_PARAM><VideoParam>" + Base64(video, sizeof video) + "</VideoParam><AudioParam>" +
                          Base64(audio, sizeof audio) + "</AudioParam><VideoSeconds>" +
                          std::to_string(sim->replayFrames * interval / 1000) + "</VideoSeconds></MEDIA_PARAM>";
        Send(Writer(REPLAY_PARAM).U32(replayNvr ? DEVLINK_MEDIA_REPLAY : DEVLINK_MEDIA_FILE_REPLAY).Str(xml).Finish());
        replayLeft = sim->replayFrames;
        replayIndex = 0;
        replayPaused = false;
        struct T {
            static void Arm(std::weak_ptr<SimConn> w, int ms)
            {
                auto s = w.lock();
                if (!s)
                    return;
                // Each tick sends one frame and re-arms itself. Once replayLeft reaches 0, the
                // tick sends the end state with result 0 and stops re-arming.
                s->replayTimer = s->sim->loop.AddTimer(static_cast<uint64_t>(ms), [w, ms] {
                    auto c = w.lock();
                    if (!c || !c->conn)
                        return;
                    c->replayTimer = 0;
                    if (c->replayLeft <= 0) {
                        c->Send(Writer(REPLAY_STATE).I32(c->replayNvr ? DEVLINK_REPLAY_TIME_ENDED : DEVLINK_REPLAY_FILE_ENDED).I32(0).Finish());
                        return;
                    }
                    if (!c->replayPaused) {
                        // A silent device sends nothing, and draws nothing either: its next
                        // picture builds on the last one it sent.
                        if (!c->dev->st.silent)
                            c->SendReplayFrame();
                        ++c->replayIndex;
                        --c->replayLeft;
                    }
                    Arm(w, ms);
                });
            }
        };
        T::Arm(self, interval);
        return;
    }
    case REPLAY_CONTROL: {
        const uint32_t channel = r.U32();
        int32_t cmd = r.I32();
        const int32_t value = r.I32();
        const std::string t = r.Str(64);
        if (!r.AtEnd())
            return Close();
        st.replayControls.push_back(std::to_string(channel) + "|" + std::to_string(cmd) + "|" + std::to_string(value) + "|" + t);
        // Command 9 with a 14-digit time seeks a time replay. Command 2 pauses, 1 and 12 resume,
        // and 3 and 7 stop without an end state. Every command is logged, including ones with no
        // effect.
        if (cmd == 9 && replayNvr && t.size() >= 14 && t.find_first_not_of("0123456789") == std::string::npos) {
            // A seek of a replay by time: the recording goes on from that time of day, at a key frame.
            replayBaseMs = (std::stoi(t.substr(8, 2)) * 3600 + std::stoi(t.substr(10, 2)) * 60 + std::stoi(t.substr(12, 2))) * 1000.0;
            // Index 0 makes the first picture after the seek a key frame, and the full frame count
            // is given again.
            replayIndex = 0;
            replayLeft = sim->replayFrames;
        } else if (cmd == 2)
            replayPaused = true;
        else if (cmd == 1 || cmd == 12)
            replayPaused = false;
        else if (cmd == 3 || cmd == 7) {
            if (replayTimer)
                sim->loop.CancelTimer(replayTimer);
            replayTimer = 0;
            replayLeft = 0;
        }
        return;
    }
    case MEDIA_OPEN: {
        std::string path = r.Str(256);
        if (!r.AtEnd())
            return Close();
        unsigned char video[kVideoParamSize]{}, audio[kAudioParamSize]{};
        int channel = 1, stream = 1;
        bool ok = ParseStreamPath(path, st.config.kind, st.config.channels, channel, stream);
        key = DevSimStreamKey{st.config.address, channel, stream};
        // The source may refuse the stream, for example a channel it has no media for.
        ok = ok && sim->source->Describe(key, video, audio);
        // The test pattern describes the stream as the device's parameters say.
        if (ok && sim->source == &sim->pattern)
            DevSimDescribeStream(dev->st.setup, key.stream, video);
        // The first successful open turns this connection from a command session into a media pull
        // in the counters; opening again on the same connection counts nothing twice.
        if (ok && !media) {
            media = true;
            --st.sessions;   // a pull is not a command session
            ++st.mediaStreams;
        }
        // The description is always sent, with zeroed parameters on failure; the pull then starts
        // only on success.
        Send(Writer(MEDIA_DESC, 0, h.seq).I32(ok ? 0 : 1).Raw(video, sizeof video).Raw(audio, sizeof audio).Finish());
        if (!ok || !conn)
            return;
        frameIndex = 0;
        wantKey = true;
        struct T {
            static void Arm(std::weak_ptr<SimConn> w, int ms)
            {
                auto s = w.lock();
                if (!s)
                    return;
                s->mediaTimer = s->sim->loop.AddTimer(static_cast<uint64_t>(ms), [w, ms] {
                    auto c = w.lock();
                    if (!c || !c->conn || !c->media)
                        return;
                    c->mediaTimer = 0;
                    if (c->conn->Pending() < CFrameConn::kLowMark) {   // a slow reader loses frames, not memory
                        DevSimFrame f;
                        // A source with no frame this tick sends nothing, but the index still
                        // moves on.
                        if (c->sim->source->NextFrame(c->key, c->frameIndex, c->wantKey, f)) {
                            if (f.key)
                                c->wantKey = false;
                            c->Send(Writer(MEDIA_FRAME).U32(static_cast<uint32_t>(f.kind)).U32(f.key ? 1 : 0).F64(f.timeMs)
                                        .Blob(f.data.data(), f.data.size()).Finish());
                        }
                        ++c->frameIndex;
                    }
                    Arm(w, ms);
                });
            }
        };
        // The tick interval is the source's, so the frame rate is the source's own.
        T::Arm(self, sim->source->FrameIntervalMs());
        return;
    }
    case MEDIA_CLOSE:
        return Close();
    default:
        return Close();   // unknown frame: a protocol error
    }
}

// ---- devices ---------------------------------------------------------------------------------

bool CDevSim::Impl::Listen(SimDevice& dev)
{
    // Binds in order: command port (not for ONVIF), RTSP when configured, the recorder's port
    // above the video port, then ONVIF services. A failure at any step closes what earlier steps
    // opened. Ports given as 0 are replaced in the configuration by those actually bound.
    auto& c = dev.st.config;
    int bound = 0;
    // A third-party camera speaks no QV device protocol: it has no command port.
    int fd = -1;
    if (c.kind != DevSimKind::Onvif) {
        fd = ListenTcp(c.address, c.cmdPort, &bound);
        if (fd < 0)
            return false;
        // Written back so that a restart, and the search reply, use the port actually bound.
        c.cmdPort = bound;
    } else {
        c.cmdPort = 0;
    }
    auto closeFd = [&] {
        if (fd >= 0)
            close(fd);
    };
    std::vector<int> fds;
    if (fd >= 0)
        fds.push_back(fd);
    // When RTSP picks a free video port P for a recorder, P + 1 must also be free. P + 1 is probed
    // and, if it is taken, RTSP restarts on a new port, up to 20 times.
    if (c.rtsp) {
        // Port 0: the RTSP server picks the video port (an NVR then needs the next one free too).
        bool free = c.videoPort == 0;
        bool ok = StartRtsp(dev);
        for (int tries = 0; ok && free && IsNvr(c.kind) && tries < 20; ++tries) {
            int f = ListenTcp(c.address, c.videoPort + 1, nullptr);
            if (f >= 0) {
                // The probe socket is closed at once; the port is bound for real further down.
                close(f);
                break;
            }
            dev.rtsp.Stop();
            c.videoPort = 0;
            ok = StartRtsp(dev);
        }
        if (!ok) {
            closeFd();
            return false;
        }
    }
    if (IsNvr(c.kind)) {
        // An NVR is logged in on its PTZ port, the video port + 1.
        int second = -1;
        // With no video port yet (no RTSP), a free port P is bound and kept as the second
        // listener, and P - 1 is reported. For example, P = 40001 gives video port 40000. Ports up
        // to 1025 are skipped so that P - 1 stays above 1024.
        if (c.videoPort == 0) {
            // Choose a free pair: listen on a free port P and report P - 1 as the video port.
            for (int tries = 0; tries < 50 && second < 0; ++tries) {
                int p = 0;
                int f = ListenTcp(c.address, 0, &p);
                if (f >= 0 && p > 1025) {
                    second = f;
                    c.videoPort = p - 1;
                } else if (f >= 0) {
                    close(f);
                }
            }
        } else {
            second = ListenTcp(c.address, c.videoPort + 1, nullptr);
        }
        if (second < 0) {
            closeFd();
            dev.rtsp.Stop();
            dev.st.rtspPaths.clear();
            return false;
        }
        fds.push_back(second);
    }
    // Failed ONVIF services undo everything opened before them.
    if (dev.onvif && !dev.onvif->Start()) {
        for (int f : fds)
            close(f);
        dev.rtsp.Stop();
        dev.st.rtspPaths.clear();
        return false;
    }
    for (int f : fds) {
        SimDevice* dp = &dev;
        // The callback keeps a raw device pointer. Each SimDevice lives behind a unique_ptr, so
        // the pointer stays valid as the devices vector grows.
        loop.Add(f, EPOLLIN, [this, dp, f](uint32_t) { Accept(*dp, f); });
    }
    dev.listenFds = fds;
    dev.st.online = true;
    return true;
}

// Serves every path that RtspPaths allows, with the device's login. A video port of 0 lets the
// server choose. The picture index is the device's order when it draws its own picture, otherwise
// -1.
bool CDevSim::Impl::StartRtsp(SimDevice& dev)
{
    auto& c = dev.st.config;
    auto paths = RtspPaths(c.kind, c.channels);
    if (!dev.rtsp.Start(c.address, c.videoPort, c.user, c.password, paths, c.rtspMainWidth, c.rtspMainHeight,
                        c.ownPicture ? dev.order : -1, c.model + " " + c.address))
        return false;
    // The chosen port goes back into the configuration, where search replies and the recorder's
    // port pairing read it.
    c.videoPort = dev.rtsp.Port();
    dev.st.rtspPaths = paths;
    return true;
}

// Closes listeners and services only. Open connections stay, which is why callers run CloseAll
// first.
void CDevSim::Impl::Unlisten(SimDevice& dev)
{
    if (dev.onvif)
        dev.onvif->Stop();
    dev.rtsp.Stop();
    dev.st.rtspPaths.clear();
    for (int f : dev.listenFds) {
        loop.Remove(f);
        close(f);
    }
    dev.listenFds.clear();
}

void CDevSim::Impl::CloseAll(SimDevice& dev)
{
    // Works on a copy, because each Close erases its own entry from dev.conns.
    auto conns = dev.conns;
    for (auto& c : conns)
        c->Close();
    dev.conns.clear();
}

void CDevSim::Impl::Accept(SimDevice& dev, int lfd)
{
    // Accepts until accept4 fails, which on this non-blocking socket ends the loop once the
    // backlog is empty.
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto c = std::make_shared<SimConn>();
        c->sim = this;
        c->dev = &dev;
        // The callbacks hold only weak pointers; the device's set holds the one strong reference.
        std::weak_ptr<SimConn> w = c;
        CFrameConn::Callbacks cb;
        cb.onFrame = [w](const FrameHeader& h, const std::string& p) {
            if (auto s = w.lock())
                s->OnFrame(h, p);
        };
        cb.onClosed = [w](const char*) {
            if (auto s = w.lock())
                s->Close();
        };
        // Room in the send queue resumes both downloads, whichever is active.
        cb.onDrained = [w] {
            if (auto s = w.lock()) {
                s->PumpServe(s->file);
                s->PumpServe(s->byTime);
            }
        };
        c->conn = CFrameConn::Adopt(loop, fd, cb);
        // A connection that Adopt could not take is dropped.
        if (!c->conn)
            continue;
        dev.conns.insert(c);
        // Every connection gets its own nonce, so a login digest from another connection does not
        // match.
        RandomBytes(c->nonce, kNonceSize);
        // A silent device still keeps the connection but greets it with nothing.
        if (!dev.st.silent) {
            c->conn->Send(Writer(HELLO).U32(kVersion).Raw(c->nonce, kNonceSize).Str(dev.st.config.model).Str(dev.st.config.serial).Finish());
            c->helloSent = true;
        }
    }
}

// Sends to logged-in connections; with sessionsOnly set, media pulls are left out.
void CDevSim::Impl::Broadcast(SimDevice& dev, const std::string& frame, bool sessionsOnly)
{
    for (auto& c : dev.conns) {
        if (c->loggedIn && (!sessionsOnly || !c->media))
            c->Send(frame);
    }
}

// Any path containing ".." is refused. A file under filesDir is tried first, with a slash added
// when the path has none. Then /mnt/nand/config.xml serves the stored config XML and listed record
// files get synthetic bytes; anything else is not found.
std::string CDevSim::Impl::FileContent(SimDevice& dev, const std::string& path, bool& found)
{
    found = false;
    if (path.find("..") != std::string::npos)
        return std::string();
    auto& c = dev.st.config;
    if (!c.filesDir.empty()) {
        std::ifstream in(c.filesDir + (path.empty() || path[0] != '/' ? "/" : "") + path, std::ios::binary);
        if (in) {
            found = true;
            std::ostringstream ss;
            ss << in.rdbuf();
            return ss.str();
        }
    }
    if (path == "/mnt/nand/config.xml") {
        found = true;
        return dev.st.configXml;
    }
    if (IsListedRecordFile(c, path)) {
        found = true;
        return SyntheticFile(path, c.recordFileSize);
    }
    return std::string();
}

bool CDevSim::Impl::HasRecordFile(SimDevice& dev, const std::string& path)
{
    // An empty path is refused before path[0] is read below.
    if (path.empty() || path.find("..") != std::string::npos)
        return false;
    const auto& c = dev.st.config;
    if (IsListedRecordFile(c, path))
        return true;
    struct stat st {};
    // Only a regular file under filesDir counts; directories and missing files do not.
    return !c.filesDir.empty() && stat((c.filesDir + (path[0] != '/' ? "/" : "") + path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CDevSim::Impl::AuxAnswer(SimDevice& dev, uint32_t code, const std::string& text, int32_t& result)
{
    // An answer override set for a code wins over everything. It returns result 0 and skips the
    // built-in action, so an overridden 1007 does not reboot.
    auto& c = dev.st.config;
    result = 0;
    if (auto it = c.answerTexts.find(code); it != c.answerTexts.end())
        return it->second;
    switch (code) {
    case 1002:
        // Code 1002 puts the device's setup back to defaults.
        dev.st.setup = DevSimSetupParams();   // factory settings
        return std::string();
    case 1007:
        Reboot(dev, rebootMs);
        return std::string();
    case 1040:
        return DevSimConfigAnswer(dev.st.setup, c);
    case 1041: {
        // Code 1041 checks the new setup text, which may change the ports. A refusal returns
        // result 1 and names what was refused. A port change is applied later by MovePorts, after
        // this answer has gone out.
        int cmd = c.cmdPort, video = c.videoPort, web = c.webPort;
        std::string refused;
        if (!DevSimCheckConfig(text, dev.st.setup, cmd, video, web, refused)) {
            result = 1;
            return "<RESPONSE_PARAM Refused=\"" + refused + "\" />";
        }
        c.webPort = web;
        if (cmd != c.cmdPort || video != c.videoPort)
            MovePorts(dev, cmd, video, web);
        return std::string();
    }
    // Codes with an empty answer and result 0.
    case 1005:
    case 1017:
    case 1018:
    case 5001:
    case 5002:
        return std::string();
    case 1012:
        // Code 1012's version text ends with the device type number, for example "QVSIM-1.0.4" for
        // a recorder.
        return "<RESPONSE_PARAM FileSystemVersion=\"QVSIM-1.0." + std::to_string(DevTypeOf(c.kind)) + "\" />";
    case 1014:
        return "<RESPONSE_PARAM><SD1 DevName=\"sd1\" Mounted=\"1\" Total=\"30000\" Used=\"12000\" Free=\"18000\" Percent=\"40\" />"
               "<SD2 DevName=\"sd2\" Mounted=\"0\" Total=\"0\" Used=\"0\" Free=\"0\" Percent=\"0\" />"
               "<USB DevName=\"usb\" Mounted=\"0\" Total=\"8000\" Used=\"0\" Free=\"8000\" Percent=\"0\" /></RESPONSE_PARAM>";
    // Code 1021 answers with pages of 20 files, while FileCount gives the total. For example, page
    // 1 lists files 20 to 39. A missing or non-numeric Page reads as 0.
    case 1021: {
        std::string pageText = XmlAttr(text, "Page");
        int page = pageText.empty() ? 0 : std::atoi(pageText.c_str());
        std::string out = "<RESPONSE_PARAM FileCount=\"" + std::to_string(c.recordFiles) + "\">";
        for (int i = page * 20; i < c.recordFiles && i < page * 20 + 20; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "/mnt/sd/record/ch1_%04d.mp4", i);
            out += "<RECORD_FILE FilePath=\"" + std::string(path) + "\" FileLength=\"" + std::to_string(c.recordFileSize) + "\" />";
        }
        return out + "</RESPONSE_PARAM>";
    }
    // Code 3001 answers only recorders. It returns one character per minute of the day: 'C' by
    // default, 'A' for minutes 480 to 719, and 'B' over minutes 570 to 579.
    case 3001: {
        std::string ch = XmlAttr(text, "ChannelId");
        if (!IsNvr(c.kind)) {
            result = 1;
            return std::string();
        }
        // Schedule recording from 08:00 to 12:00, an alarm recording at 09:30 for ten minutes.
        std::string map(1440, 'C');
        for (int m = 8 * 60; m < 12 * 60; ++m)
            map[static_cast<size_t>(m)] = 'A';
        for (int m = 9 * 60 + 30; m < 9 * 60 + 40; ++m)
            map[static_cast<size_t>(m)] = 'B';
        return "<RESPONSE_PARAM ChannelId=\"" + (ch.empty() ? std::string("1") : ch) + "\" Stream=\"" + map + "\" />";
    }
    default:
        // Any code not handled above is answered with result 1 and no text.
        result = 1;
        return std::string();
    }
}

// ---- device search responder -----------------------------------------------------------------

void CDevSim::Impl::OnSearch()
{
    // Reads datagrams until recvfrom fails on the non-blocking socket. A datagram whose header
    // does not decode, or whose length field differs from the bytes received, is skipped.
    char buf[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(searchFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        FrameHeader h;
        if (static_cast<size_t>(n) < kHeaderSize || !DecodeHeader(buf, h) || h.length != static_cast<size_t>(n) - kHeaderSize)
            continue;
        Reader r(buf + kHeaderSize, h.length);
        auto reply = [&](const std::string& f) {
            // Replies go straight back to the address that sent the datagram.
            sendto(searchFd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        };
        if (h.type == SEARCH_REQUEST) {
            for (auto& dp : devices) {
                auto& st = dp->st;
                auto& c = st.config;
                // Offline, silent and ONVIF devices stay quiet; every other device sends its own
                // reply to the same request.
                if (!st.online || st.silent || c.kind == DevSimKind::Onvif)
                    continue;
                reply(Writer(SEARCH_REPLY, 0, h.seq).Raw(dp->searchNonce, kNonceSize).Str(c.serial).Str(c.model).Str(c.user).Str(c.mac)
                          .U32(0).U32(static_cast<uint32_t>(c.videoPort)).U32(static_cast<uint32_t>(c.cmdPort))
                          .U32(static_cast<uint32_t>(c.webPort)).U32(0).Str(c.address).Str(c.netmask).Str(c.gateway)
                          .Str(c.dns1).Str(c.dns2).Str("ok").Finish());
            }
            continue;
        }
        if (h.type != SET_NETWORK && h.type != FACTORY_RESET)
            continue;
        std::string mac = r.Str(256), serial = r.Str(256), user = r.Str(256);
        // A factory reset signs the fixed body "RESET", so the digest still covers the kind of
        // request.
        std::string body = h.type == SET_NETWORK ? r.Str(4096) : std::string("RESET");
        char digest[kDigestSize];
        r.Raw(digest, sizeof digest);
        if (!r.AtEnd())
            continue;
        for (auto& dp : devices) {
            // Devices are matched by MAC; the first online, non-silent match handles the request
            // and the loop stops there.
            auto& c = dp->st.config;
            // A silent device takes no network change either (it answers nothing at all).
            if (c.mac != mac || !dp->st.online || dp->st.silent)
                continue;
            uint16_t answerType = h.type == SET_NETWORK ? SET_NETWORK_ANSWER : FACTORY_RESET_ANSWER;
            // The digest must come from the device password, its current search nonce, the MAC and
            // the body; a mismatch is answered with result 2.
            bool ok = !c.password.empty() && user == c.user &&
                      DigestEqual(std::string_view(digest, kDigestSize), SearchDigest(c.password, dp->searchNonce, mac, body));
            if (!ok) {
                reply(Writer(answerType, 0, h.seq).Str(mac).I32(2).Finish());
                break;
            }
            RandomBytes(dp->searchNonce, kNonceSize);   // an answered request cannot be replayed
            if (h.type == FACTORY_RESET) {
                // A factory reset here replaces only the config XML; the setup parameters are
                // reset by aux code 1002 instead.
                dp->st.configXml = "<config factory=\"1\" />";
                reply(Writer(answerType, 0, h.seq).Str(mac).I32(0).Finish());
                break;
            }
            std::vector<std::string> f;
            std::stringstream ss(body);
            std::string item;
            // The body is six newline-separated lines: address, netmask, gateway, two DNS servers
            // and a sixth line that is not read. A wrong count or an empty address is answered
            // with result 3.
            while (std::getline(ss, item, '\n'))
                f.push_back(item);
            if (f.size() != 6 || f[0].empty()) {
                reply(Writer(answerType, 0, h.seq).Str(mac).I32(3).Finish());
                break;
            }
            // The answer is sent from the old address, before the listeners move.
            reply(Writer(answerType, 0, h.seq).Str(mac).I32(0).Finish());
            // Apply: move the listeners to the new address (a device reboots its network).
            c.gateway = f[2];
            c.dns1 = f[3];
            c.dns2 = f[4];
            Move(*dp, f[0], f[1]);
            break;
        }
    }
}

void CDevSim::Impl::Move(SimDevice& dev, const std::string& address, const std::string& netmask)
{
    auto& c = dev.st.config;
    // Only a real change of address calls the hook and moves the listeners; the same address just
    // updates the stored netmask.
    const bool moved = address != c.address;
    if (moved && moveHook)
        moveHook(c.address, address, netmask);
    c.address = address;
    c.netmask = netmask;
    if (moved && dev.st.online) {
        CloseAll(dev);
        Unlisten(dev);
        // An address this host cannot bind leaves the device offline.
        if (!Listen(dev))
            dev.st.online = false;   // an address this host does not have: unreachable
    }
}

// ---- CDevSim ---------------------------------------------------------------------------------

CDevSim::CDevSim() : d(std::make_unique<Impl>()) {}

void CDevSim::SetMoveHook(std::function<void(const std::string&, const std::string&, const std::string&)> hook)
{
    // The hook is replaced on the loop thread, where Move reads it.
    d->loop.Invoke([&] { d->moveHook = std::move(hook); });
}

CDevSim::~CDevSim()
{
    // stopping is set first, so reboot and port-move timers still pending do nothing. Then every
    // device's connections, listeners and ONVIF services are closed, followed by discovery and the
    // search socket.
    d->loop.Invoke([this] {
        d->stopping = true;
        for (auto& dp : d->devices) {
            d->CloseAll(*dp);
            d->Unlisten(*dp);
            dp->onvif.reset();
        }
        d->onvifDiscovery.reset();
        if (d->searchFd >= 0) {
            d->loop.Remove(d->searchFd);
            close(d->searchFd);
            d->searchFd = -1;
        }
    });
}

// Returns the bound port, or -1 if bind fails. A second call returns the port already bound,
// whatever port it asks for. Port 0 lets the kernel choose.
int CDevSim::StartSearchResponder(int port)
{
    int result = -1;
    d->loop.Invoke([&] {
        if (d->searchFd >= 0) {
            result = d->searchPort;
            return;
        }
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_ANY);   // broadcasts reach only wildcard sockets
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            return;
        }
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        d->searchFd = fd;
        d->searchPort = ntohs(sa.sin_port);
        d->loop.Add(fd, EPOLLIN, [this](uint32_t) { d->OnSearch(); });
        result = d->searchPort;
    });
    return result;
}

int CDevSim::SearchPort() const { return d->searchPort; }

int CDevSim::StartOnvifDiscovery(int port)
{
    int result = -1;
    d->loop.Invoke([&] {
        // The discovery object is made once; its callback lists the state of every device with
        // ONVIF services at the time of each probe.
        if (!d->onvifDiscovery) {
            Impl* impl = d.get();
            d->onvifDiscovery = std::make_unique<CDevSimOnvifDiscovery>(d->loop, [impl] {
                std::vector<const DevSimDeviceState*> list;
                for (auto& dp : impl->devices)
                    if (dp->onvif)
                        list.push_back(&dp->st);
                return list;
            });
        }
        result = d->onvifDiscovery->Start(port);
        // A failed start drops the object, so a later call builds it again.
        if (result < 0)
            d->onvifDiscovery.reset();
    });
    return result;
}

int CDevSim::OnvifDiscoveryPort() const
{
    int port = 0;
    d->loop.Invoke([&] { port = d->onvifDiscovery ? d->onvifDiscovery->Port() : 0; });
    return port;
}

int CDevSim::OnvifDiscoveryProbes() const
{
    int probes = 0;
    d->loop.Invoke([&] { probes = d->onvifDiscovery ? d->onvifDiscovery->Probes() : 0; });
    return probes;
}

int CDevSim::AddDevice(const DevSimDeviceConfig& config)
{
    int index = -1;
    d->loop.Invoke([&] {
        auto dev = std::make_unique<SimDevice>();
        // Position among all devices ever added, used to pick the device's test picture.
        dev->order = static_cast<int>(d->devices.size());
        auto& c = dev->st.config;
        c = config;
        if (c.model.empty())
            c.model = DefaultModel(c.kind);
        // Recorders default to 4 channels; a DVS is always 5 and every other kind 1, whatever the
        // configuration says.
        if (IsNvr(c.kind) && c.channels <= 0)
            c.channels = 4;
        if (!IsNvr(c.kind))
            c.channels = c.kind == DevSimKind::Dvs ? 5 : 1;
        in_addr a{};
        inet_pton(AF_INET, c.address.c_str(), &a);
        uint32_t ip = ntohl(a.s_addr);
        char text[64];
        // The default serial is "qvsim", the IPv4 address as eight hex digits and the device index
        // as four.
        if (c.serial.empty()) {
            std::snprintf(text, sizeof text, "qvsim%08x%04x", ip, static_cast<unsigned>(d->devices.size() & 0xFFFF));
            c.serial = text;
        }
        if (c.mac.empty()) {
            // The default MAC is 02-51 followed by the four address bytes in hex, so devices on
            // different addresses get different MACs.
            std::snprintf(text, sizeof text, "02-51-%02X-%02X-%02X-%02X", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
            c.mac = text;
        }
        // One '1' per recorder channel; other kinds get an empty string.
        dev->st.channelStates.assign(static_cast<size_t>(IsNvr(c.kind) ? c.channels : 0), '1');
        dev->st.configXml = "<config model=\"" + c.model + "\" serial=\"" + c.serial + "\" />";
        RandomBytes(dev->searchNonce, kNonceSize);
        // An ONVIF camera always gets ONVIF services, on a port of its own choosing if none was
        // set; other kinds get them only with a port of 0 or more.
        if (c.kind == DevSimKind::Onvif && c.onvifPort < 0)
            c.onvifPort = 0;
        if (c.onvifPort >= 0) {
            SimDevice* dp = dev.get();
            Impl* impl = d.get();
            // A network change made through ONVIF moves the device just as a search-port
            // SET_NETWORK does.
            dev->onvif = std::make_unique<CDevSimOnvif>(d->loop, dev->st, [impl, dp](const std::string& a, const std::string& m) {
                impl->Move(*dp, a, m);
            });
        }
        // A device that cannot listen is discarded and AddDevice returns -1.
        if (!d->Listen(*dev)) {
            dev->onvif.reset();
            return;
        }
        if (c.kind == DevSimKind::Decoder || c.kind == DevSimKind::MultiDecoder) {
            dev->decoder = std::make_unique<CDevSimDecoder>();
            dev->decoder->SetSecondMs(d->decoderSecondMs);
        }
        d->devices.push_back(std::move(dev));
        index = static_cast<int>(d->devices.size()) - 1;
    });
    return index;
}

int CDevSim::DeviceCount() const
{
    int n = 0;
    d->loop.Invoke([&] { n = static_cast<int>(d->devices.size()); });
    return n;
}

DevSimDeviceState CDevSim::GetDevice(int index) const
{
    DevSimDeviceState st;
    d->loop.Invoke([&] {
        if (index >= 0 && index < static_cast<int>(d->devices.size())) {
            const SimDevice& dev = *d->devices[static_cast<size_t>(index)];
            st = dev.st;
            // The copy is completed with live values that are kept outside the state: RTSP
            // clients, waiting ONVIF pulls and decoder state.
            st.rtspClients = dev.rtsp.Clients();
            if (dev.onvif)
                st.onvifPullsWaiting = dev.onvif->PullsWaiting();
            if (dev.decoder)
                st.decoder = dev.decoder->State();
        }
    });
    return st;
}

// fn runs on the loop thread with the live state and may change it; for an index out of range it
// is not called.
void CDevSim::WithDevice(int index, const std::function<void(DevSimDeviceState&)>& fn)
{
    d->loop.Invoke([&] {
        if (index >= 0 && index < static_cast<int>(d->devices.size()))
            fn(d->devices[static_cast<size_t>(index)]->st);
    });
}

// Runs fn on one device on the loop thread and tells whether the index was valid.
template <class F>
static bool OnDevice(CDevSim::Impl& d, int index, F fn)
{
    bool ok = false;
    d.loop.Invoke([&] {
        if (index >= 0 && index < static_cast<int>(d.devices.size())) {
            fn(*d.devices[static_cast<size_t>(index)]);
            ok = true;
        }
    });
    return ok;
}

bool CDevSim::RaiseAlarm(int index, int alarmType, const std::string& text, int state)
{
    // The record gets the current local time; tm_wday counts days from Sunday as 0.
    AlarmInfoRecord a{};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    a.nYear = tm.tm_year + 1900;
    a.nMonth = tm.tm_mon + 1;
    a.nDay = tm.tm_mday;
    a.nDayOfWeek = tm.tm_wday;
    a.nHour = tm.tm_hour;
    a.nMinute = tm.tm_min;
    a.nSecond = tm.tm_sec;
    a.nAlarmType = alarmType;
    a.nAlarmState = state;
    // snprintf truncates the text to fit szAlarmInfo and always ends it with a NUL.
    std::snprintf(a.szAlarmInfo, sizeof a.szAlarmInfo, "%s", text.c_str());
    return RaiseAlarmRecord(index, a);
}

bool CDevSim::RaiseAlarmRecord(int index, const AlarmInfoRecord& record)
{
    // The record's raw bytes go to logged-in command sessions only; media pulls do not get alarms.
    return OnDevice(*d, index, [&](SimDevice& dev) { d->Broadcast(dev, Writer(ALARM).Raw(&record, sizeof record).Finish()); });
}

bool CDevSim::SetSearchAnswerMs(int index, int ms)
{
    // Applies to 1021 searches that arrive later; answers already scheduled keep their times.
    return OnDevice(*d, index, [&](SimDevice& dev) { dev.st.config.searchAnswerMs = ms; });
}

bool CDevSim::SetSilent(int index, bool silent)
{
    return OnDevice(*d, index, [&](SimDevice& dev) {
        dev.st.silent = silent;
        if (dev.onvif)
            dev.onvif->SetSilent(silent);
    });
}

bool CDevSim::SetOnvifDrop(int index, bool drop)
{
    bool has = false;
    bool found = OnDevice(*d, index, [&](SimDevice& dev) {
        // True only when the index is valid and the device has ONVIF services.
        if ((has = dev.onvif != nullptr))
            dev.onvif->SetDrop(drop);
    });
    return found && has;
}

bool CDevSim::RaiseOnvifEvent(int index, DevSimOnvifEvent kind, int input, bool on)
{
    bool has = false;
    bool found = OnDevice(*d, index, [&](SimDevice& dev) {
        if ((has = dev.onvif != nullptr))
            dev.onvif->RaiseEvent(kind, input, on);
    });
    return found && has;
}

bool CDevSim::SetOnline(int index, bool online)
{
    bool ok = true;
    bool found = OnDevice(*d, index, [&](SimDevice& dev) {
        // Asking for the state the device is already in does nothing and succeeds.
        if (online == dev.st.online)
            return;
        if (!online) {
            d->CloseAll(dev);
            d->Unlisten(dev);
            dev.st.online = false;
        } else {
            // Coming back online binds the ports stored in the configuration, which Listen wrote
            // back the last time.
            ok = d->Listen(dev);
        }
    });
    return found && ok;
}

bool CDevSim::SetPassword(int index, const std::string& password)
{
    bool ok = true;
    bool found = OnDevice(*d, index, [&](SimDevice& dev) {
        dev.st.config.password = password;
        // The RTSP login follows the device password: serve again on the same port.
        if (!dev.st.rtspPaths.empty()) {
            dev.rtsp.Stop();
            ok = d->StartRtsp(dev);
        }
    });
    return found && ok;
}

bool CDevSim::SetChannelState(int index, int channel, bool on)
{
    return OnDevice(*d, index, [&](SimDevice& dev) {
        auto& s = dev.st.channelStates;
        // Channels count from 1; a channel out of range changes nothing, yet the call still
        // returns true for a valid device.
        if (channel < 1 || static_cast<size_t>(channel) > s.size())
            return;
        s[static_cast<size_t>(channel) - 1] = on ? '1' : '0';
        d->Broadcast(dev, Writer(STATUS).I32(DEVLINK_STATUS_NVR_STATES).Str(s).Finish());
    });
}

void CDevSim::SetMediaSource(IDevSimMediaSource* source)
{
    // A null source puts the built-in test pattern back.
    d->loop.Invoke([&] { d->source = source ? source : &d->pattern; });
}

void CDevSim::SetReplayFrames(int frames)
{
    // At least one frame, so a replay always sends something before it ends.
    d->loop.Invoke([&] { d->replayFrames = frames > 0 ? frames : 1; });
}

// ---- reboot and port changes ----------------------------------------------------------------

void CDevSim::Impl::Reboot(SimDevice& dev, int offlineMs)
{
    SimDevice* p = &dev;
    // A reboot is counted when it is asked for, even if the device is already offline when the
    // timer runs.
    ++dev.st.reboots;
    // The answer to the command goes out first; then the device is away for a while.
    loop.AddTimer(50, [this, p, offlineMs] {
        if (stopping || !p->st.online)
            return;
        CloseAll(*p);
        Unlisten(*p);
        p->st.online = false;
        // After at least 1 ms offline the device listens again on its stored ports; if that fails,
        // it stays offline.
        loop.AddTimer(static_cast<uint64_t>(offlineMs > 0 ? offlineMs : 1), [this, p] {
            if (!stopping && !p->st.online)
                Listen(*p);
        });
    });
}

void CDevSim::Impl::MovePorts(SimDevice& dev, int cmdPort, int videoPort, int webPort)
{
    // The move waits 50 ms so the 1041 answer goes out first. If the new ports cannot be bound,
    // the old ones are tried again; if those fail too, the device goes offline.
    SimDevice* p = &dev;
    loop.AddTimer(50, [this, p, cmdPort, videoPort, webPort] {
        if (stopping)
            return;
        auto& c = p->st.config;
        const int oldCmd = c.cmdPort, oldVideo = c.videoPort;
        CloseAll(*p);
        Unlisten(*p);
        c.cmdPort = cmdPort;
        c.videoPort = videoPort;
        c.webPort = webPort;
        if (!Listen(*p)) {
            // A port this host cannot give: the device keeps its old ones.
            c.cmdPort = oldCmd;
            c.videoPort = oldVideo;
            if (!Listen(*p))
                p->st.online = false;
        }
    });
}

bool CDevSim::Reboot(int index, int offlineMs)
{
    // A negative offline time uses the simulator's default reboot time.
    return OnDevice(*d, index, [&](SimDevice& dev) { d->Reboot(dev, offlineMs >= 0 ? offlineMs : d->rebootMs); });
}

void CDevSim::SetRebootMs(int ms)
{
    // At least 1 ms, so a reboot always goes through the offline timer.
    d->loop.Invoke([&] { d->rebootMs = ms > 0 ? ms : 1; });
}

void CDevSim::SetDecoderSecondMs(int ms)
{
    d->loop.Invoke([&] {
        // The new length goes to decoders that already exist as well as to those added later.
        d->decoderSecondMs = ms > 0 ? ms : 1;
        for (auto& dev : d->devices)
            if (dev->decoder)
                dev->decoder->SetSecondMs(d->decoderSecondMs);
    });
}
