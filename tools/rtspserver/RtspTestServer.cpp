#include "RtspTestServer.h"
#include "../../src/platform/TsanAnnotate.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include <condition_variable>
#include <mutex>
#include <atomic>
#include <thread>

// Four seconds of encoded pictures (a key frame every second), and a tone in mu-law.
struct CRtspTestServer::Loop {
    int fps = 25;
    std::vector<std::vector<unsigned char>> frames;
    std::vector<bool> keys;
    std::vector<unsigned char> tone;   // one second, 8 kHz
};

struct CRtspTestServer::Impl {
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    guint sourceId = 0;
    std::thread thread;
    // RTSP connections open now; shared with the connections, which may close after the server.
    std::shared_ptr<std::atomic<int>> clients = std::make_shared<std::atomic<int>>(0);
};

namespace {

bool HasElement(const char* name)
{
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f)
        return false;
    gst_object_unref(f);
    return true;
}

// Where a looped picture's dial sits (top left) and how large it is; the label follows it.
struct DialPlace {
    int x, y, size;
};

DialPlace Dial(const RtspTestStream& s)
{
    int pad = std::max(4, s.height / 24);
    return {pad, pad, std::max(12, s.height / 9) & ~1};
}

// A running clock over a live picture, and the stream's label at the top left (right of the dial
// on a looped picture), when the text overlay plugin is installed. A looped picture gets no clock:
// it would jump back every loop; its dial turns instead.
std::string Overlay(const RtspTestStream& s, bool live)
{
    std::string o;
    if (!s.label.empty() && HasElement("textoverlay")) {
        std::string text;
        for (char ch : s.label)
            if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20)
                text += ch;
        std::string place;
        if (!live) {
            DialPlace d = Dial(s);
            place = " xpad=" + std::to_string(d.x + d.size + d.x / 2) + " ypad=" + std::to_string(d.y);
        }
        o += "textoverlay text=\"" + text + "\" valignment=top halignment=left font-desc=\"Sans Bold " +
             std::to_string(std::max(10, s.height / 12)) + "\" shaded-background=true" + place + " ! ";
    }
    if (live && HasElement("timeoverlay"))
        o += "timeoverlay ! ";
    return o;
}

unsigned char LinearToMulaw(int pcm)
{
    int mask = pcm < 0 ? 0x7F : 0xFF;
    int mag = std::min(std::abs(pcm), 32635) + 0x84;
    int exp = 7;
    for (int m = 0x4000; (mag & m) == 0 && exp > 0; m >>= 1)
        --exp;
    return static_cast<unsigned char>(((exp << 4) | ((mag >> (exp + 3)) & 0x0F)) ^ mask);
}

// Raw pictures of a live stream.
std::string VideoSource(const RtspTestStream& s)
{
    std::string caps = "video/x-raw,width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height);
    std::string rate = ",framerate=" + std::to_string(s.fps) + "/1";
    if (s.noise)
        return "videotestsrc pattern=snow num-buffers=1 ! " + caps + " ! imagefreeze is-live=true ! " + caps + rate + " ! ";
    return "videotestsrc is-live=true pattern=" + s.pattern + " horizontal-speed=2 ! " + caps + rate + " ! " + Overlay(s, true);
}

// The `count` raw pictures of a loop. A noise picture stays still. A test pattern is made for
// every picture (the bars' corner of noise changes on each, as a camera's sensor noise does) and
// moved by the probe on "motion" (LoopMotion), so that the loop has no seam; the ball, whose own
// path does not close within the loop, is taken once; snow, new on every picture by itself, only
// gets the dial.
std::string LoopSource(const RtspTestStream& s, int count)
{
    std::string caps = "video/x-raw,format=I420,width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height);
    std::string rate = ",framerate=" + std::to_string(s.fps) + "/1";
    std::string n = " num-buffers=" + std::to_string(count);
    if (s.noise)
        return "videotestsrc pattern=snow num-buffers=1 ! " + caps + " ! imagefreeze" + n + " ! " + caps + rate + " ! ";
    std::string src = s.pattern == "ball" ? "videotestsrc num-buffers=1 pattern=ball ! " + caps + " ! imagefreeze" + n +
                                                " ! " + caps + rate
                                          : "videotestsrc" + n + " pattern=" + s.pattern + " ! " + caps + rate;
    return src + " ! identity name=motion ! " + Overlay(s, false);
}

