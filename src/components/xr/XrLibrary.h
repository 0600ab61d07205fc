// One relay library instance: the relay server (a listening socket, its downstream clients, their
// sessions and the live-video fan-out) and the client of upstream nodes, each on a network thread
// of its own. The XR_* exports act on the instance XR_Init makes; tests make more (a server and a
// node in one process, each with its own message window).
#pragma once

#include "components/devlink/DevProtocol.h"
#include "components/xr/XR.h"
#include "platform/Wnd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class CNetLoop;
class CFrameConn;

class CXrLibrary : public std::enable_shared_from_this<CXrLibrary> {
public:
    static std::shared_ptr<CXrLibrary> Create();
    ~CXrLibrary();   // ends the server and every node; joins the library's threads
    CXrLibrary(const CXrLibrary&) = delete;
    CXrLibrary& operator=(const CXrLibrary&) = delete;

    // Stops both roles and joins their threads (the instance stays usable).
    void Shutdown();

    void SetMsgWnd(HWND hWnd) { m_hWnd.store(hWnd); }
    // The MAC text this node gives in its greeting.
    void SetNodeMac(const char* szMac);
    void SetGetUserIdCallback(RelayGetUserIdCallbackFn fn, void* ctx);
    void SetRealReplayCallback(RelayRealReplayCallbackFn fn, void* ctx);
    void SetReplayByDateCallback(RelayReplayByDateCallbackFn fn, void* ctx);
    void SetDownloadRealDataCallback(RelayDownloadDataCallbackFn fn, void* ctx);

    // ---- Server ----
    int StartXR(const char* szLocalAddr, int nPort, int nMaxForward, int nMaxUser);
    void StopXR();
    int ModifyChannelCount(int nMaxForward, int nMaxUser);
    int ListenPort() const { return m_listenPort.load(); }

    void RspDeviceList(int nResult, int nSession, const XrDeviceItem* pItems, int nCount);
    void NotifyUpdateDeviceList();
    void ReportDeviceState(const char* szDevKey, int nChannel, int nState);
    void ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm);
    int RspDeviceVideo(int nResult, const char* szDevKey, int nStream, int nChannel, int nValue, int nSession,
                       const VideoParamRecord* pVideo, const AudioParamRecord* pAudio);
    void ReportAVData(int hForward, int nMedia, const unsigned char* pData, int nLen, const RelayFrameInfo* pInfo);
    void CloseDeviceVideo(int hForward);
    void RspInvitePreset(const char* szDevKey, int nChannel, const char* szList);
    void RspReplaySearch(int nResult, int nClientId, int nSession, const XrSearchRequest* pReq, int nCount,
                         const char* szText);
    void RspReplaySearchByDate(int nResult, int nClientId, int nSession, const XrByDateRequest* pReq, int nChannel,
                               const char* szMinuteMap, const XrAutomationDate* pDay);
    void RspReplayStart(int nResult, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                        const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, const char* szPath, int nLength);
    void ReportReplayData(int nSession, int nMedia, const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo,
                          const char* szPath);
    void NotifyReplayStop(int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath);
    void ReportReplayDataByDate(int nSession, const XrByDateRequest* pReq, int nChannel, int nMedia, const unsigned char* pData, int nLen,
                                const ReplayFrameInfo* pInfo, const VideoParamRecord* pVideo,
                                const AudioParamRecord* pAudio, int bFirstFrame, int nFileLength, int nFileStartSecond);
    void NotifyReplayStopByDate(int nSession, const XrByDateRequest* pReq, int nChannel);
    void RspDloadStart(int nResult, int nSession, const XrRequest* pReq, int nStream, int nChannel, uint32_t nSizeLow,
                       uint32_t nSizeHigh, const char* szPath);
    void ReportDloadData(int nSession, const unsigned char* pData, int nLen, uint32_t nOffsetLow, uint32_t nOffsetHigh,
                         uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath);
    void NotifyDloadStop(int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath);
    // The connection of a session's client (above 0), 0 when the session is gone.
    long SessionClient(int nSession);

    // What the server has counted (tests and the benchmark read it).
    struct ServerStats {
        int clients = 0;          // logged in
        int forwards = 0;
        int readers = 0;
        uint64_t framesDropped = 0;   // by readers that fell behind
        uint64_t skippedFrames = 0;   // unknown frame types
        uint64_t heartbeats = 0;      // received
        int unauthenticated = 0;      // connections that have not logged in yet
        uint64_t droppedUnauthenticated = 0;   // closed before a login: no login in time, no room, or a frame before it
        uint64_t throttledLogins = 0;  // logins held back or refused unchecked after failures from their address
        int presetWaits = 0;          // preset-list requests waiting for an answer
        int heldSessions = 0;         // replays and downloads their clients hold now (FLOW)
        size_t unsentPeak = 0;        // the most bytes one client's connection has held unsent at once
    };
    ServerStats GetServerStats();

    // ---- Client of upstream nodes ----
    long Login(const char* szAddr, int nPort, const char* szUser, const char* szDigest);
    void LoginOut(long hNode);
    int IsInnerIp(long hNode);
    int InviteDeviceList(long hNode);
    void SetRealDataCallback(RelayRealDataCallbackFn fn, const char* szDevKey, int nStream, int nChannel, void* ctx);
    void InviteDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
    void InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
    void SetPtzDirection(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode, int nPan, int nTilt);
    void SetPtzAdvance(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode);
    void SetPtzPreset(long hNode, const char* szDevKey, int nChannel, int nOperation, const char* szPreset);
    void InvitePreset(long hNode, const char* szDevKey, int nChannel);
    // Gives the search's number (above 0), which its one answer carries (nRequest); 0 when it did
    // not go out.
    int InviteReplaySearch(long hNode, const char* szDevKey, int nStream, int nChannel, int nMedia, int nKind,
                           int nWhere, int nPage, const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int64_t nMinSize,
                           int64_t nMaxSize);
    void InviteReplaySearchByDate(long hNode, const char* szDevKey, int nChannel, const SYSTEMTIME* pDay);
    void InviteReplayStart(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath);
    // Control (code 1..7), speed and seek of a replay by file; pBlock begins with the key.
    void InviteReplayControl(uint16_t type, long hNode, const void* pBlock, int nStream, int nChannel, int nValue,
                             const char* szPath);
    void InviteReplayStartByDate(long hNode, const char* szDevKey, int nChannel, const XrAutomationDate* pDay,
                                 int nSecond);
    void InviteReplayByDateControl(uint16_t type, long hNode, const char* szDevKey, int nChannel, int nValue);
    int InviteDloadStart(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath);
    void InviteDloadStop(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath);

    // What a node has counted (tests).
    struct NodeStats {
        uint64_t heartbeats = 0;      // received
        uint64_t skippedFrames = 0;   // unknown frame types
        uint64_t holds = 0;           // times its whole link was held for a slow downstream client
        uint64_t flowHolds = 0;       // times it asked the node to hold one relayed request
        uint64_t staleFrames = 0;     // numbered frames dropped: their request had ended, or they were not of its kind
    };
    NodeStats GetNodeStats(long hNode);

    // Login check plumbing (XrLoginCheck).
    void OnLoginReply(uint64_t connId, bool accepted, const std::string& digest);

