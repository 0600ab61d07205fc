/*
 * Sends SOAP requests as HTTP POSTs through libcurl and reads the answers. HttpPrepare resets an
 * HttpAnswer and configures an easy handle, whose callbacks write the body and WWW-Authenticate
 * text into that answer. HttpFinish reads the status and turns libcurl's result into the
 * transferred flag and an error text. HttpPost runs both synchronously with a per-thread
 * connection cache, while the event loop uses them around its multi handle. DigestChallenge tells
 * a caller to resend the request with Digest credentials.
 */
#include "components/onvifagent/OnvifHttp.h"

#include <curl/curl.h>

#include <mutex>
#include <strings.h>

namespace onvif {

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<HttpAnswer*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than given makes libcurl abort the transfer. The flag lets HttpFinish
    // report the size as the reason.
    if (answer->body.size() + n > kMaxAnswerBytes) {
        answer->tooLarge = true;
        return 0;   // ends the transfer with a write error
    }
    answer->body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<HttpAnswer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    // Every answer of the transfer (an authentication round trip has two) starts anew.
    if (line.compare(0, 5, "HTTP/") == 0)
        answer->authenticate.clear();
    static const char kName[] = "www-authenticate:";
    // Matches the header name case-insensitively and needs some text after it. Appending stops
    // once the collected text reaches 4096 bytes.
    if (n > sizeof kName - 1 && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
        if (answer->authenticate.size() < 4096)
            answer->authenticate += line.substr(sizeof kName - 1);
    }
    return n;
}

// The connections of a thread, kept alive between its calls. Every request gets a fresh handle
// that borrows them: a handle reused for a second transfer keeps a pointer to the first one's
// freed headers in this libcurl, which an answer opening with a folded header line then reads.
struct ThreadConnections {
    CURLSH* share = nullptr;
    ~ThreadConnections()
    {
        if (share)
            curl_share_cleanup(share);
    }
};

} // namespace

bool HttpAnswer::DigestChallenge() const
{
    if (status != 401)
        return false;
    // For example, "Digest realm=..." matches at any letter case, while a challenge naming only
    // Basic does not.
    for (size_t i = 0; i + 6 <= authenticate.size(); ++i)
        if (strncasecmp(authenticate.c_str() + i, "digest", 6) == 0)
            return true;
    return false;
}

void HttpGlobalInit()
{
    static std::once_flag once;
    // call_once runs the global init once even when several threads start at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist* HttpPrepare(CURL* h, const HttpRequest& r, HttpAnswer* answer)
{
    // The answer may still hold a previous request's results, so every field is reset.
    answer->transferred = false;
    answer->status = 0;
    answer->body.clear();
    answer->tooLarge = false;
    answer->authenticate.clear();
    answer->error.clear();
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    // Restricts the request to http and https, keeps signals out of timeouts for multithreaded
    // use, ignores proxy settings, and does not follow redirects.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // libcurl copies the body, so the request object need not outlive the transfer.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
    // A zero or negative timeout becomes 1 ms, because 0 would mean no limit to libcurl.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r.timeoutMs > 0 ? r.timeoutMs : 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, r.timeoutMs > 0 ? r.timeoutMs : 1L);
    // Rejects an answer early when its declared size is already too large.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 2048L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, answer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, answer);
    // A null value turns off libcurl's automatic decompression.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, r.unixSocket.empty() ? nullptr : r.unixSocket.c_str());
    if (!r.user.empty() || !r.password.empty()) {
        // Digest only: a Basic challenge is never answered, so the password never travels in
        // clear. Until curl holds the device's challenge it sends the POST without its body first.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(h, CURLOPT_USERNAME, r.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, r.password.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    }
    curl_slist* headers = nullptr;
    std::string type = "Content-Type: application/soap+xml; charset=utf-8";
    if (!r.action.empty())
        type += "; action=\"" + r.action + "\"";
    headers = curl_slist_append(headers, type.c_str());
    // The empty Expect header stops libcurl from waiting for a 100-continue before sending the
    // body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // The list must outlive the transfer, and the caller frees it.
    return headers;
}

void HttpFinish(CURL* h, int result, HttpAnswer& answer)
{
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    answer.status = status;
    const auto code = static_cast<CURLcode>(result);
    // A size error takes precedence over the status, so the caller sees the size as the reason.
    if (answer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        answer.tooLarge = true;
        answer.error = "answer larger than 1 MiB";
        answer.transferred = false;
        return;
    }
    // A status of at least 100 means an HTTP answer was read. A refused connection, for example,
    // leaves it false with libcurl's error text.
    answer.transferred = code == CURLE_OK && status >= 100;
    if (!answer.transferred)
        answer.error = code == CURLE_OK ? "no HTTP answer" : curl_easy_strerror(code);
}

void HttpPost(const HttpRequest& request, HttpAnswer& answer)
{
    HttpGlobalInit();
    // One share object per thread caches connections for every handle made on that thread, and it
    // is freed when the thread ends.
    thread_local ThreadConnections t;
    if (!t.share) {
        t.share = curl_share_init();
        if (t.share)
            curl_share_setopt(t.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    CURL* h = curl_easy_init();
    if (!h) {
        answer = HttpAnswer();
        answer.error = "no HTTP handle";
        return;
    }
    if (t.share)
        curl_easy_setopt(h, CURLOPT_SHARE, t.share);
    curl_slist* headers = HttpPrepare(h, request, &answer);
    CURLcode rc = curl_easy_perform(h);
    HttpFinish(h, rc, answer);
    // The handle is cleaned up before the header list it points to is freed.
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
}

} // namespace onvif