// Moves frame `index` of a loop of `count` pictures: the test pattern scrolls left and up by
// index/count of the picture's size, wrapping round (bands of any direction move, and the last
// picture leads into the first by one step like any other), and a dial at the top left turns its
// hand once per loop. Every picture of the loop differs from the one before, a plain one too.
class LoopMotion {
public:
    // Set up under the lock that the streaming thread takes: GStreamer starts that thread by means
    // a race detector cannot see.
    LoopMotion(const RtspTestStream& s, int count)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_count = std::max(1, count);
        m_scroll = s.pattern != "snow";
        m_dial = Dial(s);
        gst_video_info_set_format(&m_info, GST_VIDEO_FORMAT_I420, guint(s.width), guint(s.height));
    }

    // Taken down after the pipeline has stopped: the lock orders the streaming thread's last
    // picture before it, which GStreamer's own join does not show a race detector.
    ~LoopMotion() { std::lock_guard<std::mutex> lock(m_mtx); }

    static GstPadProbeReturn OnPicture(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* m = static_cast<LoopMotion*>(self);
        std::lock_guard<std::mutex> lock(m->m_mtx);
        GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buf;
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &m->m_info, buf, GstMapFlags(GST_MAP_READ | GST_MAP_WRITE))) {
            m->Move(frame);
            gst_video_frame_unmap(&frame);
        }
        ++m->m_index;
        return GST_PAD_PROBE_OK;
    }

private:
    void Move(GstVideoFrame& f)
    {
        for (int p = 0; p < 3; ++p) {
            auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&f, p));
            int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&f, p);
            int w = GST_VIDEO_FRAME_COMP_WIDTH(&f, p), h = GST_VIDEO_FRAME_COMP_HEIGHT(&f, p);
            if (m_scroll) {
                // Chroma moves by whole samples, luma by twice that, so colours stay on their shapes.
                int cw = GST_VIDEO_FRAME_COMP_WIDTH(&f, 1), ch = GST_VIDEO_FRAME_COMP_HEIGHT(&f, 1);
                int dx = int(int64_t(m_index % m_count) * cw / m_count) * (w / std::max(1, cw)) % w;
                int dy = int(int64_t(m_index % m_count) * ch / m_count) * (h / std::max(1, ch)) % h;
                m_plane.resize(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    std::memcpy(m_plane.data() + size_t(y) * w, data + size_t(y) * stride, size_t(w));
                for (int y = 0; y < h; ++y) {
                    const unsigned char* src = m_plane.data() + size_t((y + dy) % h) * w;
                    unsigned char* dst = data + size_t(y) * stride;
                    std::memcpy(dst, src + dx, size_t(w - dx));
                    std::memcpy(dst + (w - dx), src, size_t(dx));
                }
            }
            DrawDial(data, stride, w, h, p == 0 ? 1 : 2, p == 0);
        }
    }

    // The dial on one plane (`sub`: its samples per picture pixel); luma gets a white face with a
    // dark rim and hand, chroma a neutral face. Edges are blended by coverage.
    void DrawDial(unsigned char* data, int stride, int w, int h, int sub, bool luma)
    {
        const double r = m_dial.size / 2.0 / sub;
        const double cx = (m_dial.x + m_dial.size / 2.0) / sub, cy = (m_dial.y + m_dial.size / 2.0) / sub;
        const double line = std::max(1.5, m_dial.size / 14.0);
        const double a = 2 * M_PI * double(m_index % m_count) / m_count;
        const double hx = std::sin(a) * (r - 2 * line), hy = -std::cos(a) * (r - 2 * line);
        auto clamp01 = [](double v) { return std::min(1.0, std::max(0.0, v)); };
        for (int y = std::max(0, int(cy - r) - 1); y < std::min(h, int(cy + r) + 2); ++y) {
            for (int x = std::max(0, int(cx - r) - 1); x < std::min(w, int(cx + r) + 2); ++x) {
                double px = x + 0.5 - cx, py = y + 0.5 - cy, d = std::hypot(px, py);
                double face = clamp01(r + 0.5 - d);
                if (face <= 0)
                    continue;
                unsigned char& v = data[size_t(y) * stride + x];
                if (!luma) {
                    v = static_cast<unsigned char>(std::lround(v + (128 - v) * face));
                    continue;
                }
                double rim = clamp01(line / 2 + 0.5 - std::abs(d - (r - line / 2)));
                double t = clamp01((px * hx + py * hy) / (hx * hx + hy * hy));
                double hand = clamp01(line / 2 + 0.5 - std::hypot(px - t * hx, py - t * hy));
                double dark = std::max(rim, hand);
                double out = v + (235 - v) * face;
                v = static_cast<unsigned char>(std::lround(out + (16 - out) * dark * face));
            }
        }
    }

    std::mutex m_mtx;
    GstVideoInfo m_info{};
    int m_count = 1;
    bool m_scroll = true;
    DialPlace m_dial{};
    int m_index = 0;
    std::vector<unsigned char> m_plane;   // the plane being moved, before the move
};

