#include "components/videorender/VideoRender.h"

#include "app/Log.h"
#include "components/streamfetch/NalUnits.h"
#include "app/ThreadReaper.h"
#include "components/videorender/AudioOut.h"
#include "components/videorender/ScaleYuv420ToRgb32.h"
#include "components/videorender/Yuv420ToRgb32.h"
#include "platform/Process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kMaxQueuedVideo = 100;
// Pictures above this many pixels (1920x1088, a 1080p stream's coded size) decode with threads.
constexpr int64_t kLargePixels = 1920 * 1088;
constexpr size_t kMaxQueuedAudio = 200;

int16_t MulawToLinear(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

} // namespace

struct CVideoRender::State {
    struct Packet {
        bool video;
        bool key;
        int64_t arrivalMs;
        std::vector<uint8_t> data;
        bool restart = false;   // the key frame the video starts again at after a gap
    };

    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> stop{false};
    std::deque<Packet> q;
    size_t queuedVideo = 0;
    size_t queuedAudio = 0;
    bool waitKey = false;

    int videoCodec = 0;     // AVCodecID; 0 no video decoder
    bool videoLarge = false;   // above 1920x1080: the decoder gets threads of its own
    int videoGen = 0;
    int audioKind = 0;      // 0 none, 1 G.711 mu-law, 2 AAC
    int audioRate = 8000;
    int audioChannels = 1;
    int audioGen = 0;

    int targetW = 0, targetH = 0;
    bool fullDisp = false;
    bool flip = false;
    QRectF zoom{0, 0, 1, 1};
    int bufferTickMs = 300;
    int bufferCount = 10;
    int maxDelayMs = 0;
    int testDecodeDelayMs = 0;
    int64_t lateLogMs = 0;        // last log line about late frames
    int64_t lateSinceLog = 0;     // late frames dropped since then

    QImage image;
    QRect where;
    AVFrame* last = nullptr;
    int64_t lastFrameMs = 0;
    RenderStats stats;
    std::vector<double> latency;
    std::vector<uint32_t> latencyHist = std::vector<uint32_t>(RenderStats::kLatencySteps);
    size_t latencyNext = 0;

    std::mutex notifyMtx;
    std::function<void()> notify;
    std::shared_ptr<CAudioRing> ring = std::make_shared<CAudioRing>();

    ~State() { av_frame_free(&last); }
    void Notify()
    {
        std::lock_guard<std::mutex> lock(notifyMtx);
        if (notify)
            notify();
    }
};

namespace {

// The worker: decodes what the render queues.
class Decoder {
public:
    explicit Decoder(CVideoRender::State& s) : s(s) {}
    ~Decoder()
    {
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        sws_freeContext(sws);
        sws_freeContext(swsRgb);
        swr_free(&swr);
        av_frame_free(&frm);
        av_packet_free(&pkt);
    }

