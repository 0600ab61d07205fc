#include "components/capturewriter/CaptureWriterCtrl.h"

#include "app/Log.h"
#include "components/capturewriter/AviWriter.h"
#include "components/streamfetch/NalUnits.h"
#include "platform/TsanAnnotate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kMaxPreBytes = 64 * 1024 * 1024;
constexpr int64_t kMaxFileBytes = 1024LL * 1024 * 1024;

struct BufFrame {
    bool video;
    bool key;
    double t;                          // stream time, ms
    std::vector<unsigned char> data;
};

struct RecFile {
    int id = 0;
    int streamId = 0;
    std::string folder;
    int totalSecs = 0;
    int fileSecs = 0;
    int mark = 1;
    bool audio = false;                // the recording keeps audio (chosen when it started)
    AudioParamRecord audioParam{};
    double startT = 0;                 // stream time when the recording started
    double fileStartT = 0;             // of the current file
    bool done = false;                 // total time reached, or a write failed
    std::unique_ptr<CAviWriter> writer;
};

struct RecStream {
    VideoParamRecord video{};
    AudioParamRecord audio{};
    bool hasVideo = false;
    bool hasAudio = false;
    bool endRequested = false;
    int preSecs = 0;
    std::deque<BufFrame> pre;
    size_t preBytes = 0;
    double lastIn = -1;
    double clock = 0;                  // sanitised stream time
    std::vector<int> files;
    // The last picture, held until the next frame shows whether further slices belong to it: a
    // record file keeps one chunk per picture.
    std::vector<unsigned char> held;
    bool heldKey = false;
    double heldIn = 0;
    bool hasHeld = false;
    std::vector<std::vector<unsigned char>> heldAudio;   // audio that came after it, in order
};

// Key frame by the frame information flag, or by an IDR / IRAP unit in the access unit.
bool IsKeyFrame(const unsigned char* p, size_t n, const unsigned char* info, int infoLen, bool hevc)
{
    if (info && infoLen >= 4) {
        uint32_t f;
        std::memcpy(&f, info, 4);
        if (f & 1)
            return true;
    }
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            int t = hevc ? (p[i + 3] >> 1) & 0x3F : p[i + 3] & 0x1F;
            if (hevc ? (t >= 16 && t <= 21) : t == 5)
                return true;
            i += 2;
        }
    }
    return false;
}

} // namespace

struct CCaptureWriterCtrl::Impl {
    std::mutex mtx;
    std::map<int, RecStream> streams;
    std::map<int, RecFile> files;
    int nextFileId = 1;
    QObject* notifier = nullptr;
    std::vector<ICaptureWriterEvents*> sinks;   // touched on the user-interface thread only

    void Raise(int kind, int fileId, const std::string& path)
    {
        if (!notifier)
            return;
        QMetaObject::invokeMethod(
            notifier,
            tsan::Posted([this, kind, fileId, path] {
                auto copy = sinks;
                for (auto* s : copy) {
                    if (std::find(sinks.begin(), sinks.end(), s) == sinks.end())
                        continue;
                    if (kind == 1)
                        s->OnFileStarted(fileId, path.c_str());
                    else if (kind == 2)
                        s->OnFileEnded(fileId, path.c_str());
                    else
                        s->OnWriteError(fileId, path.c_str());
                }
            }),
            Qt::QueuedConnection);
    }

