/*
 * Sends the cloud service's HTTP POST requests through libcurl and builds the login's auth code.
 * HttpPostRequest is the one transport: callbacks fill a Transfer with the body (within the
 * caller's capacity), the final answer's first cookie and activity times, and it accepts only a
 * 200 answer whose body ends in "</xml>" and parses to a root element. LoginExchange makes two
 * requests: a nonce request whose cookie is required, then a login carrying the auth code that
 * EncryptAuthCode makes from that nonce. Threads share the wait limit g_nCloudWaitMs and the
 * cookie behind g_cookieMutex; each thread's abort flag comes from CloudAbortScope.
 */
#include "cloud/CloudClient.h"

#include "app/Base64Codec.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "cloud/CloudSettings.h"
#include "cloud/CloudXml.h"
#include "platform/Text.h"

#include <QByteArray>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <strings.h>

// Milliseconds used as the connect timeout, read once per request, and as the longest silence
// after connecting, read at every progress call.
std::atomic<int> g_nCloudWaitMs{8000};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Per thread, so a CloudAbortScope stops only its own thread's transfers; null means nothing can
// abort them.
thread_local const std::atomic<bool>* t_pAbort = nullptr;

std::mutex g_cookieMutex;

// What one transfer collects while curl runs it.
struct Transfer {
    // With a capacity of 10 the body holds at most 9 bytes; the tenth place is the NUL written
    // into the caller's buffer.
    size_t nCapacity = 0;        // bytes the body may take, its terminating zero included
    std::string body;
    bool bTooBig = false;
    bool bEndedAtXml = false;    // a close-delimited answer ended by its "</xml>"
    bool bHasLength = false;     // Content-Length or chunked: curl knows where the answer ends
    bool bCookieSeen = false;
    std::string cookie;
    // Set by OnConnected. OnProgress times silence only after it, and MapCurlError uses it to tell
    // a connect timeout from a silent server.
    bool bConnected = false;
    bool bSilent = false;
    bool bAborted = false;
    // Moved by every header line, body chunk and connection, and by any change in the transferred
    // counts.
    SteadyClock::time_point lastActivity;
    curl_off_t nLastDown = 0, nLastUp = 0;
};

bool StartsWithNoCase(const char* s, size_t n, const char* prefix)
{
    const size_t p = std::strlen(prefix);
    return n >= p && strncasecmp(s, prefix, p) == 0;
}

