// The cloud account's HTTP client: one POST per request over libcurl, and the requests of the
// cloud service (nonce and login with their credential cipher, device information, connection
// and usage reports, device rename). Every call blocks its caller until the answer is complete or
// a time-out ends it, so only worker threads call them; the user-interface thread hands its
// requests to the cloud worker (CloudWorker.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Result codes of the client (0 is success).
enum CloudResult {
    CLOUD_OK = 0,
    CLOUD_ERR_RESOLVE = 1,       // the host name could not be resolved (or is empty)
    CLOUD_ERR_NO_SOCKETS = 2,    // no socket library (not used on this system)
    CLOUD_ERR_SOCKET = 3,        // no socket (no transfer could be set up)
    CLOUD_ERR_RCVBUF = 4,        // the receive buffer could not be sized (not used on this system)
    CLOUD_ERR_CONNECT = 5,       // no connection (refused, or none within the wait)
    CLOUD_ERR_SEND = 6,          // the request was not sent whole
    CLOUD_ERR_SILENT = 7,        // no data for the wait while an answer was expected
    CLOUD_ERR_RECV = 8,          // receive error
    CLOUD_ERR_BROKEN = 9,        // the answer is broken: status other than 200, no "</xml>" end, no root element
    CLOUD_ERR_CAPACITY = 10,     // the body does not fit the caller's capacity
    CLOUD_ERR_NO_BUFFER = 11,    // no output buffer given
    CLOUD_ERR_NO_DEVID = 12,     // CloudGetDevInfo: no device id
    CLOUD_ERR_NO_LOGIN = 13,     // CloudLogin, CloudLoginWithDevId: user or password missing
    CLOUD_ERR_COOKIE = 99,       // the nonce answer carried no cookie, or one longer than 1,023 characters
};
// CloudSetDevName's failure, DeriveLoginKey's and EncryptAuthCode's refusals.
constexpr int CLOUD_RENAME_FAILED = -1;
constexpr int CLOUD_KEY_NO_INPUT = -2;
constexpr int CLOUD_AUTH_TOO_LONG = -1001;

// The wait for a connection and for each silent stretch of an answer (8 s); tests lower it.
extern std::atomic<int> g_nCloudWaitMs;

// Buffer sizes of the requests.
constexpr int kCloudCookieSize = 1024;        // the session cookie with its terminating zero
constexpr int kCloudAuthCodeSize = 10240;     // the plain login text and its Base64 cipher
constexpr int kCloudShortAnswerSize = 1024;   // nonce, status, usage and rename answers
constexpr int kCloudAnswerSize = 2 * 1024 * 1024;  // login and device answers

// One request as sent: method POST, its path, the HTTP version, its header lines and its form
// body (values already encoded). The client adds "Content-Length" with the body's length.
struct CloudHttpRequest {
    std::string strPath;
    bool bHttp10 = true;
    std::vector<std::string> headers;
    std::string strBody;
};

// Sends the request to host:port and reads the answer. `pnCapLen`: in the capacity of `pBody`,
// out the body length (0 on failure). The body is NUL-terminated in `pBody`; a "Set-Cookie"
// header's value (with its leading blank) goes to `szCookie` (kCloudCookieSize bytes) when given.
int HttpPostRequest(int* pnCapLen, char* szCookie, const char* szHost, uint16_t nPort, const CloudHttpRequest& req,
                    char* pBody);

// The login of the account: nonce, then the login with the cipher of user and password. On
// success of the nonce step the session cookie is kept for CloudSetDevName.
int CloudLogin(const char* szHost, int nPort, const char* szUser, const char* szPassword, char* pAnswer, int* pnCapLen);
// The same login asking for one device of the account; the kept cookie is not changed.
int CloudLoginWithDevId(const char* szHost, int nPort, const char* szUser, const char* szPassword, const char* szDevId,
                        char* pAnswer, int* pnCapLen);
// The information of one device, by its id and its own login.
int CloudGetDevInfo(const char* szHost, int nPort, const char* szDevId, const char* szDevUser, const char* szDevPass,
                    char* pAnswer, int* pnCapLen);
// A connection report to the report host: the answer's `err`, 0 without one, or a result code.
int CloudReportStatus(const char* szDevId, int nConStat, int nP2pType);
// The usage report to the report host (its answer is not read).
int CloudReportUsage();
// Renames a device of the account at the web host (nFlag 1: the "/ajax/" path): the answer's
// `ret`, 0 without one, CLOUD_RENAME_FAILED when the exchange failed.
int CloudSetDevName(const char* szDevId, const char* szName, const char* szUser, const char* szPassword, int nFlag);

// The session cookie of the last CloudLogin ("" before one).
std::string CloudCookie();
void SetCloudCookie(const char* szCookie);

// MD5 of `len` bytes as 32 lower-case hexadecimal digits into `out` (33 bytes).
void Md5HexLower(const char* text, int len, char* out);
// The 128-character login key of a nonce and the salt setting into `out` (129 bytes): 128, or
// CLOUD_KEY_NO_INPUT.
int DeriveLoginKey(const char* szNonce, char* out);
// Base64 of `text` XORed with the nonce's login key into `out` (kCloudAuthCodeSize bytes): the
// length of the Base64 text, or a negative refusal.
int EncryptAuthCode(const char* szNonce, const char* text, int len, char* out);

// Sets up the HTTP library once for the process (the first request does it too). The owner of a
// thread that lives to the process's end calls it before making that thread, so the library's
// own clean-up at exit comes after the thread is gone.
void CloudHttpGlobalInit();

// Form value encoding: every byte outside the unreserved characters as %XX.
std::string CloudFormValue(const std::string& value);

// Per-thread stop: while a scope is alive on a thread, a request of that thread ends soon after
// the flag becomes true (with CLOUD_ERR_SILENT), so a worker's stop never waits for the network.
class CloudAbortScope {
public:
    explicit CloudAbortScope(const std::atomic<bool>* pStop);
    ~CloudAbortScope();
    CloudAbortScope(const CloudAbortScope&) = delete;
    CloudAbortScope& operator=(const CloudAbortScope&) = delete;

private:
    const std::atomic<bool>* m_pPrev;
};