    // The name starts with the local time of the file's first frame (earlier than now for
    // pre-recorded frames); the n-th file of one second in one folder gets "_n" before the mark.
    static std::string FileName(const RecFile& f, bool audio, double backMs, int n)
    {
        QDateTime start = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(std::max(0.0, backMs)));
        QString base = start.toString("HHmmss") + (audio ? "-av" : "-vv");
        QString name = n < 2 ? base + QString::number(f.mark) + ".avi"
                             : base + "_" + QString::number(n) + "-" + QString::number(f.mark) + ".avi";
        return QDir(QString::fromStdString(f.folder)).filePath(name).toStdString();
    }

    void CloseWriter(RecFile& f)
    {
        if (!f.writer)
            return;
        std::string path = f.writer->Path();
        bool ok = f.writer->Close();
        f.writer.reset();
        WriteLog(6, "CaptureWriter: record file closed, FileId=%d, StreamId=%d, File=%s", f.id, f.streamId, path.c_str());
        Raise(ok ? 2 : 3, f.id, path);
    }

    bool OpenWriter(RecFile& f, RecStream& s, double t)
    {
        if (!s.hasVideo)
            return false;
        auto w = std::make_unique<CAviWriter>();
        std::string path;
        int rc = 1;
        for (int n = 1; rc == 1 && n < 1000; ++n) {
            path = FileName(f, f.audio, s.clock - t, n);
            rc = w->Open(path, s.video, f.audio ? &f.audioParam : nullptr);
        }
        if (rc != 0) {
            WriteLog(3, "CaptureWriter: cannot create record file, FileId=%d, File=%s", f.id, path.c_str());
            Raise(3, f.id, path);
            f.done = true;
            return false;
        }
        WriteLog(6, "CaptureWriter: record file created, FileId=%d, StreamId=%d, File=%s", f.id, f.streamId, path.c_str());
        Raise(1, f.id, path);
        f.writer = std::move(w);
        f.fileStartT = t;
        return true;
    }

    // One frame into one recording: opens its file at a key frame, renews it after the file
    // length, ends it after the total length.
    void Feed(RecFile& f, RecStream& s, bool video, bool key, double t, const unsigned char* p, size_t n)
    {
        if (f.done)
            return;
        if (f.writer && video && key) {
            bool total = f.totalSecs > 0 && t - f.startT >= f.totalSecs * 1000.0;
            bool renew = (f.fileSecs > 0 && t - f.fileStartT >= f.fileSecs * 1000.0) || f.writer->Bytes() >= kMaxFileBytes;
            if (total) {
                CloseWriter(f);
                f.done = true;
                return;
            }
            if (renew)
                CloseWriter(f);
        }
        if (!f.writer) {
            if (!video || !key || !OpenWriter(f, s, t))
                return;
        }
        bool ok = video ? f.writer->WriteVideo(p, n, key) : (f.writer->HasAudio() ? f.writer->WriteAudio(p, n) : true);
        if (!ok) {
            if (video && f.writer->Bytes() + int64_t(n) + 8 > 0xFFFF0000LL) {
                CloseWriter(f);   // the next key frame starts a new file
                return;
            }
            WriteLog(3, "CaptureWriter: write failed, FileId=%d, File=%s", f.id, f.writer->Path().c_str());
            CloseWriter(f);
            f.done = true;
        }
    }

    void TrimPre(RecStream& s)
    {
        if (s.preSecs <= 0) {
            s.pre.clear();
            s.preBytes = 0;
            return;
        }
        // Keep the newest key frame that lies at least preSecs back, and everything after it.
        double limit = s.clock - s.preSecs * 1000.0;
        size_t cut = 0;
        for (size_t i = 0; i < s.pre.size(); ++i) {
            if (s.pre[i].t > limit)
                break;
            if (s.pre[i].video && s.pre[i].key)
                cut = i;
        }
        while (s.preBytes > kMaxPreBytes && cut + 1 < s.pre.size()) {
            size_t k = cut + 1;
            while (k < s.pre.size() && !(s.pre[k].video && s.pre[k].key))
                ++k;
            if (k >= s.pre.size())
                break;
            cut = k;
            size_t drop = 0;
            for (size_t i = 0; i < cut; ++i)
                drop += s.pre[i].data.size();
            if (s.preBytes - drop <= kMaxPreBytes)
                break;
        }
        for (size_t i = 0; i < cut; ++i) {
            s.preBytes -= s.pre.front().data.size();
            s.pre.pop_front();
        }
        // Never keep frames that no key frame precedes.
        while (!s.pre.empty() && !(s.pre.front().video && s.pre.front().key)) {
            s.preBytes -= s.pre.front().data.size();
            s.pre.pop_front();
        }
    }

    void Input(int streamId, bool video, const unsigned char* p, int len, const unsigned char* info, int infoLen)
    {
        if (!p || len <= 0)
            return;
        std::lock_guard<std::mutex> lock(mtx);
        auto it = streams.find(streamId);
        if (it == streams.end())
            return;
        RecStream& s = it->second;
        if (!video) {
            if (s.hasHeld)
                s.heldAudio.emplace_back(p, p + len);   // keeps its place after the held picture
            else
                Deliver(s, false, false, 0, p, size_t(len));
            return;
        }
        bool hevc = std::strncmp(s.video.szCodec, "H265", 4) == 0;
        double in = s.lastIn;
        if (info && infoLen >= 16)
            std::memcpy(&in, info + 8, 8);
        if (s.hasHeld && in == s.heldIn && SliceStartsPicture(p, size_t(len), hevc) == 0) {
            s.held.insert(s.held.end(), p, p + len);   // a further slice of the held picture
            return;
        }
        FlushHeld(s);
        s.held.assign(p, p + len);
        // A later slice whose picture began before this stream was seen is no picture of its
        // own: a file must never start at it, since it lacks the first slice and parameter sets.
        s.heldKey = SliceStartsPicture(p, size_t(len), hevc) != 0 && IsKeyFrame(p, size_t(len), info, infoLen, hevc);
        s.heldIn = in;
        s.hasHeld = true;
    }

    void FlushHeld(RecStream& s)
    {
        if (!s.hasHeld)
            return;
        s.hasHeld = false;
        Deliver(s, true, s.heldKey, s.heldIn, s.held.data(), s.held.size());
        for (const auto& a : s.heldAudio)
            Deliver(s, false, false, 0, a.data(), a.size());
        s.heldAudio.clear();
    }

    // One whole picture or one audio frame into the pre-record buffer and the recordings.
    void Deliver(RecStream& s, bool video, bool key, double in, const unsigned char* p, size_t len)
    {
        if (video) {
            double fps = s.video.nFrameRate > 0 ? s.video.nFrameRate : 25;
            double d = s.lastIn < 0 ? 0 : in - s.lastIn;
            if (!(d >= 0 && d <= 5000))
                d = 1000.0 / fps;
            s.clock += d;
            s.lastIn = in;
        } else {
            key = true;
        }
        double t = s.clock;
        if (s.preSecs > 0 && (video || !s.pre.empty())) {
            s.pre.push_back(BufFrame{video, key, t, std::vector<unsigned char>(p, p + len)});
            s.preBytes += len;
            if (video && key)
                TrimPre(s);
        }
        for (int id : s.files) {
            auto f = files.find(id);
            if (f != files.end())
                Feed(f->second, s, video, key, t, p, len);
        }
    }
};

