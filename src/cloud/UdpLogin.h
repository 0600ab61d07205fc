// The cloud alarm session: under a cloud login the client logs in to the cloud service's alarm
// server over UDP (port 6060) with the user's name and password digest, keeps the session alive
// every 7 s, and hands every device notification of the account to the main window. The main
// window is told when the session ends, and starts the next one.
#pragma once

#include "app/Thread.h"
#include "platform/Wnd.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Posted to the message window: wParam the end status below, lParam 0.
constexpr UINT WM_CLOUD_LINK_LOST = WM_USER + 7000;
// Posted to the message window: wParam 2, lParam a heap CHS_DevAlarmNotify that the message owns.
constexpr UINT WM_CLOUD_NOTIFY = WM_USER + 7001;

// Message types of the alarm server's datagrams.
enum : uint16_t {
    CHSMSG_DEVALARM_NOTIFY = 2,
    CHSMSG_LOGIN = 5,
    CHSMSG_LOGIN_ACK = 6,
    CHSMSG_LOGOUT = 7,
    CHSMSG_KEEPALIVE = 9,
    CHSMSG_KEEPALIVE_ACK = 10,
};

// How a session ended (1 to 6) or what it was told (7, while it goes on).
enum CloudLinkStatus {
    CLOUD_LINK_NO_SOCKETS = 1,  // no socket library (not used on this system)
    CLOUD_LINK_RESOLVE = 2,     // the server name does not resolve
    CLOUD_LINK_SOCKET = 3,      // no socket
    CLOUD_LINK_RECV = 4,        // receive error (the server's port refuses datagrams, say)
    CLOUD_LINK_WAIT = 5,        // wait error
    CLOUD_LINK_SILENT = 6,      // no keep-alive answer for 22 s
    CLOUD_LINK_REFUSED = 7,     // the login was refused
};

// Every datagram begins with this header; numbers are little-endian.
#pragma pack(push, 1)
struct ChsHeader {
    char szMagic[4];       // "zwkq"
    uint32_t dwBodyLen;    // bytes after the header
    uint16_t wHeadLen;     // 16
    uint16_t wType;
    uint32_t dwReserved;   // 0
};
// A device notification of the account.
struct CHS_DevAlarmNotify {
    ChsHeader head;
    uint64_t qwDevId;      // written as its decimal text wherever a device id is needed
    int32_t nType;
    char szText[1204];     // ends at its first zero byte or at the end of the block
};
#pragma pack(pop)
static_assert(sizeof(ChsHeader) == 16);
static_assert(sizeof(CHS_DevAlarmNotify) == 1232);

class CUdpLogin : public CThread {
public:
    // The session's user and password digest (their first 32 bytes are sent), server and port.
    CUdpLogin(const char* szUser, const char* szPassword, const char* szServer, uint16_t nPort);
    // Stops the thread first.
    ~CUdpLogin() override;
    CUdpLogin(const CUdpLogin&) = delete;
    CUdpLogin& operator=(const CUdpLogin&) = delete;

    void SetMsgWnd(HWND hWnd) { m_hMsgWnd = hWnd; }
    // Ends the session without a message and joins the thread.
    void Stop();
    // With a session id held: the logout datagram on the session's socket; the id becomes 0.
    void Logout();
    uint32_t Run() override;

    // The session id (0 while not logged in) and whether a login was accepted in this session.
    uint64_t GetSessionId() const { return m_nSessionId.load(); }
    bool WasAccepted() const { return m_bAccepted.load(); }
    // When the last keep-alive answer came (Clock::NowMs), initially the session's start.
    uint64_t LastHeardMs() const { return m_nLastHeard.load(); }

    // Keep-alive period and the silence after which a session ends.
    static constexpr uint64_t kKeepAliveMs = 7000;
    static constexpr uint64_t kSilenceMs = 22000;

private:
    // 0 when stopped, else the end status.
    int SessionLoop();
    void OnRecv(const uint8_t* data, int len);
    void Send(const void* data, size_t len);
    void Post(UINT msg, WPARAM wParam, LPARAM lParam, MsgRecord lRec = {});

    char m_szUser[64] = {};
    char m_szPassword[64] = {};
    char m_szServer[260] = {};
    uint16_t m_nPort;
    std::mutex m_sockMutex;  // the socket: the thread closes it, Logout sends on it
    int m_nSocket = -1;
    int m_nWakeFd = -1;
    std::atomic<int> m_bRunning{1};
    std::atomic<HWND> m_hMsgWnd{0};
    std::atomic<uint64_t> m_nLastHeard{0};
    uint64_t m_nLastKeepAlive = 0;
    std::atomic<uint64_t> m_nSessionId{0};
    std::atomic<bool> m_bAccepted{false};
};