    void Run()
    {
        int skipped = 0;
        for (;;) {
            CVideoRender::State::Packet p;
            int vGen, vCodec, aGen, aKind, aRate, aCh, tickMs, count, testDelayMs;
            bool vLarge, newerVideo;
            {
                std::unique_lock<std::mutex> lock(s.m);
                s.cv.wait(lock, [&] { return s.stop || !s.q.empty(); });
                if (s.stop)
                    return;
                p = std::move(s.q.front());
                s.q.pop_front();
                (p.video ? s.queuedVideo : s.queuedAudio)--;
                if (p.video && s.maxDelayMs > 0 && NowMs() - p.arrivalMs > s.maxDelayMs) {
                    DropLate(p);
                    continue;
                }
                testDelayMs = s.testDecodeDelayMs;
                vGen = s.videoGen;
                vCodec = s.videoCodec;
                vLarge = s.videoLarge;
                aGen = s.audioGen;
                aKind = s.audioKind;
                aRate = s.audioRate;
                aCh = s.audioChannels;
                tickMs = s.bufferTickMs;
                count = s.bufferCount;
                newerVideo = s.queuedVideo > 0;
            }
            if (p.video) {
                if (vGen != curVGen)
                    OpenVideo(vCodec, vGen, vLarge);
                if (!vdec)
                    continue;
                // After a gap (a new connection, frames dropped) the decoder may be left inside
                // a picture whose further slices never came; taking parts, it would wait for them
                // and refuse every new picture. It starts over at the key frame instead.
                if (p.restart)
                    avcodec_flush_buffers(vdec);
                if (testDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(testDelayMs));
                // Late frames are decoded but not drawn while newer ones wait, at most `count`
                // in a row, so that the picture catches up and still moves under load. The
                // newest frame is always drawn: nothing may come after it (a still camera, a
                // paused stream), and the window would keep an older picture.
                bool late = newerVideo && NowMs() - p.arrivalMs > tickMs && skipped < count;
                if (DecodeVideo(p, late))
                    skipped = late ? skipped + 1 : 0;
            } else {
                if (aGen != curAGen)
                    OpenAudio(aKind, aRate, aCh, aGen);
                DecodeAudio(p, aKind);
            }
        }
    }

private:
    // The decoder fell behind the delay bound (the state's lock is held): the late frame and the
    // video after it go, up to the newest key frame waiting, where decoding starts over; without
    // one, every waiting video frame goes and the next key frame that comes starts it over.
    void DropLate(const CVideoRender::State::Packet& late)
    {
        int64_t dropped = 1;
        const size_t none = s.q.size();
        size_t key = none;
        for (size_t i = 0; i < s.q.size(); ++i)
            if (s.q[i].video && s.q[i].key)
                key = i;
        std::deque<CVideoRender::State::Packet> kept;
        for (size_t i = 0; i < s.q.size(); ++i) {
            if (i < key && s.q[i].video) {
                ++dropped;
                --s.queuedVideo;
                continue;
            }
            if (i == key)
                s.q[i].restart = true;
            kept.push_back(std::move(s.q[i]));
        }
        s.q.swap(kept);
        if (key == none)
            s.waitKey = true;
        s.stats.videoDropped += dropped;
        s.stats.videoDroppedLate += dropped;
        s.lateSinceLog += dropped;
        int64_t now = NowMs();
        if (now - s.lateLogMs >= 10000) {
            WriteLog(4, "VideoRender: decoding fell %lld ms behind (bound %d ms): %lld video frames dropped up to the next key frame",
                     static_cast<long long>(now - late.arrivalMs), s.maxDelayMs, static_cast<long long>(s.lateSinceLog));
            s.lateLogMs = now;
            s.lateSinceLog = 0;
        }
    }

    // Threads for a picture above 1920x1080: at most 4, never more than the cores this process may
    // run on.
    static int LargePictureThreads()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
        return std::clamp(cores, 1, 4);
    }

