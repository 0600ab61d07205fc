// The ONVIF calls the user-interface thread asks for (PTZ moves and stops, presets, the device
// information a window needs to open a camera) run on one worker thread per camera: a camera that
// does not answer holds its own worker for the call's budget, never the user-interface thread.
// Moves and stops of one axis (pan-tilt, zoom) coalesce: the latest one waiting wins. A stop the
// camera did not answer is tried again until it answers (or a newer move or stop of that axis
// comes), so a camera is never left moving. Other calls run in the order they were asked; their
// result reaches the user-interface thread by a queued call to a receiver, and is dropped when
// the receiver is gone by then. A worker ends after a while without work.
#pragma once

#include "app/DevInfoRecord.h"

#include <QObject>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// What a call needs of a camera's record, copied once under the device-list lock.
struct OnvifTarget {
    std::string strSerAddr;                   // the camera's service address: names its worker
    std::string strUser;
    std::string strPassword;
    std::shared_ptr<const OnvifInfo> pInfo;   // never null
};

// The camera of a record, copied under g_csGlobalLists (the alarm subscriber writes OnvifInfo on
// its own thread).
OnvifTarget OnvifTargetOf(const DevInfoRecord& rec);

enum class OnvifMotionKind { Move, StopMove, Zoom, StopZoom };

struct OnvifMotion {
    OnvifMotionKind kind = OnvifMotionKind::StopMove;
    int nDirection = 0;   // OVF_PTZ_ContinuousMove 0..7, OVF_PTZ_Zoom 8 or 9
    float fPan = 0.f;     // the zoom's speed for a zoom
    float fTilt = 0.f;
    bool IsStop() const { return kind == OnvifMotionKind::StopMove || kind == OnvifMotionKind::StopZoom; }
    int Axis() const { return kind == OnvifMotionKind::Move || kind == OnvifMotionKind::StopMove ? 0 : 1; }
};

class COnvifCameraWorkers {
public:
    struct Timings {
        int nStopRetryMs = 1000;      // an unanswered stop is sent again after this pause ...
        int nStopRetryForMs = 60000;  // ... for this long after its first try
        int nIdleMs = 30000;          // a worker without work ends after this long
    };

    static COnvifCameraWorkers& Instance();

    // A move or stop of the camera; replaces the one of the same axis still waiting.
    void Motion(const OnvifTarget& target, const OnvifMotion& motion);
    // Runs `call` on the camera's worker; `done` gets its result on the user-interface thread
    // while `receiver` (which must live on that thread) still exists.
    void Call(const OnvifTarget& target, std::function<int(const OnvifTarget&)> call, QObject* receiver,
              std::function<void(int result)> done);
    // Every worker sends the stops still waiting (once each), drops the rest and ends; nothing
    // waits here for a camera: the process's reaper joins them.
    void Shutdown();

    void SetTimings(const Timings& t);
    Timings GetTimings();
    // Workers running now, and moves and stops sent so far (tests and benchmarks).
    int WorkerCount();
    int MotionsSent();

    struct Worker;
    struct Job;

private:
    COnvifCameraWorkers() = default;
    void Run(const std::shared_ptr<Worker>& w);
    void Enqueue(const OnvifTarget& target, Job job);

    std::mutex m_mtx;
    Timings m_timings;
    std::map<std::string, std::shared_ptr<Worker>> m_workers;
    int m_nMotionsSent = 0;
};
