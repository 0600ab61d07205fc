// A stream whose transport is not available here (p2p://, NAT and login-only pulls need the
// maker's P2P service): it logs why, reports the stream offline once and carries no media.
#pragma once

#include "components/streamfetch/PullStream.h"

class CUnavailablePullStream : public CPullStream {
public:
    CUnavailablePullStream(int lStreamId, std::string logUrl, std::string reason, IPullEventPoster* pPoster);
    void Start() override;

private:
    const std::string m_reason;
};