    // Up to 1920x1080 one thread: one worker per stream already runs in parallel with the others.
    // A larger picture (4K: one thread needs 1.4 s of CPU for a second of stream) is decoded by
    // frame threads, which take whole pictures (see JoinParts).
    void OpenVideo(int codecId, int gen, bool large)
    {
        curVGen = gen;
        avcodec_free_context(&vdec);
        vThreads = 1;
        vFrameThreads = false;
        wantLarge = joinParts = false;
        held.data.clear();
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.stats.decoderThreads = 0;
            s.stats.frameThreads = false;
        }
        if (!codecId)
            return;
        const AVCodec* c = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
        if (!c)
            return;
        vdec = avcodec_alloc_context3(c);
        vCodecOpen = codecId;
        vdec->flags2 |= AV_CODEC_FLAG2_FAST;
        int threads = large ? LargePictureThreads() : 1;
        vdec->thread_count = threads;
        if (threads > 1) {
            vdec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        } else {
            // A picture may come as several slices in parts of its own; the decoder hands out the
            // picture as soon as its last slice is in, without waiting for the next one.
            vdec->flags2 |= AV_CODEC_FLAG2_CHUNKS;
        }
        if (avcodec_open2(vdec, c, nullptr) < 0) {
            avcodec_free_context(&vdec);
        } else {
            vThreads = threads;
            vFrameThreads = (vdec->active_thread_type & FF_THREAD_FRAME) != 0;
            vLargeOpen = large;
            {
                std::lock_guard<std::mutex> lock(s.m);
                s.stats.decoderThreads = threads;
                s.stats.frameThreads = vFrameThreads;
            }
            if (threads > 1)
                WriteLog(6, "VideoRender: %s decoder with %d %s threads", c->name, threads, vFrameThreads ? "frame" : "slice");
        }
        if (!frm)
            frm = av_frame_alloc();
        if (!pkt)
            pkt = av_packet_alloc();
    }

    // Frame threads take whole pictures. A stream that hands a picture's later slices over as
    // parts of their own has each picture held until the next one starts, the parts joined to it:
    // false while the packet is kept for that (the held picture may take its place to decode).
    bool JoinParts(CVideoRender::State::Packet& p)
    {
        if (!vFrameThreads || vCodecOpen == AV_CODEC_ID_MPEG4)
            return true;
        if (p.restart)
            held.data.clear();   // a picture cut by the gap
        bool part = !p.key && SliceStartsPicture(p.data.data(), p.data.size(), vCodecOpen == AV_CODEC_ID_HEVC) == 0;
        if (part && !joinParts) {
            // The first part of this picture went to the decoder alone; from the next picture on
            // the parts are joined. This one is dropped, it has no picture to join.
            joinParts = true;
            WriteLog(6, "VideoRender: pictures come in slice parts; each is joined before decoding");
            return false;
        }
        if (!joinParts)
            return true;
        if (part) {
            if (!held.data.empty())
                held.data.insert(held.data.end(), p.data.begin(), p.data.end());
            return false;
        }
        std::swap(held, p);
        return !p.data.empty();
    }

    // A picture larger than the decoder's set-up said gets threads at the next key frame.
    void AdaptThreads(const CVideoRender::State::Packet& p)
    {
        if (vdec && p.key && wantLarge && !vLargeOpen)
            OpenVideo(vCodecOpen, curVGen, true);
    }

    void OpenAudio(int kind, int rate, int channels, int gen)
    {
        curAGen = gen;
        avcodec_free_context(&adec);
        swr_free(&swr);
        if (kind != 2)
            return;
        const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!c)
            return;
        adec = avcodec_alloc_context3(c);
        adec->sample_rate = rate;
        av_channel_layout_default(&adec->ch_layout, channels);
        // AAC-LC AudioSpecificConfig for raw frames.
        static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
        int idx = 11;
        for (int i = 0; i < 13; ++i)
            if (rates[i] == rate)
                idx = i;
        adec->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        adec->extradata[0] = static_cast<uint8_t>((2 << 3) | (idx >> 1));
        adec->extradata[1] = static_cast<uint8_t>(((idx & 1) << 7) | ((channels & 0xF) << 3));
        adec->extradata_size = 2;
        if (avcodec_open2(adec, c, nullptr) < 0)
            avcodec_free_context(&adec);
        if (!frm)
            frm = av_frame_alloc();
        if (!pkt)
            pkt = av_packet_alloc();
    }

    bool DecodeVideo(CVideoRender::State::Packet& p, bool late)
    {
        AdaptThreads(p);
        if (!vdec || !JoinParts(p))
            return false;
        av_packet_unref(pkt);
        if (av_new_packet(pkt, static_cast<int>(p.data.size())) < 0)
            return false;
        std::memcpy(pkt->data, p.data.data(), p.data.size());
        if (p.key)
            pkt->flags |= AV_PKT_FLAG_KEY;
        if (avcodec_send_packet(vdec, pkt) < 0)
            return false;
        bool any = false;
        while (avcodec_receive_frame(vdec, frm) == 0) {
            any = true;
            if (vThreads == 1 && int64_t(frm->width) * frm->height > kLargePixels)
                wantLarge = true;
            {
                std::lock_guard<std::mutex> lock(s.m);
                s.stats.videoDecoded++;
                s.stats.width = frm->width;
                s.stats.height = frm->height;
                if (!s.last)
                    s.last = av_frame_alloc();
                av_frame_unref(s.last);
                av_frame_ref(s.last, frm);
                s.lastFrameMs = NowMs();
            }
            if (!late)
                Draw(p.arrivalMs);
            av_frame_unref(frm);
        }
        return any;
    }

    void Draw(int64_t arrivalMs)
    {
        int tw, th;
        bool full, flip;
        QRectF z;
        {
            std::lock_guard<std::mutex> lock(s.m);
            tw = s.targetW;
            th = s.targetH;
            full = s.fullDisp;
            flip = s.flip;
            z = s.zoom;
        }
        if (tw <= 0 || th <= 0 || frm->width <= 0 || frm->height <= 0)
            return;
        // Source rectangle of the digital zoom; crops on even pixels of planar 4:2:0.
        int W = frm->width, H = frm->height;
        int sx = 0, sy = 0, sw = W, sh = H;
        bool canCrop = frm->format == AV_PIX_FMT_YUV420P || frm->format == AV_PIX_FMT_YUVJ420P;
        if (canCrop && z != QRectF(0, 0, 1, 1)) {
            sx = std::clamp(static_cast<int>(z.x() * W), 0, W - 2) & ~1;
            sy = std::clamp(static_cast<int>(z.y() * H), 0, H - 2) & ~1;
            sw = std::clamp(static_cast<int>(z.width() * W), 2, W - sx) & ~1;
            sh = std::clamp(static_cast<int>(z.height() * H), 2, H - sy) & ~1;
        }
        int dw = 0, dh = 0;
        auto fit = [&] {
            dw = tw;
            dh = th;
            if (!full) {
                if (int64_t(tw) * sh > int64_t(th) * sw)
                    dw = std::max(1, static_cast<int>(int64_t(th) * sw / sh));
                else
                    dh = std::max(1, static_cast<int>(int64_t(tw) * sh / sw));
            }
        };
        fit();
        // Planar 4:2:0 of even size drawn larger is enlarged and converted in one pass, at any
        // size (the sizes stay even and at least the source's when made even below). Only with
        // AVX2: its portable code alone takes about four times the scaler and our converter.
        const bool onePass = canCrop && sw % 2 == 0 && sh % 2 == 0 && dw >= sw && dh >= sh && (dw > sw || dh > sh) &&
                             ScaleYuv420PathAvailable(Yuv420Path::Avx2);
        // The scaler's fast bilinear enlargement has a fast path only for a source of whole
        // 16-pixel blocks drawn at a width of whole 32-pixel blocks; elsewhere it runs a generic
        // four-tap filter at about twice the cost. A zoomed source is cut to whole blocks, and a
        // picture that loses at most a thirty-second of its width is drawn that much narrower
        // (keeping its aspect), a few pixels of bar nobody tells from the rest.
        if (canCrop && !onePass && dw >= sw && dh >= sh) {
            if (sw % 16 && sw >= 32 && sw < W) {
                const int cut = sw % 16;
                sx += (cut / 2) & ~1;
                sw -= cut;
                fit();
            }
            const int narrow = dw & ~31;
            if (sw % 16 == 0 && narrow >= sw && dw - narrow <= dw / 32) {
                if (!full)
                    dh = std::max(1, static_cast<int>((int64_t(narrow) * sh + sw / 2) / sw));
                dw = narrow;
            }
        }
        // An odd picture width or height takes the scaler's slow paths (a width about four times
        // the time of the even one next to it, a height twice the time of the whole conversion):
        // the picture is one pixel narrower or lower instead.
        if (dw > 1)
            dw &= ~1;
        if (dh > 1)
            dh &= ~1;
        QRect where((tw - dw) / 2, (th - dh) / 2, dw, dh);
        const auto fmt = static_cast<AVPixelFormat>(frm->format);
        // A planar 4:2:0 picture drawn at another size is scaled in its own format first, then
        // converted: the scaler's RGB output has no fast path while it scales, and the two steps
        // cost about two thirds of the one (at 720p shown at 1080p, most of the decoder thread).
        // Enlarging, the fast bilinear filter looks the same for a third less; reducing, it would
        // skip source pixels (aliasing), so the full one serves there.
        const bool twoSteps = canCrop && !onePass && (dw != sw || dh != sh);
        // Planar 4:2:0 of even size is converted to RGB by our own converter (SIMD, a few times
        // faster than the scaler's); the scaler still converts every other picture.
        const bool ownConvert = canCrop && dw % 2 == 0 && dh % 2 == 0;
        const bool fullRange = fmt == AV_PIX_FMT_YUVJ420P;
        const int filter = twoSteps && dw >= sw && dh >= sh ? SWS_FAST_BILINEAR : SWS_BILINEAR;
        if (!onePass && (twoSteps || !ownConvert)) {
            sws = sws_getCachedContext(sws, sw, sh, fmt, dw, dh, twoSteps ? fmt : AV_PIX_FMT_BGRA, filter, nullptr,
                                       nullptr, nullptr);
            if (!sws)
                return;
        }
        if (twoSteps && !ownConvert) {
            swsRgb = sws_getCachedContext(swsRgb, dw, dh, fmt, dw, dh, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr);
            if (!swsRgb)
                return;
        }
        const uint8_t* src[4] = {frm->data[0], frm->data[1], frm->data[2], frm->data[3]};
        if (sx || sy) {
            src[0] += sy * frm->linesize[0] + sx;
            src[1] += (sy / 2) * frm->linesize[1] + sx / 2;
            src[2] += (sy / 2) * frm->linesize[2] + sx / 2;
        }
        // The picture before last is drawn into again once nobody holds it (the painter lets go
        // of each picture when its paint ends): a new image of a few MiB per picture costs the
        // system a fresh mapping and its page faults, 25 times a second.
        QImage img;
        if (spare.size() == QSize(dw, dh) && spare.isDetached())
            img = std::move(spare);
        else
            img = QImage(dw, dh, QImage::Format_RGB32);
        spare = QImage();
        uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
        if (onePass) {
            if (!ScaleYuv420ToRgb32(scaleCache, src[0], frm->linesize[0], src[1], frm->linesize[1], src[2],
                                    frm->linesize[2], fullRange, sw, sh, dw, dh, dst[0], dstStride[0]))
                return;
        } else if (twoSteps) {
            // Rows of 64-byte multiples, so that both steps take their aligned paths.
            uint8_t* mid[4] = {};
            int midStride[4] = {};
            const int size = av_image_get_buffer_size(fmt, FFALIGN(dw, 64), dh, 1);
            if (size <= 0)
                return;
            midBuf.resize(size_t(size) + 64);
            uint8_t* base = midBuf.data() + (64 - reinterpret_cast<uintptr_t>(midBuf.data()) % 64) % 64;
            if (av_image_fill_arrays(mid, midStride, base, fmt, FFALIGN(dw, 64), dh, 1) < 0)
                return;
            sws_scale(sws, src, frm->linesize, 0, sh, mid, midStride);
            if (ownConvert) {
                Yuv420ToRgb32(mid[0], midStride[0], mid[1], midStride[1], mid[2], midStride[2], fullRange, dw, dh,
                              dst[0], dstStride[0]);
            } else {
                const uint8_t* midIn[4] = {mid[0], mid[1], mid[2], mid[3]};
                sws_scale(swsRgb, midIn, midStride, 0, dh, dst, dstStride);
            }
        } else if (ownConvert) {
            Yuv420ToRgb32(src[0], frm->linesize[0], src[1], frm->linesize[1], src[2], frm->linesize[2], fullRange, dw,
                          dh, dst[0], dstStride[0]);
        } else {
            sws_scale(sws, src, frm->linesize, 0, sh, dst, dstStride);
        }
        if (flip)
            img = std::move(img).mirrored(true, true);   // in place: no new picture per frame
        {
            std::lock_guard<std::mutex> lock(s.m);
            // Only the shown picture is handed out (under this lock): the one it replaces can be
            // held by a paint still, but by no one who takes it afterwards.
            spare = std::move(s.image);
            s.image = std::move(img);
            s.where = where;
            s.stats.picturesShown++;
            s.stats.shownWidth = dw;
            s.stats.shownHeight = dh;
            double lat = double(NowMs() - arrivalMs);
            s.latencyHist[std::min<size_t>(size_t(std::max(0.0, lat) / 10), s.latencyHist.size() - 1)]++;
            if (s.latency.size() < 512)
                s.latency.push_back(lat);
            else
                s.latency[s.latencyNext++ % 512] = lat;
        }
        s.Notify();
    }

    void DecodeAudio(CVideoRender::State::Packet& p, int kind)
    {
        std::vector<int16_t> pcm;
        if (kind == 1) {
            pcm.resize(p.data.size());
            for (size_t i = 0; i < p.data.size(); ++i)
                pcm[i] = MulawToLinear(p.data[i]);
        } else if (kind == 2 && adec) {
            av_packet_unref(pkt);
            if (av_new_packet(pkt, static_cast<int>(p.data.size())) < 0)
                return;
            std::memcpy(pkt->data, p.data.data(), p.data.size());
            if (avcodec_send_packet(adec, pkt) < 0)
                return;
            while (avcodec_receive_frame(adec, frm) == 0) {
                if (!swr) {
                    swr_alloc_set_opts2(&swr, &frm->ch_layout, AV_SAMPLE_FMT_S16, frm->sample_rate, &frm->ch_layout,
                                        static_cast<AVSampleFormat>(frm->format), frm->sample_rate, 0, nullptr);
                    if (!swr || swr_init(swr) < 0) {
                        swr_free(&swr);
                        av_frame_unref(frm);
                        return;
                    }
                }
                size_t base = pcm.size();
                int ch = frm->ch_layout.nb_channels;
                pcm.resize(base + size_t(frm->nb_samples) * size_t(ch));
                uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data() + base)};
                int got = swr_convert(swr, out, frm->nb_samples, const_cast<const uint8_t**>(frm->extended_data), frm->nb_samples);
                pcm.resize(base + size_t(std::max(got, 0)) * size_t(ch));
                av_frame_unref(frm);
            }
        }
        if (pcm.empty())
            return;
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.stats.audioSamples += static_cast<int64_t>(pcm.size());
        }
        if (s.ring->m_bEnabled)
            s.ring->Push(pcm.data(), pcm.size());
    }

    CVideoRender::State& s;
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    SwsContext* sws = nullptr;
    SwsContext* swsRgb = nullptr;        // the conversion after a scale in the picture's own format
    std::vector<uint8_t> midBuf;         // the picture scaled in its own format
    ScaleYuv420Cache scaleCache;         // the one-pass enlargement's tables for the last sizes
    QImage spare;                // the picture shown before the current one, to draw into again
    SwrContext* swr = nullptr;
    AVFrame* frm = nullptr;
    AVPacket* pkt = nullptr;
    int curVGen = 0;
    int curAGen = 0;
    int vCodecOpen = 0;          // codec of the open video decoder
    int vThreads = 1;
    bool vFrameThreads = false;
    bool vLargeOpen = false;     // opened for a picture above 1920x1080
    bool wantLarge = false;      // pictures turned out larger than the set-up said
    bool joinParts = false;      // the stream hands pictures over in parts
    CVideoRender::State::Packet held{};   // the picture whose parts are being joined
};