// One slice per picture, as a camera sends it: x264's sliced threads (which its zero-latency tune
// turns on) cut every picture into one slice per thread, and the payloader then put the parameter
// sets in front of each slice of a key picture, which a receiver's parser takes for that many
// pictures of one time. A loop encoded at start takes frame threads instead; a live stream (small)
// one thread, which adds no delay.
std::string Encoder(const RtspTestStream& s, bool live)
{
    // Bit rate about 0.1 bit per pixel per frame unless given; main profile; a key frame every second.
    int kbps = s.kbps > 0 ? s.kbps : std::max(64, s.width * s.height * s.fps / 10000);
    std::string gop = std::to_string(s.fps);
    if (s.h265) {
        std::string rc = s.noise ? " qp=4" : " bitrate=" + std::to_string(kbps);
        return "x265enc tune=zerolatency speed-preset=" + s.preset + " key-int-max=" + gop + rc +
               " ! video/x-h265,profile=main,stream-format=byte-stream,alignment=au";
    }
    std::string rc = s.noise ? " pass=quant quantizer=4" : " bitrate=" + std::to_string(kbps);
    std::string threads = live || s.noise ? " threads=1" : "";
    return "x264enc tune=zerolatency sliced-threads=false speed-preset=" + s.preset + " key-int-max=" + gop + rc +
           threads + " ! video/x-h264,profile=main,stream-format=byte-stream,alignment=au";
}

std::string Payloader(const RtspTestStream& s)
{
    return std::string(s.h265 ? "rtph265pay" : "rtph264pay") + " name=pay0 pt=96 config-interval=-1";
}

// GStreamer hands these over between its threads by means a race detector cannot see: each has a
// lock of its own, taken by whoever fills it and whoever reads it.
struct Feeder {
    std::mutex mtx;
    std::shared_ptr<CRtspTestServer::Loop> loop;
    bool video = true;
    uint64_t index = 0;
    std::chrono::steady_clock::time_point start{};
    GstClockTime firstTime = 0;   // the running time of the first frame
};

struct FactoryLoop {
    std::mutex mtx;
    std::shared_ptr<CRtspTestServer::Loop> loop;
};

