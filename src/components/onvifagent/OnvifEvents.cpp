/*
 * Keeps ONVIF pull-point event subscriptions alive on one background thread and hands their alarms
 * to callbacks. Subscribe stores a shared configuration in m_subs under m_mutex, wakes the loop
 * and starts the thread if none runs. EventLoop::Sync copies new entries into its own LoopSub
 * state machines and moves removed ones to a list for a final Unsubscribe request. Each LoopSub
 * cycles through create, pull and renew requests driven by the libcurl multi handle, and falls
 * back to Idle with a delay on loss. Deliver runs a callback only while its handle is still
 * subscribed, and Unsubscribe waits until that callback has returned.
 */
#include "components/onvifagent/OnvifEvents.h"

#include "app/Log.h"
#include "components/onvifagent/OnvifClient.h"
#include "components/onvifagent/OnvifHttp.h"
#include "components/onvifagent/OnvifSoap.h"
#include "platform/LogText.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace onvif {

namespace {

// Idle means no request is pending and the next one creates the subscription; Creating also leads
// to a create request, while Unsubscribing ends the entry.
enum class SubState { Idle, Creating, Pulling, Renewing, Unsubscribing };

struct LoopSub {
    std::shared_ptr<const CEventAgent::Shared> cfg;
    SubState state = SubState::Idle;
    bool inFlight = false;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpAnswer answer;
    // The steady-clock time before which no new request starts for this subscription.
    uint64_t nextAt = 0;
    // When the current request began; used to spot pulls that come back at once.
    uint64_t startedAt = 0;
    PullPoint pp;
    // Half of the lifetime the device granted; the first completed pull past this point switches
    // to Renewing.
    uint64_t renewAt = 0;
    // When the device will drop the subscription; a Pulling entry past this point is treated as
    // lost.
    uint64_t expiresAt = 0;
    // Count of consecutive pulls answered in under 200 ms with no notifications.
    int fastEmptyPulls = 0;
    bool made = false;   // logged as made, so a loss is logged once
    // The request in flight, sent again with HTTP Digest when the device asks for it.
    std::string lastUrl, lastAction, lastBody;
    long lastTimeoutMs = 0;
    bool lastToPullPoint = false;