int CodecIdOf(const char* name)
{
    if (std::strncmp(name, "H265", 4) == 0)
        return AV_CODEC_ID_HEVC;
    if (std::strncmp(name, "MP4V", 4) == 0)
        return AV_CODEC_ID_MPEG4;
    return AV_CODEC_ID_H264;
}

} // namespace

CVideoRender::CVideoRender(int nId, std::function<void()> notify) : m_nId(nId), m_s(std::make_shared<State>())
{
    m_s->notify = std::move(notify);
    std::shared_ptr<State> s = m_s;
    m_worker = std::thread([s] {
        RunAsMediaThread();
        pthread_setname_np(pthread_self(), "qv-render");
        Decoder d(*s);
        d.Run();
    });
}

CVideoRender::~CVideoRender()
{
    // A detached render's worker is the reaper's to wake and join.
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_s->notifyMtx);
        m_s->notify = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_s->m);
        m_s->stop = true;
    }
    m_s->cv.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void CVideoRender::Detach()
{
    {
        std::lock_guard<std::mutex> lock(m_s->notifyMtx);
        m_s->notify = nullptr;
    }
    // Set without the state's lock, which a busy worker may hold while it waits for a processor.
    m_s->stop = true;
    // The reaper wakes the worker and joins it: waking a thread from here could hand it this
    // thread's CPU, while the user-interface thread closes many renders in a row. Taking the lock
    // first means a worker that saw no stop is already waiting, so the wake reaches it.
    if (m_worker.joinable()) {
        auto t = std::make_shared<std::thread>(std::move(m_worker));
        std::shared_ptr<State> s = m_s;
        CThreadReaper::Instance().Add(nullptr, [s, t] {
            { std::lock_guard<std::mutex> lock(s->m); }
            s->cv.notify_all();
            t->join();
        });
    }
}

