// One TCP connection that carries device protocol frames, driven by a CNetLoop: connects without
// blocking, queues what it sends, splits what it receives into frames and closes on malformed
// input. Loop thread only (create, send, close); owned through shared_ptr.
#pragma once

#include "components/devlink/DevProtocol.h"
#include "components/devlink/NetLoop.h"

#include <functional>
#include <memory>
#include <string>

class CFrameConn : public std::enable_shared_from_this<CFrameConn> {
public:
    struct Callbacks {
        std::function<void()> onConnected;
        std::function<void(const qvdp::FrameHeader&, const std::string&)> onFrame;
        // Once, when the connection ends for any reason but Close(): why in words.
        std::function<void(const char* why)> onClosed;
        // The send queue fell below the low mark (for senders that stream files).
        std::function<void()> onDrained;
    };

    // Connects to address:port (IPv4 text). Null when the address is bad or no socket is left.
    // The magic is that of the protocol spoken (the device protocol's unless given).
    static std::shared_ptr<CFrameConn> Connect(CNetLoop& loop, const std::string& address, int port, Callbacks cb,
                                               uint32_t magic = qvdp::kMagic);
    // Takes an accepted socket.
    static std::shared_ptr<CFrameConn> Adopt(CNetLoop& loop, int fd, Callbacks cb, uint32_t magic = qvdp::kMagic);

    ~CFrameConn();
    bool Send(std::string frame);
    size_t Pending() const { return m_out.size() - m_outPos; }
    // Ends the connection without calling onClosed.
    void Close();
    // Stops taking bytes from the socket, or takes them again: while paused the peer's sends
    // wait in TCP, so a receiver that cannot pass on what it gets holds its sender back.
    void PauseReading(bool paused);
    bool ReadingPaused() const { return m_readPaused; }
    bool IsOpen() const { return m_fd >= 0; }
    void SetCallbacks(Callbacks cb) { m_cb = std::move(cb); }

    static constexpr size_t kLowMark = 256 * 1024;

private:
    CFrameConn(CNetLoop& loop, int fd, bool connecting, Callbacks cb, uint32_t magic);
    bool Register();
    void OnEvents(uint32_t events);
    void Fail(const char* why);
    void FlushOut();
    void UpdateInterest();
    uint32_t Interest() const;

    CNetLoop& m_loop;
    int m_fd;
    bool m_connecting;
    bool m_registered = false;
    bool m_wantOut = false;
    bool m_readPaused = false;
    Callbacks m_cb;
    qvdp::FrameReader m_reader;
    std::string m_out;
    size_t m_outPos = 0;
};