// Hands the next frame to the source at its time on the pipeline's running time: the source thread
// waits for it, so the stream keeps real time, and a pipeline held paused for a while (before its
// client's PLAY) goes on where it stopped. Each frame is stamped with the time it is due, as a
// camera stamps the moment it took the picture: a feeder that falls behind on a busy machine sends
// late, never two pictures of one time or a gap in the times.
void FeedNext(GstElement* src, guint, gpointer user)
{
    auto* f = static_cast<Feeder*>(user);
    std::lock_guard<std::mutex> lock(f->mtx);
    const auto& L = *f->loop;
    const auto dur = f->video ? std::chrono::microseconds(1000000 / L.fps) : std::chrono::microseconds(20000);
    const auto durNs = static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(dur).count());
    const GstClockTime running = gst_element_get_current_running_time(src);
    const auto wall = std::chrono::steady_clock::now();
    if (f->index == 0) {
        f->start = wall;
        f->firstTime = GST_CLOCK_TIME_IS_VALID(running) ? running : 0;
    }
    const GstClockTime due = f->firstTime + durNs * f->index;
    if (GST_CLOCK_TIME_IS_VALID(running)) {
        if (due > running)
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - running));
    } else if (f->start + dur * f->index > wall) {
        std::this_thread::sleep_for(f->start + dur * f->index - wall);   // no clock yet: real time
    }
    GstBuffer* buf;
    if (f->video) {
        size_t k = f->index % L.frames.size();
        buf = gst_buffer_new_memdup(L.frames[k].data(), L.frames[k].size());
        if (!L.keys[k])
            GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    } else {
        size_t off = (f->index * 160) % L.tone.size();
        buf = gst_buffer_new_memdup(L.tone.data() + off, 160);
    }
    GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = due;
    GST_BUFFER_DURATION(buf) = durNs;
    ++f->index;
    gst_app_src_push_buffer(GST_APP_SRC(src), buf);
}

void ConfigureLooped(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user)
{
    auto* shared = static_cast<FactoryLoop*>(user);
    std::shared_ptr<CRtspTestServer::Loop> loop;
    {
        std::lock_guard<std::mutex> lock(shared->mtx);
        loop = shared->loop;
    }
    GstElement* bin = gst_rtsp_media_get_element(media);
    for (const char* name : {"vsrc", "asrc"}) {
        GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), name);
        if (!src)
            continue;
        auto* f = new Feeder;
        {
            std::lock_guard<std::mutex> lock(f->mtx);
            f->loop = loop;
            f->video = std::string(name) == "vsrc";
        }
        g_object_set_data_full(G_OBJECT(media), name, f, [](gpointer p) {
            auto* feeder = static_cast<Feeder*>(p);
            {
                std::lock_guard<std::mutex> lock(feeder->mtx);
                feeder->loop.reset();
            }
            delete feeder;
        });
        g_signal_connect(src, "need-data", G_CALLBACK(FeedNext), f);
        gst_object_unref(src);
    }
    gst_object_unref(bin);
}

std::string LaunchLooped(const RtspTestStream& s)
{
    std::string codec = s.h265 ? "h265" : "h264";
    std::string v = "appsrc name=vsrc is-live=true format=time caps=video/x-" + codec +
                    ",stream-format=byte-stream,alignment=au,width=" + std::to_string(s.width) +
                    ",height=" + std::to_string(s.height) + ",framerate=" + std::to_string(s.fps) + "/1 ! " + codec +
                    "parse ! " + Payloader(s);
    if (s.audio)
        v += " appsrc name=asrc is-live=true format=time caps=audio/x-mulaw,rate=8000,channels=1 ! rtppcmupay name=pay1 pt=0";
    return "( " + v + " )";
}

std::string Launch(const RtspTestStream& s)
{
    std::string v = VideoSource(s) + Encoder(s, true) + " ! " + Payloader(s);
    if (s.audio)
        v += " audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1"
             " ! mulawenc ! rtppcmupay name=pay1 pt=0";
    return "( " + v + " )";
}

using ClientCount = std::shared_ptr<std::atomic<int>>;

// The count's holder is made on the server's thread and read and freed on the one that closes
// the client; GLib hands it over, which ThreadSanitizer cannot see, so the hand-over is told.
void OnClientClosed(GstRTSPClient*, gpointer count)
{
    tsan::AcquireInHandler(count);
    --**static_cast<ClientCount*>(count);
}

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer count)
{
    tsan::AcquireInHandler(count);
    ++**static_cast<ClientCount*>(count);
    auto* held = new ClientCount(*static_cast<ClientCount*>(count));
    tsan::ReleaseBeforePost(held);
    g_signal_connect_data(client, "closed", G_CALLBACK(OnClientClosed), held,
                          [](gpointer p, GClosure*) {
                              tsan::AcquireInHandler(p);
                              delete static_cast<ClientCount*>(p);
                          },
                          GConnectFlags(0));
}

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

