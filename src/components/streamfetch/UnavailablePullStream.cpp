/*
 * Stands in for a stream that cannot be pulled: Start logs the stored reason, posts one offline
 * event and marks itself finished without opening anything.
 */
#include "components/streamfetch/UnavailablePullStream.h"

#include "app/Log.h"
#include "components/streamfetch/StreamFetchCtrl.h"

CUnavailablePullStream::CUnavailablePullStream(int lStreamId, std::string logUrl, std::string reason,
                                               IPullEventPoster* pPoster)
    : CPullStream(lStreamId, std::move(logUrl), pPoster), m_reason(std::move(reason))
{
}

void CUnavailablePullStream::Start()
{
    WriteLog(3, "StreamFetch: %s, StreamId=%d, Url=%s", m_reason.c_str(), m_lStreamId, m_logUrl.c_str());
    m_pPoster->PostDevEvent(m_lStreamId, kStreamEventOffline, "", {});
    MarkFinished();
}
