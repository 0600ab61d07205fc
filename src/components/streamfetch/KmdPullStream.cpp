#include "components/streamfetch/KmdPullStream.h"

#include "app/Log.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"

#include <cstring>

namespace {

// A kmd:// stream: the device protocol's live media of one channel, through the device command
// channel's media pull, which logs in, describes the stream and reconnects by itself.
class CKmdPullStream : public CPullStream {
public:
    CKmdPullStream(int id, std::string url, std::string logUrl, std::string user, std::string password, int noDataMs,
                   int reconnectMs, IPullEventPoster* poster)
        : CPullStream(id, std::move(logUrl), poster), m_url(std::move(url)), m_user(std::move(user)),
          m_password(std::move(password))
    {
        // The base's no-data time becomes the pull's silence limit.
        m_timings.nSilenceMs = noDataMs;
        m_timings.nReconnectMs = reconnectMs;
    }
    // Closing first stops callbacks that use this object before its members and base are
    // destroyed.
    ~CKmdPullStream() override { m_pull.Close(); }

    void RequestStop() override
    {
        CPullStream::RequestStop();
        m_pull.Close();   // no callback runs after this
        MarkFinished();
    }

    void Start() override
    {
        CDevLinkMediaPull::Callbacks cb;
        cb.onDescription = [this](const unsigned char* video, const unsigned char* audio) {
            MediaDescription d{};
            std::strncpy(d.szCodec, kMediaCodecName, sizeof(d.szCodec) - 1);
            d.bHasVideo = IsVideoBlockFilled(video) ? 1 : 0;
            // The audio block may be null; then the description says there is no audio and its
            // block stays zero.
            d.bHasAudio = audio && IsAudioBlockFilled(audio) ? 1 : 0;
            std::memcpy(d.abVideo, video, sizeof(d.abVideo));
            if (d.bHasAudio)
                std::memcpy(d.abAudio, audio, sizeof(d.abAudio));
            // A new description drops the cached pictures and the last picture, and sets every
            // reader to wait for the next key frame, so no decoder mixes old and new parameters.
            ResetCache();
            m_pPoster->PostMedia(m_lStreamId, d);
        };
        cb.onFrame = [this](const CDevLinkMediaPull::Frame& f) {
            if (!f.pData || f.nLength <= 0)
                return;
            // Kind 0 is video, and bit 0 of the flags marks a key frame; any other kind is audio.
            if (f.nKind == 0)
                PushVideo(f.pData, size_t(f.nLength), (f.nFlags & 1) != 0, f.dTimeMs);
            else
                PushAudio(f.pData, size_t(f.nLength), f.dTimeMs);
        };
        cb.onState = [this](int online) {
            WriteLog(online ? 6 : 3, "StreamFetch: stream %s, StreamId=%d, Url=%s", online ? "online" : "offline",
                     m_lStreamId, m_logUrl.c_str());
            m_pPoster->PostDevEvent(m_lStreamId, online ? kStreamEventOnline : kStreamEventOffline, "", {});
        };
        // If Open fails, the stream is reported offline once, and nothing here retries it.
        if (m_pull.Open(m_url, m_user, m_password, cb, m_timings) != 0) {
            WriteLog(3, "StreamFetch: bad kmd address, StreamId=%d, Url=%s", m_lStreamId, m_logUrl.c_str());
            m_pPoster->PostDevEvent(m_lStreamId, kStreamEventOffline, "", {});
        }
    }

private:
    const std::string m_url;
    const std::string m_user;
    const std::string m_password;
    DevLinkTimings m_timings;
    CDevLinkMediaPull m_pull;
};

} // namespace

std::shared_ptr<CPullStream> CreateKmdPullStream(int lStreamId, const std::string& url, const std::string& logUrl,
                                                 const std::string& user, const std::string& password, int nNoDataMs,
                                                 int nReconnectMs, IPullEventPoster* pPoster)
{
    return std::make_shared<CKmdPullStream>(lStreamId, url, logUrl, user, password, nNoDataMs, nReconnectMs, pPoster);
}
