/*
 * Runs each camera's ONVIF requests on a thread of its own, keyed by the camera's service address.
 * Motion and Call wrap a request as a Job, and Enqueue queues it, starting the worker when first
 * needed. Run takes due jobs in queue order, sends each with the mutex released, posts any result
 * back through PostReply and reschedules an unanswered stop. One mutex guards every queue, the
 * worker map, the timings and the motion counter, and each worker's condition variable waits on
 * it.
 */
#include "liveview/OnvifCameraWorker.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/ThreadReaper.h"
#include "components/onvifagent/OnvifAgent.h"
#include "platform/TsanAnnotate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <pthread.h>
#include <thread>

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* MotionName(OnvifMotionKind k)
{
    switch (k) {
    case OnvifMotionKind::Move: return "move";
    case OnvifMotionKind::StopMove: return "pan-tilt stop";
    case OnvifMotionKind::Zoom: return "zoom";
    case OnvifMotionKind::StopZoom: return "zoom stop";
    }
    return "?";
}

// The receiving end of a call's result, made and read on the user-interface thread only.
struct Reply {
    // QPointer turns null when the receiver is destroyed, which is how a late result is dropped.
    QPointer<QObject> receiver;
    std::function<void(int)> done;
};

} // namespace

// The OnvifInfo is copied into a new shared object, so the worker reads a snapshot without taking
// the device-list lock.
OnvifTarget OnvifTargetOf(const DevInfoRecord& rec)
{
    OnvifTarget t;
    auto info = std::make_shared<OnvifInfo>();
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        *info = rec.OnvifInfo;
        t.strSerAddr = rec.OnvifSerAddr;
        t.strUser = rec.LoginName;
        t.strPassword = rec.LoginPsw;
    }
    t.pInfo = std::move(info);
    return t;
}

struct COnvifCameraWorkers::Job {
    int nAxis = -1;                  // 0 pan-tilt, 1 zoom: a move or stop; -1 another call
    OnvifMotion motion;
    OnvifTarget target;
    std::function<int(const OnvifTarget&)> call;
    std::shared_ptr<Reply> reply;
    int64_t nNotBeforeMs = 0;        // a stop waiting to be tried again
    int64_t nFirstTryMs = 0;         // 0 until the first try
};

// The thread's lambda holds its own shared pointer, so the Worker outlives its removal from the
// map.
struct COnvifCameraWorkers::Worker {
    std::string strKey;
    std::deque<Job> jobs;            // under the registry's lock
    std::condition_variable cv;
    bool bStopping = false;
    std::thread thread;
};

COnvifCameraWorkers& COnvifCameraWorkers::Instance()
{
    // Never destroyed: a worker may still be ending while the program's statics go.
    static auto* workers = new COnvifCameraWorkers;
    return *workers;
}

void COnvifCameraWorkers::SetTimings(const Timings& t)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_timings = t;
}

COnvifCameraWorkers::Timings COnvifCameraWorkers::GetTimings()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return m_timings;
}

int COnvifCameraWorkers::WorkerCount()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return static_cast<int>(m_workers.size());
}

int COnvifCameraWorkers::MotionsSent()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return m_nMotionsSent;
}

void COnvifCameraWorkers::Motion(const OnvifTarget& target, const OnvifMotion& motion)
{
    Job job;
    job.nAxis = motion.Axis();
    job.motion = motion;
    Enqueue(target, std::move(job));
}

void COnvifCameraWorkers::Call(const OnvifTarget& target, std::function<int(const OnvifTarget&)> call,
                               QObject* receiver, std::function<void(int)> done)
{
    Job job;
    job.call = std::move(call);
    if (done) {
        job.reply = std::make_shared<Reply>();
        job.reply->receiver = receiver;
        job.reply->done = std::move(done);
    }
    Enqueue(target, std::move(job));
}

// Every target with the same service address shares one worker, so their requests run one at a
// time in queue order.
void COnvifCameraWorkers::Enqueue(const OnvifTarget& target, Job job)
{
    job.target = target;
    if (!job.target.pInfo)
        job.target.pInfo = std::make_shared<OnvifInfo>();
    std::lock_guard<std::mutex> lk(m_mtx);
    std::shared_ptr<Worker>& w = m_workers[target.strSerAddr];
    if (!w) {
        w = std::make_shared<Worker>();
        w->strKey = target.strSerAddr;
        std::shared_ptr<Worker> self = w;
        // Run locks m_mtx on entry, so the new thread waits until this Enqueue has queued the job
        // and released the lock.
        w->thread = std::thread([this, self] { Run(self); });
    }
    // The latest move or stop of an axis wins over the one still waiting.
    if (job.nAxis >= 0)
        std::erase_if(w->jobs, [&](const Job& j) { return j.nAxis == job.nAxis; });
    // A stop waiting for its retry is replaced the same way, so the new job starts with a fresh
    // retry budget.
    w->jobs.push_back(std::move(job));
    w->cv.notify_one();
}

// Only flags and wakes the workers; because the map is cleared, a later Enqueue for the same
// address starts a fresh worker beside the ending one.
void COnvifCameraWorkers::Shutdown()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    for (auto& [key, w] : m_workers) {
        w->bStopping = true;
        w->cv.notify_one();
    }
    // They end by themselves; a new request starts a new worker.
    m_workers.clear();
}