// The text ends with "</xml>", white space after it allowed.
bool EndsWithXmlEnd(const std::string& s)
{
    // "<xml>a</xml>\r\n" trims back to the '>' and matches; "</xml>x" does not.
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\n'))
        --end;
    return end >= 6 && s.compare(end - 6, 6, "</xml>") == 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivity = SteadyClock::now();
    // An interim "100 Continue" answer followed by "200 OK" clears the first answer's length flag
    // and cookie, so only the second answer's headers count.
    if (StartsWithNoCase(data, n, "HTTP/")) {
        // A new answer (after an interim one): only the last answer's headers count.
        t->bHasLength = false;
        t->bCookieSeen = false;
        t->cookie.clear();
    } else if (StartsWithNoCase(data, n, "Content-Length:")) {
        t->bHasLength = true;
    } else if (StartsWithNoCase(data, n, "Transfer-Encoding:")) {
        // A chunked answer also tells curl where it ends, so it counts as having a length and
        // OnBody does not stop at a "</xml>".
        t->bHasLength = true;
    } else if (StartsWithNoCase(data, n, "Set-Cookie:") && !t->bCookieSeen) {
        // The value up to the line end, its leading blank kept.
        std::string value(data + 11, n - 11);
        // "Set-Cookie:" is 11 characters, and the value runs from there to the line end, so
        // "Set-Cookie: a=1\r\n" gives " a=1".
        const size_t eol = value.find_first_of("\r\n");
        if (eol != std::string::npos)
            value.resize(eol);
        t->cookie = value;
        t->bCookieSeen = true;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivity = SteadyClock::now();
    // Returning fewer bytes than given makes curl stop with CURLE_WRITE_ERROR; HttpPostRequest
    // tells the two stops apart by bTooBig and bEndedAtXml.
    if (t->body.size() + n + 1 > t->nCapacity) {
        t->bTooBig = true;
        return 0;
    }
    t->body.append(data, n);
    // An answer without length ends with its "</xml>": a server that keeps the connection open
    // is not waited for.
    if (!t->bHasLength && EndsWithXmlEnd(t->body)) {
        t->bEndedAtXml = true;
        return 0;
    }
    return n;
}

int OnConnected(void* user, char*, char*, int, int)
{
    // curl calls this once the connection is made and before the request goes out. From here
    // silence is timed; before it only CURLOPT_CONNECTTIMEOUT_MS applies.
    auto* t = static_cast<Transfer*>(user);
    t->bConnected = true;
    t->lastActivity = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* t = static_cast<Transfer*>(user);
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, both for the abort
    // flag and for silence.
    if (t_pAbort && t_pAbort->load()) {
        t->bAborted = true;
        return 1;
    }
    const auto now = SteadyClock::now();
    // Activity means new bytes in either direction; counts that stay unchanged for the full wait
    // after connecting end the transfer as silent.
    if (dlnow != t->nLastDown || ulnow != t->nLastUp) {
        t->nLastDown = dlnow;
        t->nLastUp = ulnow;
        t->lastActivity = now;
    }
    if (t->bConnected && now - t->lastActivity >= std::chrono::milliseconds(g_nCloudWaitMs.load())) {
        t->bSilent = true;
        return 1;
    }
    return 0;
}

int MapCurlError(CURLcode rc, const Transfer& t)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_URL_MALFORMAT:
        return CLOUD_ERR_RESOLVE;
    case CURLE_COULDNT_CONNECT:
        return CLOUD_ERR_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        // Only a connect timeout is set, so a timeout before OnConnected is a connect failure and
        // one after it a silent server; every unlisted code below reports a receive error.
        return t.bConnected ? CLOUD_ERR_SILENT : CLOUD_ERR_CONNECT;
    case CURLE_ABORTED_BY_CALLBACK:
        return CLOUD_ERR_SILENT;
    case CURLE_SEND_ERROR:
        return CLOUD_ERR_SEND;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        return CLOUD_ERR_BROKEN;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return CLOUD_ERR_SOCKET;
    default:
        return CLOUD_ERR_RECV;
    }
}

// A form body from name/value pairs, each value encoded.
std::string FormBody(std::initializer_list<std::pair<const char*, std::string>> fields)
{
    // Names go in as given and only values are percent-encoded: {"a","x y"},{"b","1"} gives
    // "a=x%20y&b=1".
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += name;
        body += '=';
        body += CloudFormValue(value);
    }
    return body;
}

// Null becomes "", so the header and form builders below never read through a null pointer.
std::string Text(const char* s) { return s ? s : ""; }

// The header lines every login-host request starts with.
std::vector<std::string> LoginHostHeaders()
{
    return {"Accept-Language: zh-cn", "Accept: */*;", "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
            "User-Agent: kavro/dev"};
}

// The plain login text; user and password are escaped as XML text.
std::string LoginPlainText(const char* szUser, const char* szPassword)
{
    // Only &, < and > are replaced; the texts sit in element content, where quotes need no escape.
    auto escape = [](const char* s) {
        std::string out;
        for (; *s; ++s) {
            switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += *s;
            }
        }
        return out;
    };
    return "<xml><user>" + escape(szUser) + "</user><pass>" + escape(szPassword) + "</pass></xml>";
}

// The text between the first "<rnd>" and the first "</rnd>" ("" without "<rnd>").
std::string NonceOf(const char* body)
{
    // "<r><rnd>abc</rnd></r>" gives "abc"; with no "</rnd>" after "<rnd>", everything after
    // "<rnd>" is returned.
    const char* start = std::strstr(body, "<rnd>");
    if (!start)
        return {};
    start += 5;
    const char* end = std::strstr(body, "</rnd>");
    if (!end || end < start)
        return start;
    return std::string(start, end);
}