int CVideoRender::SetupVideo(const VideoParamRecord& p)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    int codec = CodecIdOf(p.szCodec);
    bool large = int64_t(std::max(0, p.nWidth)) * std::max(0, p.nHeight) > kLargePixels;
    if (codec != m_s->videoCodec || large != m_s->videoLarge) {
        m_s->videoCodec = codec;
        m_s->videoLarge = large;
        m_s->videoGen++;
    }
    m_s->waitKey = true;
    return 0;
}

int CVideoRender::SetupAudio(const AudioParamRecord& p)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    bool aac = std::strncmp(p.szCodec, "AAC", 3) == 0;
    m_s->audioKind = aac ? 2 : 1;
    m_s->audioRate = aac ? std::max(1, p.nSampleRate) : 8000;
    m_s->audioChannels = aac ? std::clamp(p.nChannels, 1, 2) : 1;
    m_s->audioGen++;
    m_s->ring->Configure(m_s->audioRate, m_s->audioChannels);
    return 0;
}

void CVideoRender::CloseVideo(bool keepPicture)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->videoCodec = 0;
    m_s->videoGen++;
    for (auto it = m_s->q.begin(); it != m_s->q.end();)
        it = it->video ? m_s->q.erase(it) : it + 1;
    m_s->queuedVideo = 0;
    if (!keepPicture) {
        m_s->image = QImage();
        m_s->where = QRect();
    }
}