namespace {

// For a zoom, fPan carries the speed and nDirection the zoom direction; an unknown kind counts as
// OVF_FAILED.
int SendMotion(const OnvifTarget& t, const OnvifMotion& m)
{
    const OnvifInfo* info = t.pInfo.get();
    const char* user = t.strUser.c_str();
    const char* password = t.strPassword.c_str();
    switch (m.kind) {
    case OnvifMotionKind::Move: return OVF_PTZ_ContinuousMove(info, m.nDirection, m.fPan, m.fTilt, user, password);
    case OnvifMotionKind::StopMove: return OVF_PTZ_StopMove(info, user, password);
    case OnvifMotionKind::Zoom: return OVF_PTZ_Zoom(info, m.nDirection, m.fPan, user, password);
    case OnvifMotionKind::StopZoom: return OVF_PTZ_StopZoom(info, user, password);
    }
    return OVF_FAILED;
}

// The call is queued onto the application object, so done runs on the thread that owns it; with no
// reply or no application the result is dropped.
void PostReply(std::shared_ptr<Reply> reply, int result)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!reply || !app)
        return;
    QMetaObject::invokeMethod(
        app,
        tsan::Posted([reply = std::move(reply), result] {
            if (reply->receiver)
                reply->done(result);
        }),
        Qt::QueuedConnection);
}

} // namespace

void COnvifCameraWorkers::Run(const std::shared_ptr<Worker>& w)
{
    pthread_setname_np(pthread_self(), "qv-onvifcam");
    std::unique_lock<std::mutex> lk(m_mtx);
    int64_t idleSince = NowMs();
    for (;;) {
        if (w->bStopping) {
            // Ending: stops never tried yet still go out, once; nothing else does.
            std::erase_if(w->jobs, [](const Job& j) { return !(j.nAxis >= 0 && j.motion.IsStop() && j.nFirstTryMs == 0); });
            if (w->jobs.empty())
                break;
        }
        const int64_t now = NowMs();
        // While ending, every job left is due at once; otherwise the first job in queue order
        // whose not-before time has passed is due.
        auto due = std::find_if(w->jobs.begin(), w->jobs.end(),
                                [&](const Job& j) { return w->bStopping || j.nNotBeforeMs <= now; });
        if (due == w->jobs.end()) {
            if (w->jobs.empty()) {
                // Idle time counts from the end of the last request: with nIdleMs 30000 and a
                // request that finished at 10 s, an empty queue ends the worker at 40 s.
                const int64_t left = m_timings.nIdleMs - (now - idleSince);
                if (left <= 0)
                    break;
                w->cv.wait_for(lk, std::chrono::milliseconds(left));
            } else {
                int64_t next = w->jobs.front().nNotBeforeMs;
                for (const Job& j : w->jobs)
                    next = std::min(next, j.nNotBeforeMs);
                // Only retried stops can be waiting here; the wait lasts until the earliest of
                // them is due, and at least 1 ms.
                w->cv.wait_for(lk, std::chrono::milliseconds(std::max<int64_t>(1, next - now)));
            }
            continue;
        }
        Job job = std::move(*due);
        w->jobs.erase(due);
        const Timings t = m_timings;
        lk.unlock();
        const int64_t tried = NowMs();
        const int result = job.nAxis >= 0 ? SendMotion(job.target, job.motion) : job.call ? job.call(job.target) : OVF_FAILED;
        PostReply(std::move(job.reply), result);
        lk.lock();
        idleSince = NowMs();
        if (job.nAxis < 0)
            continue;
        ++m_nMotionsSent;
        // Only OVF_FAILED counts as unanswered; any other result settles the stop, and an ending
        // worker never retries.
        if (!job.motion.IsStop() || result != OVF_FAILED || w->bStopping)
            continue;
        // An unanswered stop: tried again unless a newer move or stop of its axis came meanwhile.
        if (job.nFirstTryMs == 0)
            job.nFirstTryMs = tried;
        const bool replaced =
            std::any_of(w->jobs.begin(), w->jobs.end(), [&](const Job& j) { return j.nAxis == job.nAxis; });
        if (replaced)
            continue;
        // With the defaults, a stop first tried at 0 s and retried every 1000 ms plus the call's
        // own time is given up once a try ends at or after 60 s.
        if (idleSince - job.nFirstTryMs >= t.nStopRetryForMs) {
            WriteLog(3, "COnvifCameraWorkers: the %s of %s was never answered; given up after %d s",
                     MotionName(job.motion.kind), w->strKey.c_str(), t.nStopRetryForMs / 1000);
            continue;
        }
        WriteLog(6, "COnvifCameraWorkers: the %s of %s was not answered; sent again in %d ms",
                 MotionName(job.motion.kind), w->strKey.c_str(), t.nStopRetryMs);
        job.nNotBeforeMs = idleSince + t.nStopRetryMs;
        // The stop goes back at the front with a not-before time, so other due calls still run
        // meanwhile, and it keeps its first-try time.
        w->jobs.push_front(std::move(job));
    }
    // The worker ends: a new request starts another; the process's reaper joins this thread.
    auto it = m_workers.find(w->strKey);
    // The key may already name a newer worker started after Shutdown; only this worker's own entry
    // is removed.
    if (it != m_workers.end() && it->second == w)
        m_workers.erase(it);
    CThreadReaper::Instance().AddThread(nullptr, std::move(w->thread));
}
