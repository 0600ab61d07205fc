#include "components/capturewriter/CaptureWriterCtrl.h"

#include "app/Log.h"
#include "components/capturewriter/AviWriter.h"
#include "components/streamfetch/NalUnits.h"
#include "platform/WallClock.h"
#include "platform/TsanAnnotate.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxPreBytes = 64 * 1024 * 1024;
// The pictures since the last key frame, kept while a stream records, so that a file started
// right after another one (a new day folder, another storage path) begins where that one ended.
constexpr size_t kMaxGopBytes = 32 * 1024 * 1024;
constexpr int64_t kMaxFileBytes = 1024LL * 1024 * 1024;
// Frames that wait for the writer: a disk that does not keep up costs frames (up to the next key
// frame), never the caller's time. Two of the largest frames always fit.
constexpr size_t kMaxQueueBytes = 2 * size_t(kMaxFrameBytes);
constexpr size_t kMaxQueueFrames = 3000;
// How long stopping a file waits for it to be complete on the disk; a disk that blocks longer
// gets the file finished later, by the writer.
constexpr int kStopWaitMs = 1000;
// The recorder's end waits for the writer as long as it gets on, and leaves it to finish on its
// own when it has not got on for this long (a disk that blocks).
constexpr int kQuitStallMs = 2000;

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
    bool waitKey = false;              // a picture was lost: go on at the next key frame
    std::unique_ptr<CAviWriter> writer;
};

// A stream as the writer thread keeps it.
struct RecStream {
    VideoParamRecord video{};
    AudioParamRecord audio{};
    bool hasVideo = false;
    bool hasAudio = false;
    int preSecs = 0;
    std::deque<BufFrame> pre;
    size_t preBytes = 0;
    double lastIn = -1;
    double clock = 0;                  // sanitised stream time
    std::vector<int> files;
    // Frames since the last key frame, once the stream has recorded (see kMaxGopBytes).
    bool keepsGop = false;
    std::deque<BufFrame> gop;
    size_t gopBytes = 0;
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

// What the callers hand to the writer thread, in the order given.
struct Job {
    enum Kind { kVideo, kAudio, kBegin, kDrop, kVideoParam, kAudioParam, kPreRecord, kStart, kStop, kQuit };
    Kind kind = kVideo;
    int streamId = 0;
    int fileId = 0;
    std::vector<unsigned char> data;   // a frame or a parameter block
    unsigned char info[kFrameInfoLen] = {};
    int infoLen = 0;
    std::string folder;
    int preSecs = 0, totalSecs = 0, fileSecs = 0, mark = 1;
    uint64_t seq = 0;
};

// A stream as the callers see it: whether it is begun, its files, and the drop state of its frames.
struct FrontStream {
    bool endRequested = false;
    bool keepsGop = false;             // the writer keeps the current key-frame interval
    bool hevc = false;
    int preSecs = 0;
    std::set<int> files;
    bool dropping = false;             // the queue was full: frames go until the next key frame
    int64_t dropped = 0;
};

} // namespace

struct CCaptureWriterCtrl::Impl : std::enable_shared_from_this<CCaptureWriterCtrl::Impl> {
    // ---- the callers' side, under qm ----
    std::mutex qm;
    std::condition_variable wake;      // the writer: a job is queued
    std::condition_variable done;      // the callers: a job was carried out
    std::deque<Job> q;
    size_t queuedBytes = 0;
    size_t queuedFrames = 0;
    uint64_t nextSeq = 1;
    uint64_t doneSeq = 0;
    bool finished = false;             // the writer thread has ended
    std::map<int, FrontStream> front;
    std::map<int, int> liveFiles;      // file id -> stream id
    int nextFileId = 1;
    std::thread worker;
    std::vector<ICaptureWriterEvents*> sinks;   // touched on the user-interface thread only

    // ---- the writer thread's own ----
    std::map<int, RecStream> streams;
    std::map<int, RecFile> files;