void CVideoRender::CloseAudio()
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->audioKind = 0;
    m_s->audioGen++;
    for (auto it = m_s->q.begin(); it != m_s->q.end();)
        it = !it->video ? m_s->q.erase(it) : it + 1;
    m_s->queuedAudio = 0;
    m_s->ring->Clear();
}

void CVideoRender::Input(bool bVideo, const unsigned char* p, int n, const unsigned char* info, int infoLen)
{
    if (!p || n <= 0)
        return;
    bool key = bVideo;
    if (bVideo && info && infoLen >= 4) {
        uint32_t f;
        std::memcpy(&f, info, 4);
        key = (f & 1) != 0;
    }
    bool restart = false;
    // Copied before the lock, which the worker and the user-interface thread also take.
    std::vector<uint8_t> data(p, p + n);
    {
        std::lock_guard<std::mutex> lock(m_s->m);
        if (bVideo) {
            if (!m_s->videoCodec)
                return;
            m_s->stats.videoIn++;
            if (m_s->queuedVideo >= kMaxQueuedVideo) {
                // The decoder fell behind: drop what waits and start again at a key frame.
                for (auto it = m_s->q.begin(); it != m_s->q.end();)
                    it = it->video ? m_s->q.erase(it) : it + 1;
                m_s->stats.videoDropped += static_cast<int64_t>(m_s->queuedVideo);
                m_s->queuedVideo = 0;
                m_s->waitKey = true;
            }
            if (m_s->waitKey && !key) {
                m_s->stats.videoDropped++;
                return;
            }
            restart = m_s->waitKey;
            m_s->waitKey = false;
            m_s->queuedVideo++;
        } else {
            if (!m_s->audioKind)
                return;
            if (m_s->queuedAudio >= kMaxQueuedAudio)
                return;
            m_s->queuedAudio++;
        }
        m_s->q.push_back(State::Packet{bVideo, key, NowMs(), std::move(data), restart});
    }
    m_s->cv.notify_one();
}