std::shared_ptr<CRtspTestServer::Loop> EncodeLoop(const RtspTestStream& s)
{
    auto loop = std::make_shared<CRtspTestServer::Loop>();
    loop->fps = s.fps;
    // The queue lets the pictures be made while the encoder works.
    const int count = s.fps * 4;
    std::string desc = LoopSource(s, count) + "queue ! " + Encoder(s, false) + " ! appsink name=sink sync=false";
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(desc.c_str(), &err);
    if (!p) {
        g_clear_error(&err);
        return nullptr;
    }
    LoopMotion motion(s, count);
    if (GstElement* m = gst_bin_get_by_name(GST_BIN(p), "motion")) {
        GstPad* pad = gst_element_get_static_pad(m, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, LoopMotion::OnPicture, &motion, nullptr);
        gst_object_unref(pad);
        gst_object_unref(m);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    gst_element_set_state(p, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* b = gst_sample_get_buffer(sample);
        GstMapInfo m;
        if (gst_buffer_map(b, &m, GST_MAP_READ)) {
            loop->frames.emplace_back(m.data, m.data + m.size);
            loop->keys.push_back(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT));
            gst_buffer_unmap(b, &m);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    loop->tone.resize(8000);
    for (size_t i = 0; i < loop->tone.size(); ++i)
        loop->tone[i] = LinearToMulaw(static_cast<int>(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000)));
    return loop->frames.empty() ? nullptr : loop;
}

// Loops are shared by every server of the process (a simulator runs one server per device), so
// each picture size is encoded once.
std::shared_ptr<CRtspTestServer::Loop> SharedLoop(const RtspTestStream& s)
{
    static std::mutex mtx;
    static std::map<std::string, std::shared_ptr<CRtspTestServer::Loop>> loops;   // by size, rate, kind and label
    std::lock_guard<std::mutex> lock(mtx);
    std::string key = std::to_string(s.width) + "x" + std::to_string(s.height) + "@" + std::to_string(s.fps) +
                      (s.h265 ? ":h265" : "") + (s.noise ? ":noise" : "") + ":" + std::to_string(s.kbps) + ":" +
                      s.pattern + ":" + s.preset + ":" + s.label;
    auto& loop = loops[key];
    if (!loop)
        loop = EncodeLoop(s);
    return loop;
}

} // namespace

CRtspTestServer::CRtspTestServer() { gst_init(nullptr, nullptr); }

CRtspTestServer::~CRtspTestServer() { Stop(); }

void CRtspTestServer::SetAuth(const std::string& user, const std::string& password)
{
    m_user = user;
    m_password = password;
}

std::vector<RtspTestStream> CRtspTestServer::CameraStreams(const std::string& mainPath, const std::string& subPath)
{
    return {{mainPath, 640, 360, 25, true}, {subPath, 320, 180, 25, true}};
}

