// The RTSP side of one simulated device: its stream paths from the GStreamer RTSP server on the
// device's address and video port, H.264 (pre-encoded test pattern in a loop, a key frame every
// second) with G.711 mu-law audio. Without GStreamer's RTSP server at build time, Available() is
// false and Start() refuses.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CDevSimRtsp {
public:
    CDevSimRtsp();
    ~CDevSimRtsp();
    CDevSimRtsp(const CDevSimRtsp&) = delete;
    CDevSimRtsp& operator=(const CDevSimRtsp&) = delete;

    static bool Available();
    // Serves every path ("/mpeg4", "/mpeg4cif-2", ...; "cif" in a path names the sub stream) with
    // basic authentication; port 0 picks a free one. Main streams are mainWidth x mainHeight, sub
    // streams 320 x 180. False when the port cannot be bound.
    // With `order` 0 to 15 (the device's place in its process) the device gets a test picture of
    // its own with `label` written on it, shared by all its paths; each such device costs one
    // encoding per picture size at start. Otherwise all devices share one picture.
    bool Start(const std::string& address, int port, const std::string& user, const std::string& password,
               const std::vector<std::string>& paths, int mainWidth = 640, int mainHeight = 360, int order = -1,
               const std::string& label = {});
    void Stop();
    int Port() const { return m_port; }
    // RTSP connections open now.
    int Clients() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_p;
    int m_port = 0;
};