void CVideoRender::SetTarget(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->targetW = width;
    m_s->targetH = height;
}

void CVideoRender::SetFullDisp(bool on)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->fullDisp = on;
}

void CVideoRender::ToggleFlip()
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->flip = !m_s->flip;
}

void CVideoRender::SetZoom(const QRectF& r)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->zoom = r;
}

QRectF CVideoRender::Zoom() const
{
    std::lock_guard<std::mutex> lock(m_s->m);
    return m_s->zoom;
}

void CVideoRender::SetBuffer(int tickMs, int count)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->bufferTickMs = std::max(20, tickMs);
    m_s->bufferCount = std::max(0, count);
}

void CVideoRender::SetMaxDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->maxDelayMs = std::max(0, ms);
}

void CVideoRender::SetTestDecodeDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->testDecodeDelayMs = std::max(0, ms);
}

std::shared_ptr<CAudioRing> CVideoRender::AudioRing() const { return m_s->ring; }

bool CVideoRender::Picture(QImage& img, QRect& where)
{
    std::lock_guard<std::mutex> lock(m_s->m);
    if (m_s->image.isNull())
        return false;
    img = m_s->image;   // shared, no copy of the pixels
    where = m_s->where;
    return true;
}

void CVideoRender::ClearPicture()
{
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->image = QImage();
}

