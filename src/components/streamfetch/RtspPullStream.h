// An rtsp:// stream pulled through FFmpeg over UDP or TCP. Its thread connects, describes the
// media, hands every frame to the readers and, when the camera drops, reports the stream offline
// and tries again until it is stopped.
#pragma once

#include "components/streamfetch/PullStream.h"

#include <chrono>

class CRtspPullStream : public CPullStream {
public:
    // url carries the credentials; logUrl is the same address without them.
    CRtspPullStream(int lStreamId, std::string url, std::string logUrl, bool bTcp, int nNoDataMs, int nReconnectMs,
                    IPullEventPoster* pPoster);
    ~CRtspPullStream() override;
    void Start() override;

private:
    void Run();
    // One connection: false when it could not be opened, true when it ran and then ended.
    bool RunConnection();
    static int Interrupt(void* opaque);

    const std::string m_url;
    const bool m_bTcp;
    const int m_nNoDataMs;
    const int m_nReconnectMs;
    std::atomic<int64_t> m_deadlineMs{0};
    int m_nLastState = 0;   // 0 unknown, 5 online, 6 offline
};