    // Under qm: queues a job (starting the writer at the first one) and returns its number.
    uint64_t PushLocked(Job&& j)
    {
        j.seq = nextSeq++;
        if (j.kind == Job::kVideo || j.kind == Job::kAudio) {
            queuedBytes += j.data.size();
            ++queuedFrames;
        }
        q.push_back(std::move(j));
        if (!worker.joinable()) {
            auto self = shared_from_this();
            worker = std::thread([self] {
                RunAsMediaThread();
                self->Run();
            });
        }
        wake.notify_one();
        return q.back().seq;
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "qv-recorder");
        for (;;) {
            Job j;
            {
                std::unique_lock<std::mutex> lock(qm);
                wake.wait(lock, [this] { return !q.empty(); });
                j = std::move(q.front());
                q.pop_front();
                if (j.kind == Job::kVideo || j.kind == Job::kAudio) {
                    queuedBytes -= j.data.size();
                    --queuedFrames;
                }
            }
            Carry(j);
            {
                std::lock_guard<std::mutex> lock(qm);
                doneSeq = j.seq;
                if (j.kind == Job::kQuit)
                    finished = true;
            }
            done.notify_all();
            if (j.kind == Job::kQuit)
                return;
        }
    }

    void Carry(Job& j)
    {
        switch (j.kind) {
        case Job::kVideo:
        case Job::kAudio: {
            auto it = streams.find(j.streamId);
            if (it != streams.end())
                Input(it->second, j.kind == Job::kVideo, j.data.data(), j.data.size(), j.info, j.infoLen);
            break;
        }
        case Job::kBegin:
            streams[j.streamId];
            break;
        case Job::kDrop: {
            auto it = streams.find(j.streamId);
            if (it != streams.end())
                streams.erase(it);
            break;
        }
        case Job::kVideoParam: {
            RecStream& s = streams[j.streamId];
            std::memcpy(&s.video, j.data.data(), kVideoParamLen);
            s.video.szCodec[255] = 0;
            s.hasVideo = s.video.nWidth > 0 && s.video.nHeight > 0;
            break;
        }
        case Job::kAudioParam: {
            // An empty block means: the next recordings keep no audio.
            RecStream& s = streams[j.streamId];
            std::memcpy(&s.audio, j.data.data(), kAudioParamLen);
            s.audio.szCodec[255] = 0;
            s.hasAudio = IsAudioBlockFilled(j.data.data());
            break;
        }
        case Job::kPreRecord: {
            RecStream& s = streams[j.streamId];
            s.preSecs = j.preSecs;
            TrimPre(s);
            break;
        }
        case Job::kStart:
            StartFile(j);
            break;
        case Job::kStop:
            StopFile(j.fileId, j.streamId);
            break;
        case Job::kQuit:
            for (auto& [id, st] : streams)
                FlushHeld(st);
            for (auto& [id, f] : files)
                CloseWriter(f);
            files.clear();
            streams.clear();
            break;
        }
    }

    void Raise(int kind, int fileId, const std::string& path)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        std::weak_ptr<Impl> weak = weak_from_this();
        QMetaObject::invokeMethod(
            app,
            tsan::Posted([weak, kind, fileId, path] {
                auto self = weak.lock();
                if (!self)
                    return;
                auto copy = self->sinks;
                for (auto* s : copy) {
                    if (std::find(self->sinks.begin(), self->sinks.end(), s) == self->sinks.end())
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
        const WallTime now = WallClock::Now();
        const WallTime start = WallClock::FromCivil(now.tCivil - static_cast<int64_t>(std::max(0.0, backMs) + 999 - now.nMilli) / 1000);
        QString base = QString::asprintf("%02d%02d%02d", start.nHour, start.nMinute, start.nSecond) + (audio ? "-av" : "-vv");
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
        if (ok) {
            WriteLog(6, "CaptureWriter: record file closed, FileId=%d, StreamId=%d, File=%s", f.id, f.streamId, path.c_str());
        } else if (f.writer->Failed()) {
            // A full disk or a write error ends the recording; the file keeps what reached it.
            WriteLog(3, "CaptureWriter: recording ended by a write error (%s), FileId=%d, StreamId=%d, File=%s, %s",
                     std::strerror(f.writer->Errno()), f.id, f.streamId, path.c_str(),
                     f.writer->Salvaged() ? QString("%1 pictures kept").arg(f.writer->SalvagedFrames()).toUtf8().constData()
                                          : "the file could not be completed");
            f.done = true;
        } else {
            WriteLog(3, "CaptureWriter: record file could not be completed, FileId=%d, StreamId=%d, File=%s", f.id,
                     f.streamId, path.c_str());
        }
        f.writer.reset();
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
        if (!ok && !f.writer->Failed()) {
            if (video && f.writer->Bytes() + int64_t(n) + 8 > 0xFFFF0000LL) {
                CloseWriter(f);   // the next key frame starts a new file
                return;
            }
        }
        if (!ok) {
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

    void Input(RecStream& s, bool video, const unsigned char* p, size_t len, const unsigned char* info, int infoLen)
    {
        if (!video) {
            if (s.hasHeld)
                s.heldAudio.emplace_back(p, p + len);   // keeps its place after the held picture
            else
                Deliver(s, false, false, 0, p, len);
            return;
        }
        bool hevc = std::strncmp(s.video.szCodec, "H265", 4) == 0;
        double in = s.lastIn;
        if (info && infoLen >= 16)
            std::memcpy(&in, info + 8, 8);
        if (s.hasHeld && in == s.heldIn && SliceStartsPicture(p, len, hevc) == 0) {
            s.held.insert(s.held.end(), p, p + len);   // a further slice of the held picture
            return;
        }
        FlushHeld(s);
        s.held.assign(p, p + len);
        // A later slice whose picture began before this stream was seen is no picture of its
        // own: a file must never start at it, since it lacks the first slice and parameter sets.
        s.heldKey = SliceStartsPicture(p, len, hevc) != 0 && IsKeyFrame(p, len, info, infoLen, hevc);
        s.heldIn = in;
        s.hasHeld = true;
    }

    void FlushHeld(RecStream& s)
    {
        if (!s.hasHeld)
            return;
        s.hasHeld = false;
        if (s.held.size() > size_t(kMaxFrameBytes)) {
            // Joined slices beyond the limit of a chunk: the recordings go on at the next key frame.
            WriteLog(3, "CaptureWriter: a picture of %zu bytes is above the limit of %d and is not recorded", s.held.size(),
                     kMaxFrameBytes);
            for (int id : s.files) {
                auto f = files.find(id);
                if (f != files.end() && f->second.writer)
                    f->second.waitKey = true;
            }
            s.heldAudio.clear();
            return;
        }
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
        if (s.keepsGop) {
            if (video && key) {
                s.gop.clear();
                s.gopBytes = 0;
            }
            if (!s.gop.empty() || (video && key)) {
                s.gop.push_back(BufFrame{video, key, t, std::vector<unsigned char>(p, p + len)});
                s.gopBytes += len;
                if (s.gopBytes > kMaxGopBytes) {
                    s.gop.clear();
                    s.gopBytes = 0;
                }
            }
        }
        if (s.preSecs > 0 && (video || !s.pre.empty())) {
            s.pre.push_back(BufFrame{video, key, t, std::vector<unsigned char>(p, p + len)});
            s.preBytes += len;
            if (video && key)
                TrimPre(s);
        }
        for (int id : s.files) {
            auto f = files.find(id);
            if (f == files.end())
                continue;
            if (f->second.waitKey) {
                if (!video || !key)
                    continue;
                f->second.waitKey = false;
            }
            Feed(f->second, s, video, key, t, p, len);
        }
    }

    void StartFile(const Job& j)
    {
        RecStream& s = streams[j.streamId];
        FlushHeld(s);
        RecFile& f = files[j.fileId];
        f.id = j.fileId;
        f.streamId = j.streamId;
        f.folder = j.folder;
        f.totalSecs = j.totalSecs;
        f.fileSecs = j.fileSecs;
        f.mark = j.mark;
        f.audio = s.hasAudio;
        f.audioParam = s.audio;
        s.files.push_back(j.fileId);
        f.startT = s.clock;
        // A stream that kept no pre-record buffer but recorded into another file until just now
        // starts the new file with that file's last key-frame interval: the two files overlap by
        // less than one interval and no picture between them is lost.
        if (j.preSecs > 0 && s.pre.empty() && !s.gop.empty()) {
            for (const BufFrame& b : s.gop)
                Feed(f, s, b.video, b.key, b.t, b.data.data(), b.data.size());
        }
        s.keepsGop = true;
        // The pre-recorded frames of the last nPreSecs seconds go first, from a key frame.
        if (j.preSecs > 0 && !s.pre.empty()) {
            double limit = s.clock - j.preSecs * 1000.0;
            size_t from = 0;
            for (size_t i = 0; i < s.pre.size(); ++i) {
                if (s.pre[i].t > limit)
                    break;
                if (s.pre[i].video && s.pre[i].key)
                    from = i;
            }
            for (size_t i = from; i < s.pre.size(); ++i)
                Feed(f, s, s.pre[i].video, s.pre[i].key, s.pre[i].t, s.pre[i].data.data(), s.pre[i].data.size());
        }
    }

    void StopFile(int fileId, int streamId)
    {
        auto st = streams.find(streamId);
        if (st != streams.end())
            FlushHeld(st->second);
        auto it = files.find(fileId);
        if (it != files.end()) {
            CloseWriter(it->second);
            files.erase(it);
        }
        if (st != streams.end()) {
            auto& v = st->second.files;
            v.erase(std::remove(v.begin(), v.end(), fileId), v.end());
        }
    }

    // Under qm: a frame for the writer, unless nothing would keep it or the writer is too far
    // behind, in which case the frames up to the next key frame are dropped.
    void QueueFrame(int streamId, bool video, const unsigned char* p, int len, const unsigned char* info, int infoLen)
    {
        auto it = front.find(streamId);
        if (it == front.end())
            return;
        FrontStream& fs = it->second;
        if (fs.files.empty() && fs.preSecs <= 0 && !fs.keepsGop)
            return;
        if (fs.dropping) {
            if (!video || SliceStartsPicture(p, size_t(len), fs.hevc) == 0 ||
                !IsKeyFrame(p, size_t(len), info, infoLen, fs.hevc) || !Fits(size_t(len))) {
                ++fs.dropped;
                return;
            }
            WriteLog(3, "CaptureWriter: recording goes on at a key frame after %lld dropped frames, StreamId=%d",
                     static_cast<long long>(fs.dropped), streamId);
            fs.dropping = false;
        } else if (!Fits(size_t(len))) {
            WriteLog(3, "CaptureWriter: the disk does not keep up with the stream; frames are dropped up to the next key "
                        "frame, StreamId=%d", streamId);
            fs.dropping = true;
            fs.dropped = 1;
            return;
        }
        Job j;
        j.kind = video ? Job::kVideo : Job::kAudio;
        j.streamId = streamId;
        j.data.assign(p, p + len);
        if (info && infoLen > 0) {
            j.infoLen = std::min(infoLen, kFrameInfoLen);
            std::memcpy(j.info, info, size_t(j.infoLen));
        }
        PushLocked(std::move(j));
    }

    bool Fits(size_t len) const { return queuedBytes + len <= kMaxQueueBytes && queuedFrames < kMaxQueueFrames; }

    // Waits until job `seq` was carried out, at most ms; false on time-out.
    bool WaitDone(uint64_t seq, int ms)
    {
        std::unique_lock<std::mutex> lock(qm);
        return done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return doneSeq >= seq || finished; });
    }
};

CCaptureWriterCtrl::CCaptureWriterCtrl() : m_p(std::make_shared<Impl>()) {}

CCaptureWriterCtrl::~CCaptureWriterCtrl()
{
    m_p->sinks.clear();
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> lock(m_p->qm);
        if (!m_p->worker.joinable())
            return;
        Job j;
        j.kind = Job::kQuit;
        seq = m_p->PushLocked(std::move(j));
    }
    // Every frame given so far is written and every file completed before the writer ends (a slow
    // disk is waited for); a disk that blocks leaves the writer to finish on its own.
    uint64_t seen = 0;
    for (;;) {
        if (m_p->WaitDone(seq, kQuitStallMs)) {
            m_p->worker.join();
            return;
        }
        std::lock_guard<std::mutex> lock(m_p->qm);
        if (m_p->doneSeq == seen)
            break;
        seen = m_p->doneSeq;
    }
    WriteLog(3, "CaptureWriter: the disk does not take the last frames; the record files are completed later");
    m_p->worker.detach();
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
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto [it, added] = m_p->front.try_emplace(lStreamId);
    it->second.endRequested = false;
    if (added) {
        Job j;
        j.kind = Job::kBegin;
        j.streamId = lStreamId;
        m_p->PushLocked(std::move(j));
    }
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterEndStream(int lStreamId)
{
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto it = m_p->front.find(lStreamId);
    if (it == m_p->front.end())
        return 0;
    if (!it->second.files.empty()) {
        it->second.endRequested = true;   // the files that still use it keep it
        return 0;
    }
    m_p->front.erase(it);
    Job j;
    j.kind = Job::kDrop;
    j.streamId = lStreamId;
    m_p->PushLocked(std::move(j));
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetVideoParam(int lStreamId, const unsigned char* pBlock, int nLen)
{
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto it = m_p->front.find(lStreamId);
    if (it == m_p->front.end() || !pBlock || nLen < kVideoParamLen)
        return -1;
    it->second.hevc = std::strncmp(reinterpret_cast<const char*>(pBlock), "H265", 4) == 0;
    Job j;
    j.kind = Job::kVideoParam;
    j.streamId = lStreamId;
    j.data.assign(pBlock, pBlock + kVideoParamLen);
    m_p->PushLocked(std::move(j));
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetAudioParam(int lStreamId, const unsigned char* pBlock, int nLen)
{
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto it = m_p->front.find(lStreamId);
    if (it == m_p->front.end() || !pBlock || nLen < kAudioParamLen)
        return -1;
    Job j;
    j.kind = Job::kAudioParam;
    j.streamId = lStreamId;
    j.data.assign(pBlock, pBlock + kAudioParamLen);
    m_p->PushLocked(std::move(j));
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterSetPreRecord(int lStreamId, const char*, int nSeconds, int, int)
{
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto it = m_p->front.find(lStreamId);
    if (it == m_p->front.end())
        return -1;
    it->second.preSecs = std::clamp(nSeconds, 0, 3600);
    Job j;
    j.kind = Job::kPreRecord;
    j.streamId = lStreamId;
    j.preSecs = it->second.preSecs;
    m_p->PushLocked(std::move(j));
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterInputVideo(int lStreamId, const unsigned char* pFrame, int nLen,
                                                const unsigned char* pInfo, int nInfoLen)
{
    if (!pFrame || nLen <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_p->qm);
    m_p->QueueFrame(lStreamId, true, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterInputAudio(int lStreamId, const unsigned char* pFrame, int nLen,
                                                const unsigned char* pInfo, int nInfoLen)
{
    if (!pFrame || nLen <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_p->qm);
    m_p->QueueFrame(lStreamId, false, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CCaptureWriterCtrl::CaptureWriterStartFile(int lStreamId, const char* szFolder, int nPreSecs, int nTotalSecs,
                                               int nFileSecs, int nMark)
{
    {
        std::lock_guard<std::mutex> lock(m_p->qm);
        if (!m_p->front.count(lStreamId)) {
            WriteLog(3, "CaptureWriter: start file refused, stream not begun, StreamId=%d", lStreamId);
            return CW_ERR_NO_STREAM;
        }
    }
    if (!szFolder || !*szFolder || !QDir().mkpath(QString::fromUtf8(szFolder))) {
        WriteLog(3, "CaptureWriter: start file refused, no usable folder, StreamId=%d, Folder=%s", lStreamId,
                 szFolder ? szFolder : "");
        return CW_ERR_FOLDER;
    }
    std::lock_guard<std::mutex> lock(m_p->qm);
    auto it = m_p->front.find(lStreamId);
    if (it == m_p->front.end())
        return CW_ERR_NO_STREAM;   // ended meanwhile
    int id = m_p->nextFileId++;
    it->second.files.insert(id);
    it->second.keepsGop = true;
    m_p->liveFiles[id] = lStreamId;
    WriteLog(6, "CaptureWriter: start file, FileId=%d, StreamId=%d, Folder=%s, PreSecs=%d, TotalSecs=%d, FileSecs=%d",
             id, lStreamId, szFolder, nPreSecs, nTotalSecs, nFileSecs);
    Job j;
    j.kind = Job::kStart;
    j.streamId = lStreamId;
    j.fileId = id;
    j.folder = szFolder;
    j.preSecs = nPreSecs;
    j.totalSecs = nTotalSecs;
    j.fileSecs = nFileSecs;
    j.mark = nMark == 2 ? 2 : 1;
    m_p->PushLocked(std::move(j));
    return id;
}

int CCaptureWriterCtrl::CaptureWriterStopFile(int lFileId, bool bWaitForDisk)
{
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(m_p->qm);
        auto it = m_p->liveFiles.find(lFileId);
        if (it == m_p->liveFiles.end())
            return -1;
        int streamId = it->second;
        m_p->liveFiles.erase(it);
        Job j;
        j.kind = Job::kStop;
        j.streamId = streamId;
        j.fileId = lFileId;
        seq = m_p->PushLocked(std::move(j));
        auto s = m_p->front.find(streamId);
        if (s != m_p->front.end()) {
            s->second.files.erase(lFileId);
            if (s->second.files.empty() && s->second.endRequested) {
                m_p->front.erase(s);
                Job d;
                d.kind = Job::kDrop;
                d.streamId = streamId;
                m_p->PushLocked(std::move(d));
            }
        }
    }
    // On a healthy disk the file is complete when this returns.
    if (bWaitForDisk && !m_p->WaitDone(seq, kStopWaitMs))
        WriteLog(3, "CaptureWriter: record file still being written after the stop, FileId=%d", lFileId);
    return 0;
}