// pnCapLen carries the capacity in and the answer's length out. Two requests run in order, the
// second resending the first one's cookie.
int LoginExchange(const char* szHost, int nPort, const char* szUser, const char* szPassword, const char* szDevId,
                  char* pAnswer, int* pnCapLen)
{
    if (!pAnswer || !pnCapLen)
        return CLOUD_ERR_NO_BUFFER;
    if (!szUser || !*szUser || !szPassword || !*szPassword)
        return CLOUD_ERR_NO_LOGIN;
    const std::string host = Text(szHost);
    // The port is cut to 16 bits, so 65616 becomes 80.
    const uint16_t port = static_cast<uint16_t>(nPort);

    CloudHttpRequest nonce;
    nonce.strPath = "/comm/getrand.php";
    nonce.headers = LoginHostHeaders();
    // The nonce request's Host names the port; the login's Host below does not.
    nonce.headers.push_back("Host: " + host + ":" + std::to_string(port));
    nonce.headers.push_back("Connection: Keep-Alive");
    char nonceBody[kCloudShortAnswerSize] = {};
    char cookie[kCloudCookieSize] = {};
    int len = sizeof nonceBody;
    int rc = HttpPostRequest(&len, cookie, szHost, port, nonce, nonceBody);
    if (rc != CLOUD_OK)
        return rc;
    // The login request sends this cookie back, so a nonce answer without one ends the exchange
    // with CLOUD_ERR_COOKIE.
    if (!cookie[0])
        return CLOUD_ERR_COOKIE;
    // Only the plain account login stores the cookie for later calls such as CloudSetDevName; a
    // device-id login leaves the stored one alone.
    if (!szDevId)
        SetCloudCookie(cookie);

    const std::string plain = LoginPlainText(szUser, szPassword);
    std::vector<char> auth(kCloudAuthCodeSize);
    // The nonce is the `rnd` text of the first answer; any negative result ends the exchange as
    // CLOUD_ERR_NO_LOGIN.
    const int authLen = EncryptAuthCode(NonceOf(nonceBody).c_str(), plain.c_str(), static_cast<int>(plain.size()), auth.data());
    if (authLen < 0)
        return CLOUD_ERR_NO_LOGIN;

    CloudHttpRequest login;
    login.strPath = "/client/login.php";
    login.headers = LoginHostHeaders();
    login.headers.push_back("Host: " + host);
    login.headers.push_back("Connection: Keep-Alive");
    // The cookie keeps the blank that followed "Set-Cookie:", so the line reads "Cookie: a=1".
    login.headers.push_back(std::string("Cookie:") + cookie);
    if (szDevId)
        login.strBody = FormBody({{"authcode", std::string(auth.data(), authLen)}, {"devid", szDevId}});
    else
        login.strBody = FormBody({{"authcode", std::string(auth.data(), authLen)}});
    // No cookie is taken from the login answer; its body goes straight into the caller's buffer.
    return HttpPostRequest(pnCapLen, nullptr, szHost, port, login, pAnswer);
}

// The root element's first child of that name as an integer; `found` tells whether there is one.
int RootChildNumber(const char* body, int len, const char* name, bool* found)
{
    *found = false;
    // A parse failure, no root or a missing element gives 0 with found false; an element without
    // text gives 0 with found true.
    TiXmlDocument doc;
    if (!CloudParseXml(body, static_cast<size_t>(len), doc) || !doc.RootElement())
        return 0;
    const TiXmlElement* e = doc.RootElement()->FirstChildElement(name);
    if (!e)
        return 0;
    *found = true;
    const char* text = e->GetText();
    return text ? std::atoi(text) : 0;
}

// Headers of the report host's requests after the first line.
std::vector<std::string> ReportHeaders(const std::string& host, const char* requestedWith)
{
    return {requestedWith,
            "Accept-Language: zh-cn",
            "Referer: http://" + host + "/",
            "Accept: */*",
            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
            "User-Agent: Mozilla/4.0",
            "Host: " + host};
}

} // namespace