    ~LoopSub()
    {
        if (headers)
            curl_slist_free_all(headers);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

// Builds the alarm record from the notification's UTC time, or from the wall clock now when it
// carries none, broken down into local time. The milliseconds are the remainder after whole
// seconds, so 5250 ms gives second 5 and millisecond 250, always in the range 0 to 999.
OnvifAlarmRecord MakeRecord(const CEventAgent::Shared& sub, const Notification& n, int kind)
{
    OnvifAlarmRecord rec{};
    CopyText(rec.szAddress, sub.host);
    int64_t ms = n.utcMs;
    if (ms <= 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    time_t t = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    rec.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    rec.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    rec.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    rec.wDay = static_cast<uint16_t>(tm.tm_mday);
    rec.wHour = static_cast<uint16_t>(tm.tm_hour);
    rec.wMinute = static_cast<uint16_t>(tm.tm_min);
    rec.wSecond = static_cast<uint16_t>(tm.tm_sec);
    rec.wMilliseconds = static_cast<uint16_t>(((ms % 1000) + 1000) % 1000);
    rec.nAlarmKind = kind;
    CopyText(rec.szText, n.topic);
    return rec;
}

} // namespace

// The loop of the event thread; lives on that thread only.
struct EventLoop {
    explicit EventLoop(CEventAgent& a) : agent(a) {}
    CEventAgent& agent;
    CURLM* multi = nullptr;
    std::map<int, std::unique_ptr<LoopSub>> live;
    std::vector<std::unique_ptr<LoopSub>> ending;
    OnvifAgentSettings settings;

    // The SOAP header carries the security header, a WS-Addressing Action, a fresh MessageID and
    // To. Requests to the pull point also append its reference parameters. Digest credentials go
    // to libcurl only for URLs already marked as asking for Digest. Any failure to init or queue
    // the request leaves the entry Idle and retries it after nResubscribeMs.
    void Begin(LoopSub& s, SubState state, const std::string& url, const char* act, const std::string& body, long timeoutMs,
               bool toPullPoint)
    {
        // A fresh handle for every request (see OnvifHttp.cpp); the multi handle keeps the
        // connection to the device open between them.
        if (s.easy)
            curl_easy_cleanup(s.easy);
        s.easy = curl_easy_init();
        if (!s.easy) {
            s.state = SubState::Idle;
            s.nextAt = SteadyMs() + static_cast<uint64_t>(settings.nResubscribeMs);
            return;
        }
        std::string header = SecurityHeaderFor(url, s.cfg->user, s.cfg->password);
        header += "<a:Action>" + XmlEscape(act) + "</a:Action><a:MessageID>" + NewMessageId() +
                  "</a:MessageID><a:To>" + XmlEscape(url) + "</a:To>";
        if (toPullPoint)
            header += s.pp.referenceXml;
        HttpRequest req;
        req.url = url;
        req.action = act;
        req.body = Envelope(header, body);
        if (WantsHttpDigest(url)) {
            req.user = s.cfg->user;
            req.password = s.cfg->password;
        }
        req.timeoutMs = timeoutMs;
        // Keeps the request so Complete can send it again unchanged with Digest credentials.
        s.lastUrl = url;
        s.lastAction = act;
        s.lastBody = body;
        s.lastTimeoutMs = timeoutMs;
        s.lastToPullPoint = toPullPoint;
        // The old header list is freed only here, after the handle that used it was cleaned up
        // above.
        if (s.headers)
            curl_slist_free_all(s.headers);
        s.headers = HttpPrepare(s.easy, req, &s.answer);
        s.state = state;
        s.startedAt = SteadyMs();
        if (curl_multi_add_handle(multi, s.easy) == CURLM_OK) {
            s.inFlight = true;
        } else {
            s.state = SubState::Idle;
            s.nextAt = SteadyMs() + static_cast<uint64_t>(settings.nResubscribeMs);
        }
    }

    // Only detaches the handle from the multi handle. The easy handle itself is freed by the next
    // Begin or by the LoopSub destructor.
    void Abort(LoopSub& s)
    {
        if (s.inFlight) {
            curl_multi_remove_handle(multi, s.easy);
            s.inFlight = false;
        }
    }

    // An ISO 8601 duration: 60 gives "PT60S".
    std::string Duration(int seconds) { return "PT" + std::to_string(seconds) + "S"; }

    void StartNext(LoopSub& s)
    {
        const long workerMs = settings.nWorkerCallMs;
        switch (s.state) {
        case SubState::Idle:
        case SubState::Creating:
            // Idle and Creating both send a new CreatePullPointSubscription.
            Begin(s, SubState::Creating, s.cfg->eventAddr, action::CreatePullPointSubscription,
                  std::string("<tev:CreatePullPointSubscription xmlns:tev=\"") + kNsEvents +
                      "\"><tev:InitialTerminationTime>" + Duration(settings.nSubscriptionSeconds) +
                      "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
                  workerMs, false);
            break;
        case SubState::Pulling:
            // The HTTP timeout adds the worker call time to the long-poll wait, so a device that
            // holds the pull for its full time is not cut off. For example, 10 s of pull and 5000
            // ms give 15000 ms.
            Begin(s, SubState::Pulling, s.pp.address, action::PullMessages,
                  std::string("<tev:PullMessages xmlns:tev=\"") + kNsEvents + "\"><tev:Timeout>" +
                      Duration(settings.nPullSeconds) + "</tev:Timeout><tev:MessageLimit>32</tev:MessageLimit></tev:PullMessages>",
                  settings.nPullSeconds * 1000L + workerMs, true);
            break;
        case SubState::Renewing:
            Begin(s, SubState::Renewing, s.pp.address, action::Renew,
                  std::string("<wsnt:Renew xmlns:wsnt=\"") + kNsNotification + "\"><wsnt:TerminationTime>" +
                      Duration(settings.nSubscriptionSeconds) + "</wsnt:TerminationTime></wsnt:Renew>",
                  workerMs, true);
            break;
        case SubState::Unsubscribing:
            // Unsubscribe gets a fixed 2000 ms so that ending entries do not linger.
            Begin(s, SubState::Unsubscribing, s.pp.address, action::Unsubscribe,
                  std::string("<wsnt:Unsubscribe xmlns:wsnt=\"") + kNsNotification + "\"/>", 2000, true);
            break;
        }
    }

    // The subscription's lifetime from the device's own clock readings, else the one asked for.
    void SetLifetime(LoopSub& s, int64_t currentMs, int64_t terminationMs)
    {
        // Using the difference between the device's own two times makes clock skew between hosts
        // irrelevant. For example, a current time of 12:00:00 and a termination of 12:01:00 give
        // 60000 ms, with the renewal due after 30000 ms. The floor of 4000 ms keeps renewals at
        // least 2 s apart.
        int64_t life = settings.nSubscriptionSeconds * 1000LL;
        if (currentMs > 0 && terminationMs > currentMs)
            life = terminationMs - currentMs;
        life = std::max<int64_t>(life, 4000);
        const uint64_t now = SteadyMs();
        s.expiresAt = now + static_cast<uint64_t>(life);
        s.renewAt = now + static_cast<uint64_t>(life / 2);
    }

    void Lost(LoopSub& s, const std::string& why, uint64_t delayMs)
    {
        // Logged only when the subscription had been made, so repeated failed create attempts stay
        // silent.
        if (s.made)
            WriteLog(6, "OnvifAgent: subscription %d to %s lost (%s)", s.cfg->handle,
                     MaskUrlCredentials(s.cfg->eventAddr).c_str(), why.c_str());
        s.made = false;
        s.pp = PullPoint();
        s.state = SubState::Idle;
        s.nextAt = SteadyMs() + delayMs;
    }

    void Complete(LoopSub& s, CURLcode code)
    {
        // Detaching from the multi handle comes first, because Begin below may reuse the entry and
        // add a new handle.
        curl_multi_remove_handle(multi, s.easy);
        s.inFlight = false;
        HttpFinish(s.easy, code, s.answer);
        const bool login = !s.cfg->user.empty() || !s.cfg->password.empty();
        // Each URL is retried with Digest only once. Once the URL is marked, a second 401 falls
        // through to the normal handling as a failure.
        if (login && s.answer.DigestChallenge() && !WantsHttpDigest(s.lastUrl)) {
            SetWantsHttpDigest(s.lastUrl);
            // Copies are taken because Begin overwrites the lastUrl, lastAction and lastBody
            // fields these values come from.
            const std::string url = s.lastUrl, act = s.lastAction, body = s.lastBody;
            Begin(s, s.state, url, act.c_str(), body, s.lastTimeoutMs, s.lastToPullPoint);
            return;
        }
        TiXmlDocument doc;
        CallResult r = ReadAnswer(s.answer.transferred, s.answer.status, s.answer.body, s.answer.error, doc);
        const uint64_t now = SteadyMs();
        const uint64_t pause = static_cast<uint64_t>(settings.nResubscribeMs);
        switch (s.state) {
        case SubState::Creating:
            if (r.status == CallStatus::Ok && ParseCreatePullPoint(r.body, s.pp)) {
                // Pulls, renewals and the unsubscribe go to the host and port asked.
                s.pp.address = KeepAskedHost(s.pp.address, s.cfg->eventAddr, "pull point");
                SetLifetime(s, s.pp.currentMs, s.pp.terminationMs);
                s.state = SubState::Pulling;
                // The first pull starts on the next pass of the loop.
                s.nextAt = now;
                s.made = true;
                WriteLog(6, "OnvifAgent: subscription %d to %s made", s.cfg->handle,
                         MaskUrlCredentials(s.cfg->eventAddr).c_str());
            } else {
                Lost(s, r.error.empty() ? "no pull point in the answer" : r.error, pause);
            }
            break;
        case SubState::Pulling: {
            std::vector<Notification> notes;
            int64_t cur = 0, term = 0;
            if (r.status != CallStatus::Ok || !ParsePullMessages(r.body, notes, &cur, &term)) {
                // A fault means the device no longer knows the subscription: make it again now.
                Lost(s, r.error.empty() ? "not a pull answer" : r.error, r.status == CallStatus::Fault ? 0 : pause);
                break;
            }
            // A pull answer that carries the device's times extends the expiry without a renewal.
            if (cur > 0 && term > cur)
                s.expiresAt = now + static_cast<uint64_t>(term - cur);
            for (const Notification& n : notes)
                if (int kind = AlarmKindOf(n))
                    agent.Deliver(*s.cfg, MakeRecord(*s.cfg, n, kind));
            // A device that answers at once although nothing happened is not pulled in a tight loop.
            s.fastEmptyPulls = notes.empty() && now - s.startedAt < 200 ? s.fastEmptyPulls + 1 : 0;
            s.nextAt = s.fastEmptyPulls >= 3 ? now + 500 : now;
            // The renewal is sent after this pull completes, and the next pull follows the
            // renewal.
            if (now >= s.renewAt)
                s.state = SubState::Renewing;
            break;
        }
        case SubState::Renewing:
            if (r.status == CallStatus::Ok && Child(r.body, "RenewResponse")) {
                const TiXmlElement* rr = Child(r.body, "RenewResponse");
                int64_t cur = 0, term = 0;
                ParseDateTime(Text(Child(rr, "CurrentTime")), cur);
                ParseDateTime(Text(Child(rr, "TerminationTime")), term);
                SetLifetime(s, cur, term);
                s.state = SubState::Pulling;
                s.nextAt = now;
            } else {
                Lost(s, r.error.empty() ? "renewal refused" : r.error, r.status == CallStatus::Fault ? 0 : pause);
            }
            break;
        case SubState::Unsubscribing:
        case SubState::Idle:
            // Returning to Idle is what lets Run drop an entry from the ending list after its one
            // Unsubscribe.
            s.state = SubState::Idle;
            break;
        }
    }

    // Takes new subscriptions in and ends the ones that were cancelled; false when the loop ends.
    bool Sync()
    {
        // Runs under the agent's mutex, so the subscription map and the stop flag are seen
        // consistently with Subscribe and Unsubscribe. The settings are refreshed on every pass.
        std::lock_guard<std::mutex> lk(agent.m_mutex);
        if (agent.m_stop) {
            // Clearing m_multi stops later wake-ups from reaching a handle about to be freed.
            // Clearing m_running lets StartThread start a new loop.
            agent.m_running = false;
            agent.m_multi = nullptr;
            return false;
        }
        settings = GetOnvifAgentSettings();
        for (const auto& [h, cfg] : agent.m_subs) {
            if (!live.count(h)) {
                auto s = std::make_unique<LoopSub>();
                s->cfg = cfg;
                live.emplace(h, std::move(s));
            }
        }
        for (auto it = live.begin(); it != live.end();) {
            if (agent.m_subs.count(it->first)) {
                ++it;
                continue;
            }
            LoopSub& s = *it->second;
            Abort(s);
            // A cancelled entry with a pull point gets one Unsubscribe request. One with no pull
            // point is simply dropped with its request aborted.
            if (!s.pp.address.empty()) {
                s.state = SubState::Unsubscribing;
                s.nextAt = 0;
                ending.push_back(std::move(it->second));
            }
            it = live.erase(it);
        }
        // With nothing left to drive, the thread ends, and the next Subscribe starts a new thread.
        if (live.empty() && ending.empty()) {
            agent.m_running = false;
            agent.m_multi = nullptr;
            return false;
        }
        return true;
    }

    void Run()
    {
        multi = curl_multi_init();
        {
            std::lock_guard<std::mutex> lk(agent.m_mutex);
            // The multi handle is published so that other threads can wake curl_multi_poll.
            agent.m_multi = multi;
        }
        while (Sync()) {
            const uint64_t now = SteadyMs();
            uint64_t nextDue = now + 200;
            for (auto& [h, s] : live) {
                if (s->inFlight)
                    continue;
                if (s->state == SubState::Pulling && s->expiresAt && now >= s->expiresAt) {
                    // A lost entry gets a zero delay, so the check below starts a new subscription
                    // in the same pass.
                    Lost(*s, "expired", 0);
                }
                if (now >= s->nextAt)
                    StartNext(*s);
                else
                    nextDue = std::min(nextDue, s->nextAt);
            }
            for (auto& s : ending)
                if (!s->inFlight && s->state == SubState::Unsubscribing)
                    StartNext(*s);
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                CURL* easy = msg->easy_handle;
                const CURLcode code = msg->data.result;
                LoopSub* owner = nullptr;
                // The finished transfer is matched to its entry by easy handle. A handle with no
                // owner is only detached.
                for (auto& [h, s] : live)
                    if (s->easy == easy)
                        owner = s.get();
                for (auto& s : ending)
                    if (s->easy == easy)
                        owner = s.get();
                if (owner)
                    Complete(*owner, code);
                else
                    curl_multi_remove_handle(multi, easy);
            }
            // Unsubscribed ones are done after their one request.
            ending.erase(std::remove_if(ending.begin(), ending.end(),
                                        [](const std::unique_ptr<LoopSub>& s) {
                                            // An entry leaves the list once Complete has set it
                                            // out of Unsubscribing, or once Begin failed to queue
                                            // it.
                                            return !s->inFlight && s->state != SubState::Unsubscribing;
                                        }),
                         ending.end());
            const uint64_t after = SteadyMs();
            // The wait lasts until the earliest due request but never more than 200 ms.
            // curl_multi_wakeup from another thread cuts it short.
            int wait = nextDue > after ? static_cast<int>(std::min<uint64_t>(nextDue - after, 200)) : 0;
            curl_multi_poll(multi, nullptr, 0, wait, nullptr);
        }
        // Every handle is detached before the LoopSubs free them and before the multi handle is
        // cleaned up.
        for (auto& [h, s] : live)
            Abort(*s);
        for (auto& s : ending)
            Abort(*s);
        live.clear();
        ending.clear();
        curl_multi_cleanup(multi);
        multi = nullptr;
    }
};

CEventAgent& CEventAgent::Instance()
{
    static CEventAgent agent;
    return agent;
}

CEventAgent::~CEventAgent()
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Clearing the subscriptions and waking the loop makes Sync end it. The join is done under
        // m_startMutex, so StartThread cannot start a new thread meanwhile.
        m_stop = true;
        m_subs.clear();
        if (m_multi)
            curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    std::lock_guard<std::mutex> lk(m_startMutex);
    if (m_thread.joinable())
        m_thread.join();
}

int CEventAgent::Subscribe(const std::string& eventAddr, const std::string& user, const std::string& password,
                           OVF_AlarmCallback callback, void* context)
{
    std::string host, path;
    int port = 0;
    // Returns 0 when there is no callback, when the URL does not split into host, port and path,
    // or when the agent is stopping, so 0 never names a subscription.
    if (!callback || !SplitHttpUrl(eventAddr, host, port, path))
        return 0;
    HttpGlobalInit();
    int handle = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_stop)
            return 0;
        auto sub = std::make_shared<Shared>();
        handle = m_nextHandle;
        // Handles wrap from 0x7FFFFFFF back to 1, so they stay positive.
        m_nextHandle = m_nextHandle == 0x7FFFFFFF ? 1 : m_nextHandle + 1;
        sub->handle = handle;
        sub->eventAddr = eventAddr;
        sub->user = user;
        sub->password = password;
        sub->host = host;
        sub->callback = callback;
        sub->context = context;
        m_subs[handle] = sub;
        // A running loop is woken so that Sync takes the new entry in at once.
        if (m_multi)
            curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    StartThread();
    return handle;
}