CCaptureWriterCtrl::CCaptureWriterCtrl() : m_p(std::make_unique<Impl>())
{
    if (QCoreApplication::instance()) {
        m_p->notifier = new QObject;
        m_p->notifier->moveToThread(QCoreApplication::instance()->thread());
    }
}

CCaptureWriterCtrl::~CCaptureWriterCtrl()
{
    {
        std::lock_guard<std::mutex> lock(m_p->mtx);
        for (auto& [id, st] : m_p->streams)
            m_p->FlushHeld(st);
        for (auto& [id, f] : m_p->files)
            m_p->CloseWriter(f);
        m_p->files.clear();
    }
    delete m_p->notifier;
}

void CCaptureWriterCtrl::Advise(ICaptureWriterEvents* pSink)
{
    if (pSink && std::find(m_p->sinks.begin(), m_p->sinks.end(), pSink) == m_p->sinks.end())
        m_p->sinks.push_back(pSink);
}

void CCaptureWriterCtrl::Unadvise(ICaptureWriterEvents* pSink)
{
    m_p->sinks.erase(std::remove(m_p->sinks.begin(), m_p->sinks.end(), pSink), m_p->sinks.end());
}

int CCaptureWriterCtrl::CaptureWriterBeginStream(int lStreamId)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    m_p->streams[lStreamId].endRequested = false;
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterEndStream(int lStreamId)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->streams.find(lStreamId);
    if (it == m_p->streams.end())
        return 0;
    if (!it->second.files.empty()) {
        it->second.endRequested = true;   // the files that still use it keep it
        return 0;
    }
    m_p->streams.erase(it);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetVideoParam(int lStreamId, const unsigned char* pBlock, int nLen)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->streams.find(lStreamId);
    if (it == m_p->streams.end() || !pBlock || nLen < kVideoParamLen)
        return -1;
    std::memcpy(&it->second.video, pBlock, kVideoParamLen);
    it->second.video.szCodec[255] = 0;
    it->second.hasVideo = it->second.video.nWidth > 0 && it->second.video.nHeight > 0;
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetAudioParam(int lStreamId, const unsigned char* pBlock, int nLen)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->streams.find(lStreamId);
    if (it == m_p->streams.end() || !pBlock || nLen < kAudioParamLen)
        return -1;
    // An empty block means: the next recordings keep no audio.
    std::memcpy(&it->second.audio, pBlock, kAudioParamLen);
    it->second.audio.szCodec[255] = 0;
    it->second.hasAudio = IsAudioBlockFilled(pBlock);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetPreRecord(int lStreamId, const char*, int nSeconds, int, int)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->streams.find(lStreamId);
    if (it == m_p->streams.end())
        return -1;
    it->second.preSecs = std::clamp(nSeconds, 0, 3600);
    m_p->TrimPre(it->second);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterInputVideo(int lStreamId, const unsigned char* pFrame, int nLen,
                                                const unsigned char* pInfo, int nInfoLen)
{
    m_p->Input(lStreamId, true, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterInputAudio(int lStreamId, const unsigned char* pFrame, int nLen,
                                                const unsigned char* pInfo, int nInfoLen)
{
    m_p->Input(lStreamId, false, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterStartFile(int lStreamId, const char* szFolder, int nPreSecs, int nTotalSecs,
                                               int nFileSecs, int nMark)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->streams.find(lStreamId);
    if (it == m_p->streams.end()) {
        WriteLog(3, "CaptureWriter: start file refused, stream not begun, StreamId=%d", lStreamId);
        return CW_ERR_NO_STREAM;
    }
    if (!szFolder || !*szFolder || !QDir().mkpath(QString::fromUtf8(szFolder))) {
        WriteLog(3, "CaptureWriter: start file refused, no usable folder, StreamId=%d, Folder=%s", lStreamId,
                 szFolder ? szFolder : "");
        return CW_ERR_FOLDER;
    }
    RecStream& s = it->second;
    m_p->FlushHeld(s);
    int id = m_p->nextFileId++;
    RecFile& f = m_p->files[id];
    f.id = id;
    f.streamId = lStreamId;
    f.folder = szFolder;
    f.totalSecs = nTotalSecs;
    f.fileSecs = nFileSecs;
    f.mark = nMark == 2 ? 2 : 1;
    f.audio = s.hasAudio;
    f.audioParam = s.audio;
    s.files.push_back(id);
    WriteLog(6, "CaptureWriter: start file, FileId=%d, StreamId=%d, Folder=%s, PreSecs=%d, TotalSecs=%d, FileSecs=%d",
             id, lStreamId, szFolder, nPreSecs, nTotalSecs, nFileSecs);
    f.startT = s.clock;
    // The pre-recorded frames of the last nPreSecs seconds go first, from a key frame.
    if (nPreSecs > 0 && !s.pre.empty()) {
        double limit = s.clock - nPreSecs * 1000.0;
        size_t from = 0;
        for (size_t i = 0; i < s.pre.size(); ++i) {
            if (s.pre[i].t > limit)
                break;
            if (s.pre[i].video && s.pre[i].key)
                from = i;
        }
        for (size_t i = from; i < s.pre.size(); ++i)
            m_p->Feed(f, s, s.pre[i].video, s.pre[i].key, s.pre[i].t, s.pre[i].data.data(), s.pre[i].data.size());
    }
    return id;
}

int CCaptureWriterCtrl::CaptureWriterStopFile(int lFileId)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->files.find(lFileId);
    if (it == m_p->files.end())
        return -1;
    int streamId = it->second.streamId;
    auto st = m_p->streams.find(streamId);
    if (st != m_p->streams.end())
        m_p->FlushHeld(st->second);
    m_p->CloseWriter(it->second);
    m_p->files.erase(it);
    auto s = m_p->streams.find(streamId);
    if (s != m_p->streams.end()) {
        auto& v = s->second.files;
        v.erase(std::remove(v.begin(), v.end(), lFileId), v.end());
        if (v.empty() && s->second.endRequested)
            m_p->streams.erase(s);
    }
    return 0;
}