// curl_global_init must run once per process, before any easy handle; call_once lets the first
// request from any thread do it.
void CloudHttpGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Saves the thread's previous flag and restores it on destruction, so scopes nest.
CloudAbortScope::CloudAbortScope(const std::atomic<bool>* pStop) : m_pPrev(t_pAbort) { t_pAbort = pStop; }

CloudAbortScope::~CloudAbortScope() { t_pAbort = m_pPrev; }

std::string CloudFormValue(const std::string& value)
{
    // Letters, digits and "-._~" stay; every other byte becomes %XX, so "a b&c" gives "a%20b%26c".
    return QByteArray::fromStdString(value).toPercentEncoding().toStdString();
}

std::string CloudCookie()
{
    std::lock_guard<std::mutex> lk(g_cookieMutex);
    // The copy is taken under the lock, so a reader never sees SetCloudCookie half done.
    return g_szCloudCookie;
}

void SetCloudCookie(const char* szCookie)
{
    std::lock_guard<std::mutex> lk(g_cookieMutex);
    CopyText(g_szCloudCookie, szCookie);
}

int HttpPostRequest(int* pnCapLen, char* szCookie, const char* szHost, uint16_t nPort, const CloudHttpRequest& req,
                    char* pBody)
{
    // Capacity comes in through pnCapLen; the length is zeroed and the buffer emptied first, so a
    // failure returns an empty answer of length 0.
    if (!pBody || !pnCapLen)
        return CLOUD_ERR_NO_BUFFER;
    const int capacity = *pnCapLen;
    *pnCapLen = 0;
    if (capacity > 0)
        pBody[0] = 0;
    if (!szHost || !*szHost)
        return CLOUD_ERR_RESOLVE;
    CloudHttpGlobalInit();
    CURL* h = curl_easy_init();
    if (!h)
        return CLOUD_ERR_SOCKET;

    Transfer t;
    t.nCapacity = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    // A dotted address or a name; an IPv6 address needs its brackets in the address.
    const std::string host = szHost;
    const bool v6 = host.find(':') != std::string::npos;
    const std::string url =
        "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(nPort) + req.strPath;
    curl_slist* headers = nullptr;
    for (const std::string& line : req.headers)
        headers = curl_slist_append(headers, line.c_str());
    // curl's own headers that the requests do not have.
    headers = curl_slist_append(headers, "Expect:");
    // At least 1 ms, since curl takes a connect timeout of 0 as its own default, not as none.
    const int waitMs = std::max(1, g_nCloudWaitMs.load());

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only plain http is allowed, the empty proxy keeps curl from using one from the environment,
    // and redirects are not followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // No signals for timeouts, as transfers run on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, req.bHttp10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.strBody.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.strBody.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(waitMs));
    // Each request opens its own connection and closes it afterwards.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    // Progress calls are turned on so that OnProgress can watch the abort flag and silence.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // Status stays 0 when no status line arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The header list must live until curl_easy_perform returns, so it is freed only here.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);

    int result = CLOUD_OK;
    // Order of checks: a body too big is CLOUD_ERR_CAPACITY when the status is 200 or unknown,
    // else CLOUD_ERR_BROKEN; a stop at "</xml>" passes; other curl errors are mapped; then status
    // 200 and a body ending in "</xml>" are required.
    if (rc == CURLE_WRITE_ERROR && t.bTooBig)
        result = status != 0 && status != 200 ? CLOUD_ERR_BROKEN : CLOUD_ERR_CAPACITY;
    else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.bEndedAtXml))
        result = MapCurlError(rc, t);
    else if (status != 200 || !EndsWithXmlEnd(t.body))
        result = CLOUD_ERR_BROKEN;
    if (result != CLOUD_OK) {
        // Only an abort through CloudAbortScope is logged here; other failures are left to the
        // caller.
        if (t.bAborted)
            WriteLog(6, "HttpPostRequest: %s%s stopped", host.c_str(), req.strPath.c_str());
        return result;
    }
    // The body up to its first zero byte, which must parse to a root element.
    const size_t bodyLen = strnlen(t.body.data(), t.body.size());
    // A zero byte inside the body cuts it there, and that prefix must still parse.
    TiXmlDocument doc;
    if (!CloudParseXml(t.body.data(), bodyLen, doc) || !doc.RootElement())
        return CLOUD_ERR_BROKEN;
    if (szCookie && t.bCookieSeen) {
        // A cookie that does not fit kCloudCookieSize with its NUL fails the whole request, even
        // with a good body.
        if (t.cookie.size() >= static_cast<size_t>(kCloudCookieSize))
            return CLOUD_ERR_COOKIE;
        std::memcpy(szCookie, t.cookie.c_str(), t.cookie.size() + 1);
    }
    // bodyLen stays below the capacity because OnBody kept room for this NUL.
    std::memcpy(pBody, t.body.data(), bodyLen);
    pBody[bodyLen] = 0;
    *pnCapLen = static_cast<int>(bodyLen);
    return CLOUD_OK;
}

