// What a stream object needs of the relay session that a relay client's live-video request
// attaches to it: the first answer with the stream's parameters, then every frame. The relay
// server's session implements it; the stream object owns an attached session.
#pragma once

#include "components/streamfetch/MediaRecords.h"

class IRelayVideoFeed {
public:
    virtual ~IRelayVideoFeed() = default;
    virtual bool HasAnswered() const = 0;
    // The answer to the client's request; audio null when the stream has none.
    virtual void Answer(const VideoParamRecord* pVideo, const AudioParamRecord* pAudio) = 0;
    virtual void ReportFrame(bool bVideo, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) = 0;
    virtual void Close() = 0;
};
