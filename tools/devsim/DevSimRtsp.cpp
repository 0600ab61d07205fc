/*
 * Wraps CRtspTestServer behind a private Impl so the server's header stays out of DevSimRtsp.h.
 * When QV_DEVSIM_RTSP is not defined, the same class is built with Available false and Start
 * always failing. Start builds one stream description per path, starts the server and records its
 * port. Stop and the destructor tear the server down, and the object can be started again after
 * Stop.
 */
#include "devsim/DevSimRtsp.h"

#ifdef QV_DEVSIM_RTSP
#include "RtspTestServer.h"

struct CDevSimRtsp::Impl {
    CRtspTestServer server;
};

CDevSimRtsp::CDevSimRtsp() = default;
CDevSimRtsp::~CDevSimRtsp() { Stop(); }

bool CDevSimRtsp::Available() { return true; }

namespace {

// Moving test pictures that tell apart at a glance, one per device of the first 16.
const char* const kPictures[16] = {"smpte", "gradient", "pinwheel", "gamut", "spokes", "smpte-rp-219",
                                   "circular", "ball", "bar", "checkers-8", "white", "smpte75",
                                   "blue", "smpte100", "green", "red"};

} // namespace

bool CDevSimRtsp::Start(const std::string& address, int port, const std::string& user, const std::string& password,
                        const std::vector<std::string>& paths, int mainWidth, int mainHeight, int order,
                        const std::string& label)
{
    // Any running server is stopped first, so a second Start replaces the first with the new
    // settings and port.
    Stop();
    std::vector<RtspTestStream> streams;
    for (const auto& p : paths) {
        // Sub 320x180, both 25 frames/s with audio, encoded once and looped.
        bool sub = p.find("cif") != std::string::npos;
        RtspTestStream s{p, sub ? 320 : mainWidth, sub ? 180 : mainHeight, 25, true, true};
        // Only an order from 0 to 15 picks a named picture from kPictures and sets the label; any
        // other order leaves those stream fields at their defaults.
        if (order >= 0 && order < 16) {
            s.pattern = kPictures[order];
            s.label = label;
        }
        streams.push_back(s);
    }
    m_p = std::make_unique<Impl>();
    m_p->server.SetAuth(user, password);
    if (!m_p->server.Start(address, port, streams)) {
        // On failure the server is dropped, so Clients returns 0 and Port keeps the 0 that Stop
        // set.
        m_p.reset();
        return false;
    }
    m_port = m_p->server.Port();
    return true;
}

int CDevSimRtsp::Clients() const { return m_p ? m_p->server.Clients() : 0; }

void CDevSimRtsp::Stop()
{
    if (m_p)
        m_p->server.Stop();
    // Once m_p is reset, a repeated Stop only clears the port again.
    m_p.reset();
    m_port = 0;
}

#else

// Built without GStreamer's RTSP server: no device serves RTSP.
struct CDevSimRtsp::Impl {};

CDevSimRtsp::CDevSimRtsp() = default;
CDevSimRtsp::~CDevSimRtsp() = default;

bool CDevSimRtsp::Available() { return false; }
int CDevSimRtsp::Clients() const { return 0; }

bool CDevSimRtsp::Start(const std::string&, int, const std::string&, const std::string&, const std::vector<std::string>&, int,
                        int, int, const std::string&)
{
    return false;
}

// Only the port is reset, as no server exists in this build.
void CDevSimRtsp::Stop() { m_port = 0; }

#endif
