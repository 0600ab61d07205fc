// A cloud service of our own for tests and for trying the cloud account mode by hand: the HTTP
// side (nonce and login with the credential cipher, device information, reports, rename) and the
// UDP alarm server (login, keep-alive, logout, device notifications), on one address. Answers are
// scripted per path, every request and datagram is recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Tests that bind ports 80 and 6060 run in a network namespace of their own with loopback up.
// Called before any thread exists: true when the process now has such a namespace (root only).
bool EnterOwnNetworkNamespace();

// One device of the account as the service lists it (an `ls` element).
struct FakeCloudDevice {
    std::string id, sn, name;
    int type = 100;           // 100 camera, 200 recorder, 300 encoder, 400 recorder
    std::string ip = "127.0.0.1";
    int web = 80, ptz = 0, video = 554;
    int online = 1;
    std::string loginUser, loginPass;
    int channels = 0;         // recorders: channel count and states
    std::string channelState;
    std::string regInfo;      // the `devreginfo` text (itself XML), "" for none
    std::string p2pServer;    // an `ls` element's own `p2pserver`, "" for none
};

// The `ls` element of a device, and a whole answer with the root's elements in this order:
// err, ip, p2pserver, relaysvrlist, then the devices.
std::string FakeCloudDeviceXml(const FakeCloudDevice& d);
std::string FakeCloudAnswer(const std::vector<FakeCloudDevice>& devices, int err = 0, const std::string& ip = "",
                            const std::string& p2pServer = "p2p.fake", const std::string& relayList = "relay.fake");

// Percent-decoding of a form value ("+" is a blank, as forms have it).
std::string FakeCloudFormDecode(const std::string& text);

class CFakeCloud {
public:
    struct Request {
        std::string line;   // "POST /client/login.php HTTP/1.0"
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // names and values as sent
        std::string body;
        std::map<std::string, std::string> form;  // the body's decoded fields
        // Login requests: the deciphered plain text and what it names.
        std::string plain, user, pass;
        std::string Header(const std::string& name) const;  // value of the first such header ("" none)
    };
    // How an answer is written.
    enum class Send {
        Whole,        // with Content-Length, in one write
        Pieces,       // with Content-Length, a few bytes per write with pauses
        Chunked,      // chunked transfer coding
        OpenNoLength, // no length, the connection stays open afterwards
        Truncated,    // a Content-Length larger than the bytes sent, then closed
        Silent,       // nothing at all; the connection stays open
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::string> headers;  // extra header lines
        Send send = Send::Whole;
    };
    using Handler = std::function<Answer(const Request&)>;

    struct Datagram {
        std::vector<uint8_t> bytes;
        uint16_t type = 0;   // message type of its header (0 when shorter than 16 bytes)
    };

    // Serves on `address`, HTTP on `httpPort` and UDP on `udpPort`.
    explicit CFakeCloud(std::string address, uint16_t httpPort = 80, uint16_t udpPort = 6060);
    ~CFakeCloud();
    CFakeCloud(const CFakeCloud&) = delete;
    CFakeCloud& operator=(const CFakeCloud&) = delete;

    // False (with the reason in Error()) when a port cannot be bound.
    bool Start();
    void Stop();
    const std::string& Error() const { return m_error; }
    const std::string& Address() const { return m_address; }

    // ---- HTTP ----
    // The salt the login key is made with (the client's CloudAuthSalt must match), the nonce of
    // "/comm/getrand.php" and the cookie it sets (empty: none).
    std::string salt = "fake_cloud_salt_for_tests";
    std::string nonce = "4711";
    std::string cookie = "PHPSESSID=fakecloud1";
    // Accounts: user, the password as the client sends it, and the login answer.
    void AddAccount(const std::string& user, const std::string& password, const std::string& answer);
    // Devices of "/client/getdevinfo.php" and of a login asking for one device: the device's own
    // login; the answer is FakeCloudAnswer of that device.
    void AddDevice(const FakeCloudDevice& d);
    // Replaces the service's own answer of a path.
    void SetHandler(const std::string& path, Handler handler);
    void ClearHandler(const std::string& path);
    std::vector<Request> Requests() const;
    std::vector<Request> RequestsTo(const std::string& path) const;
    // Waits (real time) until `count` requests of the path have arrived.
    bool WaitForRequests(const std::string& path, size_t count, int timeoutMs) const;
    void ClearRequests();
    // Milliseconds between the pieces of Send::Pieces.
    int pieceDelayMs = 20;

    // ---- UDP alarm server ----
    // Answers to a login: its result and session id; whether keep-alives are answered.
    std::atomic<int> loginResult{0};
    std::atomic<uint64_t> sessionId{0x1122334455667788ull};
    std::atomic<bool> answerKeepAlives{true};
    std::vector<Datagram> Datagrams() const;
    std::vector<Datagram> DatagramsOfType(uint16_t type) const;
    bool WaitForDatagrams(uint16_t type, size_t count, int timeoutMs) const;
    void ClearDatagrams();
    // Closes the UDP port (datagrams to it are refused by the system) and opens it again.
    void CloseUdp();
    bool OpenUdp();
    // A notification (CHS_DevAlarmNotify, 1,232 bytes) to the client that sent the last datagram;
    // from a socket of another port, or with another magic, when asked. False without a client.
    bool Notify(uint64_t devId, int type, const std::string& text, bool fromOtherPort = false,
                const char* magic = "zwkq");
    // Any bytes to the client (from the server's port).
    bool SendRaw(const std::vector<uint8_t>& bytes);

private:
    void HttpLoop();
    void UdpLoop();
    void Serve(int fd);
    Answer Dispatch(Request& r);
    Answer ServiceAnswer(Request& r);
    void Decipher(Request& r) const;

    std::string m_address;
    uint16_t m_httpPort, m_udpPort;
    std::string m_error;
    int m_httpFd = -1;
    int m_udpFd = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_httpThread, m_udpThread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::thread> m_connThreads;
    std::vector<int> m_openConns;
    std::map<std::string, Handler> m_handlers;
    struct Account {
        std::string password, answer;
    };
    std::map<std::string, Account> m_accounts;
    std::map<std::string, FakeCloudDevice> m_devices;
    std::vector<Request> m_requests;
    std::vector<Datagram> m_datagrams;
    bool m_haveClient = false;
    bool m_bCloseUdp = false;
    struct sockaddr_storage* m_client = nullptr;  // the last sender of a datagram
};
