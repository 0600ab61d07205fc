// A real RTSP server on the GStreamer RTSP server: test-pattern H.264 or H.265 streams (main
// profile, one slice per picture, a key frame every second; a running clock when encoded live, a
// pattern that moves on every picture when looped) with G.711 mu-law audio, one mount per path,
// served on a given address and port. Runs its own main loop thread; Stop() ends every session.
#pragma once

#include <string>
#include <vector>

struct RtspTestStream {
    std::string path;       // "/mpeg4", "/mpeg4cif", "/h264-1", ...
    int width = 640;
    int height = 360;
    int fps = 25;
    bool audio = true;      // G.711 mu-law, 8 kHz mono
    // Encoded once at start (four seconds) and served in a loop, so that serving costs no
    // encoding; otherwise encoded live. A looped pattern scrolls by a whole picture per loop and a
    // dial at the top left turns once per loop, so that every picture differs and the loop has
    // no seam.
    bool preEncoded = false;
    bool h265 = false;      // H.265 (x265) instead of H.264
    int kbps = 0;           // video bit rate; 0: about 0.1 bit per pixel and frame
    // A still picture of random noise at a fine constant quantizer: every key frame costs about
    // a byte per pixel (1280x720: 1.2 MB or more), the pictures between are small.
    bool noise = false;
    std::string pattern = "smpte";        // the moving test picture (a test source pattern name)
    std::string label{};                  // drawn at the top left (right of a loop's dial) when the overlay plugin is installed
    std::string preset = "ultrafast";     // the encoder's speed preset
};

class CRtspTestServer {
public:
    CRtspTestServer();
    ~CRtspTestServer();
    CRtspTestServer(const CRtspTestServer&) = delete;
    CRtspTestServer& operator=(const CRtspTestServer&) = delete;

    // Basic authentication for every mount when user is not empty.
    void SetAuth(const std::string& user, const std::string& password);
    // Binds address:port (port 0 picks a free one) and serves the streams; false on failure.
    bool Start(const std::string& address, int port, const std::vector<RtspTestStream>& streams);
    void Stop();
    int Port() const { return m_port; }
    // The RTSP connections open now (each client that pulls holds one).
    int Clients() const;

    // The two streams of a camera: main 640x360 and sub 320x180, both at 25 fps with audio.
    static std::vector<RtspTestStream> CameraStreams(const std::string& mainPath = "/mpeg4",
                                                     const std::string& subPath = "/mpeg4cif");

    struct Loop;   // a pre-encoded stream
    struct Impl;

private:
    Impl* m_p = nullptr;
    int m_port = 0;
    std::string m_user;
    std::string m_password;
};
