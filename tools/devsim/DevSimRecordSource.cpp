/*
 * Loads the video pictures of a record file into memory once and serves them in a loop. Load reads
 * every frame through CAviFileReader, keeps only the video frames with their key flags, and swaps
 * them in under the mutex together with the video parameters and frame rate. Describe, NextFrame
 * and FrameIntervalMs read that state under the same mutex, so a reload while streams run is seen
 * whole or not at all.
 */
#include "devsim/DevSimRecordSource.h"

#include "relay/AviFileReader.h"

#include <cstring>

bool CDevSimRecordSource::Load(const std::string& path)
{
    CAviFileReader reader;
    if (reader.Open(path.c_str()) != 1)
        return false;
    unsigned char kind = 0;
    VideoParamRecord video{};
    AudioParamRecord audio{};
    reader.GetMediaInfo(&kind, &video, &audio);
    std::vector<Picture> pictures;
    // One buffer of the reader's largest frame size is reused for every read.
    std::vector<unsigned char> buf(static_cast<size_t>(CAviFileReader::kMaxFrameSize));
    for (;;) {
        int isVideo = 0, isKey = 0;
        const int n = reader.ReadFrame(buf.data(), &isVideo, &isKey);
        // A count of zero or below ends the reading.
        if (n <= 0)
            break;
        if (isVideo)
            pictures.push_back({std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n)), isKey != 0});
    }
    reader.Close();
    // The loop starts over at the first picture: it must be a key frame.
    if (pictures.empty() || !pictures.front().key)
        return false;
    // Only a complete list whose first picture is a key frame replaces the previous one; on any
    // earlier return the old pictures stay in place.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pictures = std::move(pictures);
    std::memcpy(m_video, &video, sizeof m_video);
    // Video only: the pictures are what a test looks at.
    std::memset(m_audio, 0, sizeof m_audio);
    // A file that gives no positive frame rate plays at 25, which also keeps FrameIntervalMs from
    // dividing by zero.
    m_nFrameRate = video.nFrameRate > 0 ? video.nFrameRate : 25;
    return true;
}

int CDevSimRecordSource::FrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return static_cast<int>(m_pictures.size());
}

bool CDevSimRecordSource::Describe(const DevSimStreamKey& key, unsigned char video[536], unsigned char audio[276])
{
    std::lock_guard<std::mutex> lock(m_mtx);
    std::memcpy(video, m_video, 536);
    std::memcpy(audio, m_audio, 276);
    // Fails for a channel below 1 or while no pictures are loaded, though the blocks are still
    // copied.
    return key.channel >= 1 && !m_pictures.empty();
}

bool CDevSimRecordSource::NextFrame(const DevSimStreamKey&, uint64_t index, bool wantKey, DevSimFrame& out)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_pictures.empty())
        return false;
    // A key frame asked for restarts the loop; the time runs on steadily.
    const Picture& p = m_pictures[wantKey ? 0 : index % m_pictures.size()];
    out.kind = 0;
    out.key = p.key;
    // Time follows the index rather than the picture. With 25 frames/s and 5 pictures, index 7
    // plays picture 2 at 280 ms.
    out.timeMs = static_cast<double>(index) * 1000.0 / m_nFrameRate;
    out.data = p.data;
    return true;
}

int CDevSimRecordSource::FrameIntervalMs()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return 1000 / m_nFrameRate;
}