int CloudLogin(const char* szHost, int nPort, const char* szUser, const char* szPassword, char* pAnswer, int* pnCapLen)
{
    return LoginExchange(szHost, nPort, szUser, szPassword, nullptr, pAnswer, pnCapLen);
}

int CloudLoginWithDevId(const char* szHost, int nPort, const char* szUser, const char* szPassword, const char* szDevId,
                        char* pAnswer, int* pnCapLen)
{
    // A null device id becomes "", which still takes the device-id branch and so leaves the stored
    // cookie alone.
    return LoginExchange(szHost, nPort, szUser, szPassword, szDevId ? szDevId : "", pAnswer, pnCapLen);
}

int CloudGetDevInfo(const char* szHost, int nPort, const char* szDevId, const char* szDevUser, const char* szDevPass,
                    char* pAnswer, int* pnCapLen)
{
    if (!pAnswer || !pnCapLen)
        return CLOUD_ERR_NO_BUFFER;
    if (!szDevId || !*szDevId)
        return CLOUD_ERR_NO_DEVID;
    const uint16_t port = static_cast<uint16_t>(nPort);
    CloudHttpRequest req;
    req.strPath = "/client/getdevinfo.php";
    req.headers = LoginHostHeaders();
    req.headers.push_back("Host: " + Text(szHost) + ":" + std::to_string(port));
    req.headers.push_back("Connection: Keep-Alive");
    // No cookie is sent. The device id is required; user and password may be null and go as empty
    // values.
    req.strBody = FormBody({{"devid", szDevId}, {"devuser", Text(szDevUser)}, {"devpass", Text(szDevPass)}});
    return HttpPostRequest(pnCapLen, nullptr, szHost, port, req, pAnswer);
}

int CloudReportStatus(const char* szDevId, int nConStat, int nP2pType)
{
    const std::string host = GetCloudSettings().strReportHost;
    CloudHttpRequest req;
    req.strPath = "/report/postreport.php";
    req.bHttp10 = false;
    req.headers = ReportHeaders(host, "x-requested-with: XMLHttpRequest");
    req.strBody = FormBody({{"devid", Text(szDevId)}, {"constat", std::to_string(nConStat)}, {"p2ptype", std::to_string(nP2pType)}});
    char answer[kCloudShortAnswerSize];
    int len = sizeof answer;
    // Report requests go to port 80 of the configured report host, whose Host header names no
    // port.
    const int rc = HttpPostRequest(&len, nullptr, host.c_str(), 80, req, answer);
    if (rc != CLOUD_OK)
        return rc;
    bool found = false;
    // A missing `err` reads as 0, the same as success; found is not looked at.
    return RootChildNumber(answer, len, "err", &found);
}

