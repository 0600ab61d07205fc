#include "devsim/DevSimDecoder.h"

#include "platform/XmlFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A pull that failed tries again after this long, as a decoder on a wall would.
constexpr int kRetryMs = 1000;
// Socket time-out of a pull (FFmpeg's RTSP "timeout", in microseconds).
constexpr const char* kSocketTimeoutUs = "5000000";

struct Entry {
    int index = 0;
    std::string url, user, password;
    bool tcp = false;
};

struct Scheme {
    std::string mode, playTime;
    int seconds = 0;   // 0: the entry stays until the next list
    std::vector<Entry> entries;
};

// A whole positive number of seconds, else 0.
int Seconds(const std::string& text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

std::string PercentEncode(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The Url with the entry's login as its user information, as FFmpeg takes it.
std::string PullUrl(const Entry& e)
{
    const std::string scheme = "rtsp://";
    if (e.user.empty() && e.password.empty())
        return e.url;
    return scheme + PercentEncode(e.user) + ":" + PercentEncode(e.password) + "@" + e.url.substr(scheme.size());
}

// The play list's scheme entries; false when the text is not a play list: not XML, another root,
// no scheme entry, no play entry in any of them, or a play entry without an RTSP Url or with a
// window index outside 1 to 16.
bool ParsePlayList(const std::string& text, std::vector<Scheme>& out)
{
    TiXmlDocument doc;
    if (!ParseXmlText(text, doc))
        return false;
    const TiXmlElement* root = doc.RootElement();
    if (!root || root->ValueStr() != "PlayListConfig")
        return false;
    size_t entries = 0;
    for (const TiXmlElement* s = root->FirstChildElement("SchemeEntry"); s; s = s->NextSiblingElement("SchemeEntry")) {
        Scheme sc;
        sc.mode = s->Attribute("SchemeMode") ? s->Attribute("SchemeMode") : "";
        sc.playTime = s->Attribute("PlayTime") ? s->Attribute("PlayTime") : "";
        sc.seconds = Seconds(sc.playTime);
        for (const TiXmlElement* p = s->FirstChildElement("PlayEntry"); p; p = p->NextSiblingElement("PlayEntry")) {
            Entry e;
            e.url = p->Attribute("Url") ? p->Attribute("Url") : "";
            e.user = p->Attribute("Username") ? p->Attribute("Username") : "";
            e.password = p->Attribute("Password") ? p->Attribute("Password") : "";
            const char* tcp = p->Attribute("RtspOverTcp");
            e.tcp = tcp && std::string(tcp) == "1";
            if (const char* index = p->Attribute("PlayIndex")) {
                e.index = Seconds(index);
                if (e.index < 1 || e.index > 16)
                    return false;
            }
            if (e.url.compare(0, 7, "rtsp://") != 0 || e.url.size() == 7)
                return false;
            sc.entries.push_back(e);
        }
        entries += sc.entries.size();
        out.push_back(sc);
    }
    return !out.empty() && entries > 0;
}

// One window's pull, on a thread of its own.
struct Window {
    Entry entry;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> frames{0};
    mutable std::mutex m;
    std::string error;
    std::thread thread;

    void SetError(const std::string& e)
    {
        std::lock_guard<std::mutex> lk(m);
        error = e;
    }
    std::string Error() const
    {
        std::lock_guard<std::mutex> lk(m);
        return error;
    }
    void Pause(int ms)
    {
        for (int t = 0; t < ms && !stop; t += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    static int Interrupt(void* p) { return static_cast<Window*>(p)->stop.load() ? 1 : 0; }

    void Run()
    {
        const std::string url = PullUrl(entry);
        while (!stop) {
            AVFormatContext* fmt = avformat_alloc_context();
            if (!fmt) {
                SetError("out of memory");
                return;
            }
            fmt->interrupt_callback.callback = &Window::Interrupt;
            fmt->interrupt_callback.opaque = this;
            AVDictionary* opts = nullptr;
            av_dict_set(&opts, "rtsp_transport", entry.tcp ? "tcp" : "udp", 0);
            av_dict_set(&opts, "timeout", kSocketTimeoutUs, 0);
            int r = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);   // frees fmt on failure
            av_dict_free(&opts);
            if (r < 0) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(r, text, sizeof text);
                SetError(std::string("open: ") + text);
                Pause(kRetryMs);
                continue;
            }
            int video = -1;
            for (unsigned i = 0; i < fmt->nb_streams; ++i)
                if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0)
                    video = static_cast<int>(i);
            SetError(video < 0 ? "no video stream" : "");
            AVPacket* pkt = av_packet_alloc();
            int64_t lastPts = AV_NOPTS_VALUE;
            while (!stop && pkt) {
                r = av_read_frame(fmt, pkt);
                if (r < 0) {
                    if (!stop) {
                        char text[AV_ERROR_MAX_STRING_SIZE] = {};
                        av_strerror(r, text, sizeof text);
                        SetError(std::string("read: ") + text);
                    }
                    break;
                }
                // The parts of one picture share its time stamp: a new one is a new frame.
                if (pkt->stream_index == video && (pkt->pts == AV_NOPTS_VALUE || pkt->pts != lastPts)) {
                    lastPts = pkt->pts;
                    ++frames;
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            avformat_close_input(&fmt);
            Pause(kRetryMs);
        }
    }
};

} // namespace

struct CDevSimDecoder::Impl {
    mutable std::mutex m;
    std::condition_variable cv;
    bool quit = false;
    bool changed = false;           // a new list or a stop waits for the controller
    std::vector<Scheme> next;       // the list the controller takes next (empty: stop)
    std::vector<Scheme> schemes;    // the list playing
    std::vector<std::unique_ptr<Window>> windows;
    DevSimDecoderState st;
    int secondMs = 1000;
    std::thread controller;

    // Starts scheme entry i; called with the lock held, the old windows already gone.
    void StartScheme(size_t i)
    {
        st.scheme = static_cast<int>(i);
        ++st.schemeStarts;
        st.schemeMode = schemes[i].mode;
        st.playTime = schemes[i].playTime;
        for (const Entry& e : schemes[i].entries) {
            auto w = std::make_unique<Window>();
            w->entry = e;
            Window* raw = w.get();
            w->thread = std::thread([raw] { raw->Run(); });
            windows.push_back(std::move(w));
        }
    }

    // Takes the running windows out and stops them without the lock.
    void StopWindows(std::unique_lock<std::mutex>& lk)
    {
        std::vector<std::unique_ptr<Window>> old;
        old.swap(windows);
        lk.unlock();
        for (auto& w : old)
            w->stop = true;
        for (auto& w : old)
            if (w->thread.joinable())
                w->thread.join();
        lk.lock();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lk(m);
        Clock::time_point started = Clock::now();
        while (!quit) {
            if (changed) {
                changed = false;
                // Nothing of the old list plays from here on, also while its pulls end.
                st.scheme = -1;
                st.schemeMode.clear();
                st.playTime.clear();
                StopWindows(lk);
                if (changed || quit)
                    continue;   // another command came meanwhile
                schemes.swap(next);
                next.clear();
                if (!schemes.empty())
                    StartScheme(0);
                started = Clock::now();
                continue;
            }
            const bool steps = st.scheme >= 0 && schemes.size() > 1 && schemes[static_cast<size_t>(st.scheme)].seconds > 0;
            if (!steps) {
                cv.wait(lk, [this] { return quit || changed; });
                continue;
            }
            const auto due = started + std::chrono::milliseconds(
                                            static_cast<int64_t>(schemes[static_cast<size_t>(st.scheme)].seconds) * secondMs);
            if (cv.wait_until(lk, due, [this] { return quit || changed; }))
                continue;
            // The stay time is over: the next scheme entry, round again after the last.
            const size_t following = (static_cast<size_t>(st.scheme) + 1) % schemes.size();
            StopWindows(lk);
            if (changed || quit)
                continue;
            StartScheme(following);
            started = Clock::now();
        }
        StopWindows(lk);
    }
};

CDevSimDecoder::CDevSimDecoder() : d(std::make_unique<Impl>())
{
    d->controller = std::thread([this] { d->Run(); });
}

CDevSimDecoder::~CDevSimDecoder()
{
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->quit = true;
    }
    d->cv.notify_all();
    if (d->controller.joinable())
        d->controller.join();
}

bool CDevSimDecoder::PlayList(const std::string& text)
{
    std::vector<Scheme> schemes;
    const bool ok = ParsePlayList(text, schemes);
    {
        std::lock_guard<std::mutex> lk(d->m);
        ++d->st.lists;
        if (!ok) {
            ++d->st.malformed;
            return false;
        }
        d->st.lastList = text;
        d->st.schemes = static_cast<int>(schemes.size());
        d->st.schemeStarts = 0;
        d->next = std::move(schemes);
        d->changed = true;
    }
    d->cv.notify_all();
    return true;
}

void CDevSimDecoder::Stop()
{
    {
        std::lock_guard<std::mutex> lk(d->m);
        ++d->st.stops;
        d->next.clear();
        d->changed = true;
    }
    d->cv.notify_all();
}

void CDevSimDecoder::SetSecondMs(int ms)
{
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->secondMs = ms > 0 ? ms : 1;
    }
    d->cv.notify_all();
}