private:
    friend class XrFrameFeed;   // the fuzz target's way into the frame handlers
    CXrLibrary();

    struct SrvConn;
    struct Session;
    struct Forward;
    struct Reader;
    struct Node;
    struct RealDataReg;
    struct Route;
    struct AddrRecord;
    struct OwnSearch;
    using ChanKey = std::tuple<std::string, int, int>;   // key, stream, channel
    using RelayKey = std::tuple<long, std::string, int, int>;   // node, key, stream, channel
    using Backlog = std::shared_ptr<std::atomic<size_t>>;   // bytes a connection has not sent yet

    // Runs tick every second of Clock on the loop until the timer is cancelled.
    void ArmTick(CNetLoop& loop, uint64_t& timer, std::function<void()> tick);
    // Message window.
    bool Post(UINT msg, void* w, MsgRecord wRec, LPARAM l, MsgRecord lRec = {});
    // A record (malloc'ed) read from a frame goes to the main window when the frame held it and
    // nothing more (whole); else it is freed and the frame is malformed (false).
    bool PostRecord(bool whole, UINT msg, void* rec, LPARAM l);
    // A record callback and its context as they are set now.
    template <class Fn>
    std::pair<Fn, void*> CallbackOf(const Fn& fn, void* const& ctx);
    bool KeyOk(const char* szDevKey, const char* what);

    // ---- Server, on its loop unless said ----
    bool SrvPost(std::function<void()> fn);   // any thread
    void OnAccept();
    // Takes a connected socket as a new client: greets it and gives its id (0 when refused).
    uint64_t AddSrvConn(int fd, uint32_t peerAddr);
    // The connection ended under a send or a read: its close runs from the loop, never inside
    // the call that found it ended.
    void OnSrvConnEnded(uint64_t connId, const char* why);
    void CloseSrvConn(uint64_t connId, const char* why);
    // The sessions, readings and relayed requests of a client that is gone end as its own close
    // requests would have ended them.
    void EndClientWork(uint64_t connId);
    void EndClientRoutes(uint64_t connId);
    void SendTo(uint64_t connId, std::string frame);
    void SendToAll(const std::string& frame);   // every logged-in client
    void OnSrvFrame(uint64_t connId, const qvdp::FrameHeader& h, const std::string& payload);
    bool OnSrvLogin(SrvConn& c, const std::string& payload);
    void StartLoginCheck(SrvConn& c);
    void OnLoginDecided(uint64_t connId, bool accepted, const std::string& digest);
    void Refuse(SrvConn& c, int32_t code, bool log = true);
    int ReadyClients() const;
    void UpdateConnStats();   // the counts of ServerStats
    void ReportDrops();
    // Connections that have not logged in: the oldest one still waiting for its login makes room
    // for a new one; false when none can.
    bool MakeRoomForNewcomer();
    AddrRecord& AddrFor(uint32_t peerAddr, uint64_t now);
    bool OnDeviceListReq(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload);
    bool OnSrvRequest(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload);
    int OpenSession(SrvConn& c, const qvdp::FrameHeader& h, int routeSess, uint16_t owner, const std::string& key,
                    int stream, int channel, const std::string& path, const std::string& request);
    bool OnVideoOpen(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload);
    bool OnVideoClose(SrvConn& c, const std::string& payload);
    // A client holds or releases one of its replays or downloads.
    bool OnFlow(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload);
    // A serving thread's report on a paced session waits while the session is held or its
    // client's connection is full; false when nothing is to be sent on it any more.
    bool WaitForPace(int nSession, const Backlog& backlog);
    void SrvTick();
    void ExpireWaits(uint64_t now);
    void Pump();
    void SchedulePump();   // any thread
    // With m_mu held: a reader leaves its forward; the last one's leaving ends the forward and
    // gives the request of the WM_XR_VIDEO_CLOSE to post.
    bool LeaveForward(int forwardId, uint64_t connId, XrRequest& closed, long& upstream);
    // A forward without readers: its own channel posts WM_XR_VIDEO_CLOSE, an upstream one is
    // closed at its node.
    void ForwardEnded(const XrRequest& closed, long upstream);
    int AnswerForward(int forwardId, int nResult, const VideoParamRecord* pVideo, const AudioParamRecord* pAudio);
    bool AnswerPending(int forwardId);
    // The upstream node that serves a key (GetUserId callback), 0 for this client's own.
    long UpstreamFor(const std::string& key);
    void ForwardUp(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload, long node,
                   const std::string& key, int stream, int channel, const std::string& path);
    int NewSession(uint64_t connId, uint32_t seq, uint16_t kind);   // m_mu held
    // Any thread: sends a frame on a session's connection; erase ends the session.
    void SendOnSession(int nSession, uint16_t type, const std::function<void(qvdp::Writer&)>& fill, bool erase,
                       bool pace = false);
    // A replay's or a download's end (REPLAY_END, DLOAD_END) on its session, which it ends.
    void NotifyRecordEnd(uint16_t type, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                         const char* szPath);

    // ---- Client, on its loop unless said ----
    bool CliPost(std::function<void()> fn);   // any thread
    std::shared_ptr<Node> FindNode(long nodeId);   // any thread; null when there is none
    std::vector<std::shared_ptr<Node>> AllNodes();   // any thread
    void CliSend(long hNode, std::string frame);   // any thread
    void EnsureCliLoop();   // any thread
    void OnCliFrame(long nodeId, const qvdp::FrameHeader& h, const std::string& payload);
    bool OnCliHello(Node& n, const std::string& payload);
    bool OnCliLoginAnswer(Node& n, const std::string& payload);
    bool OnCliReady(Node& n, const qvdp::FrameHeader& h, const std::string& payload);
    // One handler per frame kind of a logged-in node; false for a malformed frame.
    bool OnCliDeviceList(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliListChanged(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliDeviceState(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliAlarm(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliVideoAnswer(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliVideoFrame(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliVideoEnd(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliPresetList(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliSearchAnswer(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliDayMap(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliReplayAnswer(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliReplayData(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliRecordEnd(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliByDateData(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliByDateEnd(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliDloadAnswer(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    bool OnCliDloadData(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r);
    void OnCliClosed(long nodeId, const char* why);
    void DropNode(long nodeId);
    // A frame that answers a request relayed for a downstream client goes back to it.
    void RouteDown(Node& n, const qvdp::FrameHeader& h, const std::string& payload);
    // Relayed replays and downloads follow their downstream client's pace: the node is asked to
    // hold a request while its client has too much unsent; as a last resort (a node that sends
    // regardless) the node's link is held (not read). Both are taken up again when it drains.
    void HoldForClient(Node& n, const Backlog& backlog);
    void ReleaseHold(Node& n);
    void CheckHolds();   // client loop
    void WakeHolds();    // any thread
    // m_routeMu held: erases a route, counting its hold off.
    std::map<std::pair<long, uint32_t>, Route>::iterator EraseRoute(std::map<std::pair<long, uint32_t>, Route>::iterator it);
    // A client that has taken nothing for too long: its relayed transfers from that node end.
    void EndStalledRoutes(Node& n);
    void EndRelayedFrom(long nodeId);
    // A relayed replay or download stopped at its node, and ended for its downstream client; a
    // relayed search or day map fails to it.
    void StopUpstream(long node, const Route& rt);
    void EndDownstream(const Route& rt);
    // Server loop: the last frame of a relayed request (its answer, a refusal, its end) goes to
    // its client, unless the client has too much unsent already: then this node's own short frame
    // (a failure answer, a refusal, an end) goes in its place.
    void SendLast(long node, uint16_t type, const Route& rt, std::string frame);
    // Server loop: relayed requests that wait for one answer and got none in time.
    void ExpireRoutes(uint64_t now);
    // A node's link: connects to it, or takes a connected socket (adoptFd >= 0).
    std::shared_ptr<CFrameConn> ConnectNode(long id, const std::string& address, int port, int adoptFd = -1);
    void FinishLogin(Node& n, int result);
    void CliTick();
    // This node's own searches: whether a number of the node's link is one, and its end (the
    // answer's number, or a failed answer posted for it: no answer in time, or its node lost).
    bool IsOwnSearch(long nodeId, uint32_t seq);
    bool TakeOwnSearch(long nodeId, uint32_t seq, OwnSearch& out);
    void FailOwnSearch(const OwnSearch& s);
    void ExpireOwnSearches(uint64_t now);    // client loop
    void FailOwnSearchesOf(long nodeId);
    void DeliverRealData(const ChanKey& k, int media, const unsigned char* data, int len, const RelayFrameInfo& info);
    void DropRealData(const ChanKey& k);   // any thread

    std::atomic<HWND> m_hWnd{0};
    std::mutex m_cbSetMu;   // the record callbacks and the node MAC
    std::string m_nodeMac;
    RelayGetUserIdCallbackFn m_getUserId = nullptr;
    void* m_getUserIdCtx = nullptr;
    RelayRealReplayCallbackFn m_replayCb = nullptr;
    void* m_replayCtx = nullptr;
    RelayReplayByDateCallbackFn m_byDateCb = nullptr;
    void* m_byDateCtx = nullptr;
    RelayDownloadDataCallbackFn m_dloadCb = nullptr;
    void* m_dloadCtx = nullptr;

    // Server.
    std::mutex m_srvLoopMu;
    std::unique_ptr<CNetLoop> m_srvLoop;
    CNetLoop* m_srv = nullptr;   // the same loop, for its own thread (set before it runs our work)
    int m_listenFd = -1;
    std::atomic<int> m_listenPort{0};
    std::atomic<int> m_maxForward{0};
    std::atomic<int> m_maxUser{0};
    std::map<uint64_t, std::unique_ptr<SrvConn>> m_srvConns;   // server loop only
    std::map<uint32_t, AddrRecord> m_addrs;                    // server loop only: failed logins by address
    uint64_t m_nextConn = 1;
    uint64_t m_srvTimer = 0;
    uint64_t m_reportedDrops = 0;       // server loop only: what the last report line said
    uint64_t m_reportedThrottles = 0;
    std::atomic<bool> m_pumpPosted{false};

    std::mutex m_mu;   // sessions, forwards, server stats
    std::map<int, Session> m_sessions;
    int m_nextSession = 1;
    std::map<int, std::unique_ptr<Forward>> m_forwards;
    std::map<ChanKey, int> m_forwardByKey;
    int m_nextForward = 1;
    ServerStats m_stats;
    std::atomic<size_t> m_unsentPeak{0};   // written on the server loop

    // Client.
    std::mutex m_cliLoopMu;
    std::unique_ptr<CNetLoop> m_cliLoop;
    uint64_t m_cliTimer = 0;
    std::mutex m_cliMu;   // the node table
    std::map<long, std::shared_ptr<Node>> m_nodes;
    long m_nextNode = 1;
    std::atomic<int> m_heldNodes{0};

    std::mutex m_routeMu;   // requests and channels relayed from upstream nodes (taken after m_mu, never before)
    std::map<std::pair<long, uint32_t>, Route> m_routes;   // (node, number there) -> downstream request
    std::map<RelayKey, int> m_relayed;                    // -> forward
    std::atomic<int> m_heldRoutes{0};                      // routes whose node was asked to hold them

    std::mutex m_searchMu;   // this node's own searches waiting for their answers
    std::map<std::pair<long, uint32_t>, OwnSearch> m_ownSearches;   // (node, number there)
    uint32_t m_nextSearch = 1;

    std::mutex m_cbMu;   // live-video callback registrations
    std::condition_variable m_cbCv;
    std::map<ChanKey, std::shared_ptr<RealDataReg>> m_realData;
};
