/*
 * Forwards one live channel to relay clients through the relay library. SetTarget records which
 * request is being served. Answer opens the forward once, from the first non-empty parameter
 * records. ReportFrame then sends each frame through ReportVideo or ReportAudio, which share
 * Report to stamp a sequence number per media type and pass the data on the forward handle. Close
 * shuts the forward and resets the key, the answered flag and both counters, so the object can
 * serve another target after a new SetTarget.
 */
#include "liveview/RelayVideoSession.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"

#include <cstring>

CRelayVideoSession::CRelayVideoSession(const DevInfoRecord* pOwner) : m_pOwner(pOwner) {}

void CRelayVideoSession::SetTarget(const char* szKey, int nStream, int nChannel, int nValue, int nSession)
{
    // The key is copied up to its first NUL or 259 characters, whichever comes first.
    if (szKey)
        m_strKey.assign(szKey, strnlen(szKey, 259));
    m_nStream = nStream;
    m_nChannel = nChannel;
    m_nValue = nValue;
    m_nSession = nSession;
}

void CRelayVideoSession::Answer(const VideoParamRecord* pVideo, const AudioParamRecord* pAudio)
{
    if (m_bAnswered)
        return;
    // A record with an empty codec name is treated like a missing one, so an all-zero block never
    // opens a forward.
    const VideoParamRecord* v = pVideo && pVideo->szCodec[0] ? pVideo : nullptr;
    const AudioParamRecord* a = pAudio && pAudio->szCodec[0] ? pAudio : nullptr;
    // Nothing to describe the stream with yet: the next frame asks again.
    if (!v && !a)
        return;
    // Every later Report sends on this handle and Close shuts it; m_bAnswered makes any further
    // Answer return at once.
    m_hForward = XR_RspDeviceVideo(0, m_strKey.c_str(), m_nStream, m_nChannel, m_nValue, m_nSession, v, a);
    m_bAnswered = 1;
    WriteLog(6, "CRelayVideoSession::Answer(): key=%s, stream=%d, channel=%d, session=%d, forward=%d", m_strKey.c_str(),
             m_nStream, m_nChannel, m_nSession, m_hForward);
}

int CRelayVideoSession::Report(int nMedia, int& nSeq, const unsigned char* pData, int nLen, const unsigned char* pInfo)
{
    // Without an information block, the previous flags and time stay in m_info and the counter
    // does not advance, so the frame goes out with the last stamp.
    if (pInfo) {
        std::memcpy(&m_info.nFlags, pInfo, sizeof m_info.nFlags);
        m_info.nReserved = 0;
        std::memcpy(&m_info.dTimeMs, pInfo + 8, sizeof m_info.dTimeMs);
        // Each media type has its own counter starting at 1, so video numbers 1, 2, 3 and audio 1,
        // 2, 3 independently.
        m_info.nSequence = static_cast<uint32_t>(nSeq++);
    }
    XR_ReportAVData(m_hForward, m_strKey.c_str(), m_nStream, m_nChannel, nMedia, pData, nLen, &m_info);
    // The library call's result is not passed on; callers always get 0.
    return 0;
}

int CRelayVideoSession::ReportVideo(const unsigned char* pData, int nLen, const unsigned char* pInfo)
{
    return Report(0, m_nVideoSeq, pData, nLen, pInfo);
}

int CRelayVideoSession::ReportAudio(const unsigned char* pData, int nLen, const unsigned char* pInfo)
{
    return Report(1, m_nAudioSeq, pData, nLen, pInfo);
}

void CRelayVideoSession::ReportFrame(bool bVideo, const unsigned char* pFrame, int nLen, const unsigned char* pInfo,
                                     int nInfoLen)
{
    // A frame without its full information block keeps the last one.
    const unsigned char* info = nInfoLen >= kFrameInfoLen ? pInfo : nullptr;
    if (bVideo)
        ReportVideo(pFrame, nLen, info);
    else
        ReportAudio(pFrame, nLen, info);
}

void CRelayVideoSession::Close()
{
    if (m_hForward) {
        XR_CloseDeviceVideo(m_hForward);
        m_hForward = 0;
    }
    m_pOwner = nullptr;
    m_strKey.clear();
    m_bAnswered = 0;
    // Both counters return to 1, so a reused session numbers its frames from the start again.
    m_nVideoSeq = 1;
    m_nAudioSeq = 1;
}