DevSimDecoderState CDevSimDecoder::State() const
{
    std::lock_guard<std::mutex> lk(d->m);
    DevSimDecoderState st = d->st;
    // A command not yet taken by the controller already counts: nothing plays from the old list.
    if (d->changed) {
        st.scheme = -1;
        st.windows.clear();
        return st;
    }
    for (const auto& w : d->windows) {
        DevSimDecoderWindow out;
        out.index = w->entry.index;
        out.url = w->entry.url;
        out.user = w->entry.user;
        out.overTcp = w->entry.tcp;
        out.frames = w->frames;
        out.error = w->Error();
        st.windows.push_back(out);
    }
    return st;
}

std::string DevSimDecoderReport(const DevSimDecoderState& st, const std::string& indent)
{
    std::ostringstream out;
    out << indent << "decoder lists " << st.lists << " malformed " << st.malformed << " stops " << st.stops;
    if (st.scheme >= 0)
        out << " playing scheme " << st.scheme + 1 << "/" << st.schemes << " mode " << st.schemeMode << " playtime "
            << st.playTime << " starts " << st.schemeStarts;
    else
        out << " stopped";
    out << "\n" << indent << "last list: " << (st.lastList.empty() ? "-" : st.lastList) << "\n";
    for (const DevSimDecoderWindow& w : st.windows)
        out << indent << "window " << w.index << " url " << w.url << (w.overTcp ? " tcp" : " udp") << " frames "
            << w.frames << " error " << (w.error.empty() ? "-" : w.error) << "\n";
    return out.str();
}