bool CRtspTestServer::Start(const std::string& address, int port, const std::vector<RtspTestStream>& streams)
{
    Stop();
    m_p = new Impl;
    m_p->ctx = g_main_context_new();
    m_p->loop = g_main_loop_new(m_p->ctx, FALSE);
    m_p->server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_p->server, address.c_str());
    gst_rtsp_server_set_service(m_p->server, std::to_string(port).c_str());
    auto* counted = new ClientCount(m_p->clients);
    tsan::ReleaseBeforePost(counted);
    g_signal_connect_data(m_p->server, "client-connected", G_CALLBACK(OnClientConnected), counted,
                          [](gpointer p, GClosure*) { delete static_cast<ClientCount*>(p); }, GConnectFlags(0));
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_p->server);
    for (const auto& s : streams) {
        GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
        if (s.preEncoded) {
            auto loop = SharedLoop(s);
            if (!loop) {
                g_object_unref(f);
                continue;
            }
            gst_rtsp_media_factory_set_launch(f, LaunchLooped(s).c_str());
            auto* shared = new FactoryLoop;
            {
                std::lock_guard<std::mutex> lock(shared->mtx);
                shared->loop = loop;
            }
            g_signal_connect_data(f, "media-configure", G_CALLBACK(ConfigureLooped), shared,
                                  [](gpointer p, GClosure*) {
                                      auto* shared = static_cast<FactoryLoop*>(p);
                                      {
                                          std::lock_guard<std::mutex> lock(shared->mtx);
                                          shared->loop.reset();
                                      }
                                      delete shared;
                                  },
                                  GConnectFlags(0));
        } else {
            gst_rtsp_media_factory_set_launch(f, Launch(s).c_str());
        }
        // One pipeline per client: the shared form of this server version can fail an assertion
        // when UDP and TCP clients mix on one stream. Looped streams cost no encoding per client.
        gst_rtsp_media_factory_set_shared(f, FALSE);
        gst_rtsp_media_factory_set_protocols(f, GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
        if (!m_user.empty()) {
            gst_rtsp_media_factory_add_role(f, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        gst_rtsp_mount_points_add_factory(mounts, s.path.c_str(), f);
    }
    g_object_unref(mounts);
    if (!m_user.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
        gchar* basic = gst_rtsp_auth_make_basic(m_user.c_str(), m_password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(m_p->server, auth);
        g_object_unref(auth);
    }
    m_p->sourceId = gst_rtsp_server_attach(m_p->server, m_p->ctx);
    if (m_p->sourceId == 0) {
        Stop();
        return false;
    }
    m_port = gst_rtsp_server_get_bound_port(m_p->server);
    GMainLoop* loop = m_p->loop;
    GMainContext* ctx = m_p->ctx;
    m_p->thread = std::thread([loop, ctx] {
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(ctx);
    });
    return true;
}

namespace {

struct StopRequest {
    GstRTSPServer* server;
    GMainContext* ctx;
    GMainLoop* loop;
    guint sourceId;
    std::mutex mtx;
    std::condition_variable cv;
    bool done = false;
};

gboolean StopOnLoop(gpointer a)
{
    auto* r = static_cast<StopRequest*>(a);
    std::lock_guard<std::mutex> lock(r->mtx);   // the request came through GLib's queue
    gst_rtsp_server_client_filter(r->server, RemoveClient, nullptr);
    if (GSource* src = g_main_context_find_source_by_id(r->ctx, r->sourceId))
        g_source_destroy(src);
    g_main_loop_quit(r->loop);
    r->done = true;
    r->cv.notify_all();
    return G_SOURCE_REMOVE;
}

} // namespace

void CRtspTestServer::Stop()
{
    if (!m_p)
        return;
    if (m_p->thread.joinable()) {
        // Clients and the listening source are dropped on the loop's own thread, then it ends.
        StopRequest r;
        {
            std::lock_guard<std::mutex> lock(r.mtx);
            r.server = m_p->server;
            r.ctx = m_p->ctx;
            r.loop = m_p->loop;
            r.sourceId = m_p->sourceId;
        }
        g_main_context_invoke(m_p->ctx, StopOnLoop, &r);
        {
            std::unique_lock<std::mutex> lock(r.mtx);
            r.cv.wait(lock, [&] { return r.done; });
        }
        m_p->thread.join();
    } else if (m_p->sourceId) {
        if (GSource* src = g_main_context_find_source_by_id(m_p->ctx, m_p->sourceId))
            g_source_destroy(src);
    }
    if (m_p->server)
        g_object_unref(m_p->server);
    if (m_p->loop)
        g_main_loop_unref(m_p->loop);
    if (m_p->ctx)
        g_main_context_unref(m_p->ctx);
    delete m_p;
    m_p = nullptr;
    m_port = 0;
}

int CRtspTestServer::Clients() const { return m_p ? m_p->clients->load() : 0; }
