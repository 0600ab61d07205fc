/*
 * Runs posted jobs one at a time, in posting order, on a single thread that starts on demand. Post
 * starts the thread when none is joinable and queues the job. Loop takes each job under the mutex
 * but runs it with the mutex released. Stop sets the stop flag, drops the queue and joins the
 * thread. The receiver form of Post wraps the job so that its Delivery is queued onto the
 * application object's thread and dropped once the receiver is destroyed.
 */
#include "cloud/CloudWorker.h"

#include "cloud/CloudClient.h"
#include "platform/TsanAnnotate.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class CWorker {
public:
    ~CWorker() { Stop(); }

    void Post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // No joinable thread means first use or an earlier Stop. The stop flag is cleared before
        // the thread starts, or the new Loop would return at once.
        if (!m_thread.joinable()) {
            m_bStop = false;
            m_thread = std::thread([this] { Loop(); });
            // Jobs never outlive the application object: its end stops the worker.
            if (!m_bEndHooked && QCoreApplication::instance()) {
                // The routine is registered at most once per worker, however often the thread
                // restarts.
                qAddPostRoutine(&CloudWorker::Stop);
                m_bEndHooked = true;
            }
        }
        m_jobs.push_back(std::move(job));
        m_cv.notify_one();
    }

    void Stop()
    {
        std::thread t;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_bStop = true;
            m_jobs.clear();
            // The handle is taken out under the lock and joined after the lock is released. Loop
            // relocks the mutex after every job, so joining while holding the mutex would hang.
            t.swap(m_thread);
        }
        m_cv.notify_all();
        if (t.joinable())
            t.join();
    }

    bool Busy()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // m_bRunning covers the time after a job is popped and before it finishes, when the queue
        // may already be empty.
        return !m_jobs.empty() || m_bRunning;
    }

private:
    void Loop()
    {
        // A stop ends the request in hand.
        CloudAbortScope abort(&m_bStop);
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            // Stop is tested before the queue, so no queued job runs once a stop is seen.
            m_cv.wait(lk, [this] { return m_bStop.load() || !m_jobs.empty(); });
            if (m_bStop)
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_bRunning = true;
            lk.unlock();
            job();
            lk.lock();
            m_bRunning = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<bool> m_bStop{false};
    bool m_bRunning = false;
    bool m_bEndHooked = false;
    std::thread m_thread;
};

CWorker& Worker()
{
    // The HTTP library first: its clean-up at exit then runs after the worker has ended.
    static const bool init = (CloudHttpGlobalInit(), true);
    (void)init;
    static CWorker worker;
    return worker;
}

} // namespace

namespace CloudWorker {

void Post(QObject* receiver, std::function<Delivery()> job)
{
    // QPointer becomes null when the receiver is destroyed. It is tested at delivery time on the
    // application thread, not on the worker.
    QPointer<QObject> guard(receiver);
    Worker().Post([guard, job = std::move(job)] {
        Delivery deliver = job();
        QCoreApplication* app = QCoreApplication::instance();
        // An empty Delivery, or no application object left, means nothing is sent back.
        if (!deliver || !app)
            return;
        QMetaObject::invokeMethod(
            app,
            tsan::Posted([guard, deliver = std::move(deliver)] {
                if (guard)
                    deliver();
            }),
            Qt::QueuedConnection);
    });
}

void Post(std::function<void()> job) { Worker().Post(std::move(job)); }

void Stop() { Worker().Stop(); }

bool Busy() { return Worker().Busy(); }

} // namespace CloudWorker