void CEventAgent::StartThread()
{
    // m_startMutex serialises starts, so two callers cannot both create a thread.
    std::lock_guard<std::mutex> start(m_startMutex);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_running || m_subs.empty())
            return;
    }
    // A loop that has just ended is joined before the next one starts.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lk(m_mutex);
    // Set under the mutex before the thread exists, so a concurrent Subscribe sees a loop already
    // starting.
    m_running = true;
    m_thread = std::thread([this] {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            // The loop's thread id lets Unsubscribe, when called from inside a callback, skip
            // waiting for itself.
            m_loopId = std::this_thread::get_id();
        }
        EventLoop loop(*this);
        loop.Run();
    });
}

int CEventAgent::Unsubscribe(int handle)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    auto it = m_subs.find(handle);
    // Returns -1 for an unknown or already removed handle.
    if (it == m_subs.end())
        return -1;
    m_subs.erase(it);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    if (std::this_thread::get_id() != m_loopId)
        m_cv.wait(lk, [&] { return m_inCallback != handle; });
    return 0;
}

void CEventAgent::Deliver(const Shared& sub, const OnvifAlarmRecord& rec)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // A subscription removed since the notification arrived gets no call.
        if (!m_subs.count(sub.handle))
            return;
        m_inCallback = sub.handle;
    }
    // The callback runs without the lock, so it may call Subscribe or Unsubscribe itself.
    sub.callback(&rec, sub.context);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_inCallback = 0;
    }
    // Wakes any Unsubscribe waiting for this callback to finish.
    m_cv.notify_all();
}

} // namespace onvif
