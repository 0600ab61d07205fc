// HTTP of the ONVIF client, carried by libcurl: SOAP POSTs, with HTTP Digest once a device has
// answered 401 with a Digest challenge (Basic is never sent), connections kept alive per device,
// no proxy, no redirects, answers over 1 MiB refused. Blocking requests run on the calling thread with a
// thread-local handle; the event loop prepares its own handles for a multi handle.
#pragma once

#include <cstddef>
#include <string>

typedef void CURL;
struct curl_slist;

namespace onvif {

constexpr size_t kMaxAnswerBytes = 1 << 20;

struct HttpRequest {
    std::string url;
    std::string body;
    std::string action;       // SOAP action, given in the content type
    std::string user;         // HTTP Digest with these; both empty: no HTTP authentication
    std::string password;
    long timeoutMs = 5000;
    std::string unixSocket;   // tests: reach the server through this socket instead
};

struct HttpAnswer {
    bool transferred = false; // an HTTP answer came (any status)
    long status = 0;
    std::string body;
    bool tooLarge = false;
    std::string authenticate; // the WWW-Authenticate challenges of the last answer
    std::string error;        // why nothing usable came
    // A 401 that asks for HTTP Digest.
    bool DigestChallenge() const;
};

// One blocking request on the calling thread.
void HttpPost(const HttpRequest& request, HttpAnswer& answer);

// For the event loop: sets up `handle` for the request; the answer collects into `answer`, which
// must outlive the transfer, as must the returned header list (free it with curl_slist_free_all).
curl_slist* HttpPrepare(CURL* handle, const HttpRequest& request, HttpAnswer* answer);
// After the transfer of a prepared handle: fills status and error from the handle and the result.
void HttpFinish(CURL* handle, int curlResult, HttpAnswer& answer);

void HttpGlobalInit();

} // namespace onvif
