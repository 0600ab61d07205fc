/*
 * Runs a GStreamer RTSP server inside the test process on a private GLib main context and thread.
 * It serves one shared test-pattern H.264 stream, with optional mu-law audio, per path, and can
 * require basic authentication. Start mounts one media factory per RtspTestStream, attaches the
 * server to the context and runs the loop on a new thread. Stop sends a request through that
 * context to drop clients and the listening source and quit, waits for it, joins the thread and
 * frees the objects. Impl owns everything between the two calls; m_port holds the bound port.
 */
#include "RtspTestServer.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <condition_variable>
#include <mutex>
#include <thread>

struct CRtspTestServer::Impl {
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    // Id from gst_rtsp_server_attach; zero means the server is not attached.
    guint sourceId = 0;
    std::thread thread;
};

namespace {

// A running clock over the picture when the text overlay plugin is installed.
std::string Overlay()
{
    GstElementFactory* f = gst_element_factory_find("timeoverlay");
    if (!f)
        return "";
    // The factory is looked up only to test that the element exists, so its reference is released
    // at once.
    gst_object_unref(f);
    return "timeoverlay ! ";
}

std::string Launch(const RtspTestStream& s)
{
    // Bit rate about 0.1 bit per pixel per frame; main profile; a key frame every second.
    int kbps = std::max(64, s.width * s.height * s.fps / 10000);
    // Bit rate example: 640x360 at 25 fps gives 640*360*25/10000 = 576 kbps, and 320x180 gives
    // 144, with 64 as the floor. key-int-max=fps gives one key frame per second, and
    // config-interval=-1 sends parameter sets with each key frame.
    std::string v = "videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! video/x-raw,width=" + std::to_string(s.width) +
                    ",height=" + std::to_string(s.height) + ",framerate=" + std::to_string(s.fps) +
                    "/1 ! " + Overlay() + "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" +
                    std::to_string(s.fps) + " bitrate=" + std::to_string(kbps) +
                    " ! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=-1";
    // 160 samples at 8 kHz make 20 ms per packet, sent as PCMU with payload type 0.
    if (s.audio)
        v += " audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1"
             " ! mulawenc ! rtppcmupay name=pay1 pt=0";
    // The parentheses make the launch line one bin, whose pay0/pay1 elements become the streams.
    return "( " + v + " )";
}

// Client filter that tells the server to remove every client it is given.
GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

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
    // Port 0 lets the system choose; the real port is read back after attach.
    gst_rtsp_server_set_service(m_p->server, std::to_string(port).c_str());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_p->server);
    for (const auto& s : streams) {
        GstRTSPMediaFactory* f = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(f, Launch(s).c_str());
        gst_rtsp_media_factory_set_shared(f, TRUE);
        gst_rtsp_media_factory_set_protocols(f, GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
        // Only the role "user" gets access and construct rights. The token added below gives that
        // role to clients with the right credentials.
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
    // Attach creates the listening source in ctx and returns 0 on failure, for example when the
    // port is taken. Stop then cleans up without a thread.
    m_p->sourceId = gst_rtsp_server_attach(m_p->server, m_p->ctx);
    if (m_p->sourceId == 0) {
        Stop();
        return false;
    }
    m_port = gst_rtsp_server_get_bound_port(m_p->server);
    // The lambda copies the pointers so the loop thread never reads m_p.
    GMainLoop* loop = m_p->loop;
    GMainContext* ctx = m_p->ctx;
    m_p->thread = std::thread([loop, ctx] {
        // Making ctx the thread default keeps sources the server creates while running on this
        // loop.
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(ctx);
    });
    return true;
}

namespace {

// Lives on Stop's stack; Stop waits for done before returning, so the loop never uses it after it
// is gone.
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
    gst_rtsp_server_client_filter(r->server, RemoveClient, nullptr);
    if (GSource* src = g_main_context_find_source_by_id(r->ctx, r->sourceId))
        g_source_destroy(src);
    // Quitting makes g_main_loop_run return, so the thread function ends and join can finish.
    g_main_loop_quit(r->loop);
    // done is set under the lock, so the waiter in Stop cannot miss the notification.
    std::lock_guard<std::mutex> lock(r->mtx);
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
        r.server = m_p->server;
        r.ctx = m_p->ctx;
        r.loop = m_p->loop;
        r.sourceId = m_p->sourceId;
        // Queues StopOnLoop to run on the loop's thread, which owns ctx.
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
    // Resets the port so Port reads 0 once the server is gone.
    m_port = 0;
}
