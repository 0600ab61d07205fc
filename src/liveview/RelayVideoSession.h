// One live stream forwarded to relay clients: made by the main window when a client asks for one
// of this client's channels, attached to the stream object that pulls the channel, answered with
// the stream's parameters and fed every frame on the stream object's poll thread. The relay
// library keeps one forward per channel and stream and fans it out to every client that joins.
#pragma once

#include "components/xr/XR.h"
#include "liveview/RelayVideoFeed.h"

#include <string>

struct DevInfoRecord;

class CRelayVideoSession : public IRelayVideoFeed {
public:
    explicit CRelayVideoSession(const DevInfoRecord* pOwner);
    ~CRelayVideoSession() override = default;
    CRelayVideoSession(const CRelayVideoSession&) = delete;
    CRelayVideoSession& operator=(const CRelayVideoSession&) = delete;

    // The request this session answers: the key (null keeps the current one), stream, channel,
    // the request's value and the relay session number.
    void SetTarget(const char* szKey, int nStream, int nChannel, int nValue, int nSession);
    int IsAnswered() const { return m_bAnswered; }
    // The first answer: a record whose codec name is empty counts as absent; with neither there
    // is nothing to answer yet and the next frame tries again.
    void Answer(const VideoParamRecord* pVideo, const AudioParamRecord* pAudio) override;
    int ReportVideo(const unsigned char* pData, int nLen, const unsigned char* pInfo);
    int ReportAudio(const unsigned char* pData, int nLen, const unsigned char* pInfo);
    void Close() override;

    // IRelayVideoFeed
    bool HasAnswered() const override { return m_bAnswered != 0; }
    void ReportFrame(bool bVideo, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) override;

    const std::string& Key() const { return m_strKey; }
    int Stream() const { return m_nStream; }
    int Channel() const { return m_nChannel; }
    int Session() const { return m_nSession; }
    int Forward() const { return m_hForward; }

private:
    int Report(int nMedia, int& nSeq, const unsigned char* pData, int nLen, const unsigned char* pInfo);

    const DevInfoRecord* m_pOwner = nullptr;
    int m_nStream = 0;
    int m_nChannel = 0;
    int m_nValue = 0;
    int m_nSession = 0;
    std::string m_strKey;
    RelayFrameInfo m_info{};
    int m_nVideoSeq = 1;
    int m_nAudioSeq = 1;
    int m_bAnswered = 0;
    int m_hForward = 0;
};