int CloudReportUsage()
{
    const std::string host = GetCloudSettings().strReportHost;
    CloudHttpRequest req;
    req.strPath = "/report/postphonepv.php";
    req.bHttp10 = false;
    req.headers = ReportHeaders(host, "x-requested-with: XMLHttpRequest");
    req.strBody = "type=3";
    char answer[kCloudShortAnswerSize];
    int len = sizeof answer;
    // Only the transport result comes back; the answer's content is not read.
    return HttpPostRequest(&len, nullptr, host.c_str(), 80, req, answer);
}

int CloudSetDevName(const char* szDevId, const char* szName, const char* szUser, const char* szPassword, int nFlag)
{
    const std::string host = GetCloudSettings().strWebHost;
    CloudHttpRequest req;
    req.strPath = nFlag ? "/ajax/setdevname.php" : "/client/setdevname.php";
    const std::string cookie = CloudCookie();
    req.headers = {"Accept: */*",
                   "Accept-Language: zh-cn",
                   "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
                   "User-Agent: lumorix/v1.1",
                   "Host: " + host,
                   "Connection: Keep-Alive",
                   // A header without a value is written with ";" (a bare "Cookie:" would drop it).
                   cookie.find_first_not_of(' ') == std::string::npos ? std::string("Cookie;") : "Cookie:" + cookie};
    req.strBody = FormBody({{"devid", Text(szDevId)}, {"devname", Text(szName)}, {"u", Text(szUser)}, {"p", Text(szPassword)}});
    char answer[kCloudShortAnswerSize];
    int len = sizeof answer;
    // Any transport failure becomes CLOUD_RENAME_FAILED; otherwise the `ret` value comes back, 0
    // when absent.
    if (HttpPostRequest(&len, nullptr, host.c_str(), 80, req, answer) != CLOUD_OK)
        return CLOUD_RENAME_FAILED;
    bool found = false;
    return RootChildNumber(answer, len, "ret", &found);
}

// out needs 33 bytes: 32 lowercase hex digits and a NUL. A negative len hashes nothing.
void Md5HexLower(const char* text, int len, char* out)
{
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(len > 0 ? len : 0));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    static const char kHex[] = "0123456789abcdef";
    // Each digest byte gives two digits, high nibble first, so 0x3f becomes "3f".
    for (int i = 0; i < 16; ++i) {
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
}

int DeriveLoginKey(const char* szNonce, char* out)
{
    if (!szNonce || !out)
        return CLOUD_KEY_NO_INPUT;
    const std::string n = szNonce;
    const std::string s = GetCloudSettings().strAuthSalt;
    auto hex = [](const std::string& text) {
        char d[33];
        Md5HexLower(text.data(), static_cast<int>(text.size()), d);
        return std::string(d);
    };
    // With nonce "ab": hex("ab") + hex(salt + "ab") + hex("ab" + salt) is 96 characters, and its
    // own digest brings the key to 128.
    const std::string k123 = hex(n) + hex(s + n) + hex(n + s);
    const std::string key = k123 + hex(k123);
    // Copies the 128 characters and their NUL, so out must hold 129 bytes.
    std::memcpy(out, key.c_str(), 129);
    return 128;
}

int EncryptAuthCode(const char* szNonce, const char* text, int len, char* out)
{
    char key[129];
    const int k = DeriveLoginKey(szNonce, key);
    if (k < 0)
        return k;
    if (!out || !text || len < 0)
        return CLOUD_KEY_NO_INPUT;
    // out is zeroed first, so a refused text still leaves an empty string.
    std::memset(out, 0, kCloudAuthCodeSize);
    // The 64-bit product cannot overflow before being compared with the code's size.
    if (static_cast<long long>(len) * 3 / 2 > kCloudAuthCodeSize - 1)
        return CLOUD_AUTH_TOO_LONG;
    std::vector<unsigned char> cipher(static_cast<size_t>(len));
    // The key repeats every 128 bytes, so text byte 130 is XORed with key[2].
    for (int i = 0; i < len; ++i)
        cipher[static_cast<size_t>(i)] = static_cast<unsigned char>(text[i] ^ key[i % 128]);
    // LoginExchange takes this return value as the code's length.
    return CBase64Codec::Encode(cipher.data(), out, len);
}