int64_t CVideoRender::MsSinceLastFrame() const
{
    std::lock_guard<std::mutex> lock(m_s->m);
    return m_s->lastFrameMs ? NowMs() - m_s->lastFrameMs : -1;
}

RenderStats CVideoRender::Stats() const
{
    std::lock_guard<std::mutex> lock(m_s->m);
    RenderStats st = m_s->stats;
    st.latencyHist = m_s->latencyHist;
    if (!m_s->latency.empty()) {
        std::vector<double> v = m_s->latency;
        size_t k = std::min(v.size() - 1, v.size() * 95 / 100);
        std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
        st.latencyP95Ms = v[k];
    }
    return st;
}

bool CVideoRender::SaveSnapshot(int fmt, const std::string& path)
{
    AVFrame* f = nullptr;
    bool flip;
    {
        std::lock_guard<std::mutex> lock(m_s->m);
        if (!m_s->last || m_s->last->width <= 0)
            return false;
        f = av_frame_clone(m_s->last);
        flip = m_s->flip;
    }
    if (!f)
        return false;
    bool ok = false;
    int W = f->width, H = f->height;
    AVPixelFormat out = fmt == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA;
    SwsContext* c = sws_getContext(W, H, static_cast<AVPixelFormat>(f->format), W, H, out, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (c) {
        if (fmt == 0) {
            // Raw I420: the Y plane, then U and V at half size.
            std::vector<uint8_t> buf(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, W, H, 1)));
            uint8_t* dst[4];
            int ls[4];
            av_image_fill_arrays(dst, ls, buf.data(), AV_PIX_FMT_YUV420P, W, H, 1);
            sws_scale(c, f->data, f->linesize, 0, H, dst, ls);
            QFile file(QString::fromStdString(path));
            ok = file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<const char*>(buf.data()), qint64(buf.size())) == qint64(buf.size());
        } else {
            QImage img(W, H, QImage::Format_RGB32);
            uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
            int ls[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
            sws_scale(c, f->data, f->linesize, 0, H, dst, ls);
            if (flip)
                img = img.mirrored(true, true);
            ok = img.save(QString::fromStdString(path), fmt == 2 ? "BMP" : "JPG", fmt == 2 ? -1 : 90);
        }
        sws_freeContext(c);
    }
    av_frame_free(&f);
    return ok;
}
