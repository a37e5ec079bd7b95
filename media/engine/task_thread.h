// The threads of a transcoding task: the worker that runs it
// (TConvertThread), the thread that delivers the termination notice of a task
// cancelled before it ran (TDoTerminateThread), the manual-reset events a
// controlling thread waits on, and the hold that pauses the worker between two
// loop steps.
//
// The task owns both thread objects and joins their threads when it is
// destroyed. The threads signal their end through the control block, which
// they keep alive, so a wait on its events may return before the join.
//
// Threads and fields: a TTaskControl is shared by the controlling thread,
// the worker and the notice thread, and every field of it is guarded by its
// mutex (the events guard themselves). A TConvertThread's fields are set
// before its thread exists and only read afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavrin {

class TCustomFFmpeg;
class TConvertThread;

// Worker priorities, mapped to per-thread nice values: idle 19, lowest 10,
// lower 5, normal 0, higher -5, highest -10, time critical -20. Raising
// above normal needs privileges; without them the thread stays at normal.
enum TThreadPriority : int {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

// The nice value a priority maps to.
int NiceValueOf(TThreadPriority priority);

// A manual-reset event: stays signalled until Reset.
class TEvent {
public:
    explicit TEvent(bool signalled) : signalled_(signalled) {}

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) signalled within timeout.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // Until the event is signalled. Serves nothing meanwhile, also on the
    // main thread: the task's threads never wait for the main thread once
    // the task is asked to stop (RunInMainThreadUnless under its stop token),
    // and everything else they tell it is posted.
    void Wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool signalled_;
};

// The thread and hold state of one task, shared with its threads.
struct TTaskControl {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    bool suspended = false;            // a created worker waits for Resume
    bool held = false;                 // Pause holds the worker between two steps
    bool termination_pending = false;  // a TDoTerminateThread will deliver the notice
    std::thread::id worker_id;         // the worker while it exists
    std::thread::id notice_thread_id;  // the TDoTerminateThread while it delivers
    // Not signalled while a worker exists (from its creation to the end of Run).
    TEvent ThreadDone{true};
    // Not signalled while a TDoTerminateThread delivers the notice.
    TEvent TerminationDone{true};
    // Requested by Stop and Cancel (thread-safe by itself): the task's
    // threads then stop waiting for the main thread (RunInMainThreadUnless).
    std::stop_source stopping;
};

std::shared_ptr<TTaskControl> MakeTaskControl();

// The worker of a task. Created suspended by TCustomFFmpeg::Start, which
// keeps it; Resume lets it run the task, and destroying it joins the thread.
class TConvertThread {
    struct Key {
        explicit Key() = default;
    };

public:
    TConvertThread(Key, TCustomFFmpeg& task, std::shared_ptr<TTaskControl> control,
                   TThreadPriority priority);
    // Joins the thread (it must have been resumed, or the task stopped).
    ~TConvertThread();
    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;

    TCustomFFmpeg& Task() const { return task_; }
    TThreadPriority Priority() const { return priority_; }
    // Lets the suspended worker run; no effect once it runs.
    void Resume();

private:
    friend class TCustomFFmpeg;
    // Creates the suspended thread; null when no thread can be made.
    static std::unique_ptr<TConvertThread> Create(TCustomFFmpeg& task,
                                                  std::shared_ptr<TTaskControl> control,
                                                  TThreadPriority priority);
    void Body();

    TCustomFFmpeg& task_;
    std::shared_ptr<TTaskControl> control_;
    TThreadPriority priority_;
    // Last: started once the fields above are set.
    std::jthread thread_;
};

// Delivers the termination notice of a task that never ran, on a thread of
// its own that the task keeps and joins.
class TDoTerminateThread {
public:
    // Starts the delivery; when no thread can be made, delivers here.
    TDoTerminateThread(TCustomFFmpeg& task, std::shared_ptr<TTaskControl> control);
    ~TDoTerminateThread();
    TDoTerminateThread(const TDoTerminateThread&) = delete;
    TDoTerminateThread& operator=(const TDoTerminateThread&) = delete;

private:
    std::jthread thread_;
};

// Joins `thread` unless it is the calling thread: a task destroyed by a
// handler on its own thread lets that thread run out on its own (logged).
void JoinUnlessSelf(std::jthread& thread, const void* owner);

}  // namespace tavrin
