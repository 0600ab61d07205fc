#pragma once
// Hand-over through Qt's event queue, told to ThreadSanitizer. Qt is not built with it, so it
// cannot see that what a thread wrote before it posted an event (or queued a call) comes before
// the handler that runs it on another thread; every such handler would be reported as a race.
// The poster releases and the handler acquires (on the event's own address for an event posted by
// hand, on one address for all queued calls), which is the order Qt's queue gives. Outside a
// ThreadSanitizer build all of this is nothing.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QV_TSAN_ACTIVE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TSAN_ACTIVE 1
#endif
#endif

#ifdef QV_TSAN_ACTIVE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tsan {

// Before posting the event at p (or handing p over by any queue Qt keeps).
inline void ReleaseBeforePost([[maybe_unused]] const void* p)
{
#ifdef QV_TSAN_ACTIVE
    __tsan_release(const_cast<void*>(p));
#endif
}

// First thing in the handler of the event at p.
inline void AcquireInHandler([[maybe_unused]] const void* p)
{
#ifdef QV_TSAN_ACTIVE
    __tsan_acquire(const_cast<void*>(p));
#endif
}

#ifdef QV_TSAN_ACTIVE
// What Qt's queue of a thread really orders: every post before every later handler. One address
// stands for all queues: nearly every post goes to the user-interface thread.
inline char g_queueOrder;

// The last member of a queued call: it is copied last, after the functor is in place in Qt's
// call object, and destroyed first, before the functor, also when Qt drops the call unrun.
struct QueueEdge {
    QueueEdge() { __tsan_release(&g_queueOrder); }
    QueueEdge(const QueueEdge&) { __tsan_release(&g_queueOrder); }
    QueueEdge(QueueEdge&&) noexcept { __tsan_release(&g_queueOrder); }
    QueueEdge& operator=(const QueueEdge&) = delete;
    ~QueueEdge() { __tsan_acquire(&g_queueOrder); }
};

template <class F>
struct QueuedCall {
    F fn;
    QueueEdge edge;
    auto operator()()
    {
        __tsan_acquire(&g_queueOrder);
        // Qt may end the call on the poster's thread (the post keeps a reference until it
        // returns), after the handler ran: what the handler did comes before that end.
        struct Ran {
            ~Ran() { __tsan_release(&g_queueOrder); }
        } ran;
        return fn();
    }
};
#endif

// A functor to queue to another thread (QMetaObject::invokeMethod with a queued connection): its
// call, and its destruction when Qt drops it, come after everything the poster did before the
// post. Returns fn itself unless the build uses ThreadSanitizer.
template <class F>
auto Posted(F&& fn)
{
#ifdef QV_TSAN_ACTIVE
    return QueuedCall<std::decay_t<F>>{std::forward<F>(fn), {}};
#else
    return std::forward<F>(fn);
#endif
}

} // namespace tsan
