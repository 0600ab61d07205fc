// The cloud worker: one thread that runs the cloud requests of the user-interface thread (login,
// device add, notification fetch, rename, usage report), so no window ever waits for the network.
// A job's answer comes back to the user-interface thread by a queued call, and is dropped when the
// window that asked is gone by then.
#pragma once

#include <functional>

class QObject;

namespace CloudWorker {

// An answer to deliver on the user-interface thread (empty: nothing to deliver).
using Delivery = std::function<void()>;

// Runs `job` on the worker; the Delivery it returns is called on the user-interface thread while
// `receiver` exists.
void Post(QObject* receiver, std::function<Delivery()> job);
// Runs `job` on the worker; nothing comes back.
void Post(std::function<void()> job);
// Ends the job in hand soon (its request stops), drops the queued ones and joins the thread. A
// later Post starts it again.
void Stop();
// True while a job is queued or running (tests wait for it).
bool Busy();

} // namespace CloudWorker
