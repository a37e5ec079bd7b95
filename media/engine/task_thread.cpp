// Running a task on its own worker thread, and stopping, pausing, resuming
// and cancelling it from the controlling thread.
#include "media/engine/task_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>

#include "media/engine/custom_ffmpeg.h"
#include "media/runtime/logger.h"
#include "media/runtime/main_thread.h"

namespace tavrin {
namespace {

// Runs on the worker thread itself, so the nice value applies to that thread alone.
void ApplyPriority(TThreadPriority priority) {
    if (priority == tpNormal) {
        return;
    }
    // Linux keeps a nice value per thread; raising it back above normal
    // needs privileges, and failing to is not an error.
    const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread_id, NiceValueOf(priority));
}

}  // namespace

// Maps priorities to Linux nice values from 19 (idle) down to -20; the final return covers values
// outside the enumeration.
int NiceValueOf(TThreadPriority priority) {
    switch (priority) {
        case tpIdle:
            return 19;
        case tpLowest:
            return 10;
        case tpLower:
            return 5;
        case tpNormal:
            return 0;
        case tpHigher:
            return -5;
        case tpHighest:
            return -10;
        case tpTimeCritical:
            return -20;
    }
    return 0;
}

// --- TEvent ----------------------------------------------------------------

void TEvent::Set() {
    const std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    // Notified under the lock: a waiter that returns may free the event's
    // owner, and this thread must not touch it afterwards.
    changed_.notify_all();
}

// Clears without waking anyone; waiters keep waiting until the next Set.
void TEvent::Reset() {
    const std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool TEvent::IsSet() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return signalled_;
}

// true when signalled within the timeout and false when it expires; the predicate also filters
// spurious wakeups.
bool TEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return signalled_; });
}

void TEvent::Wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
}

std::shared_ptr<TTaskControl> MakeTaskControl() {
    return std::make_shared<TTaskControl>();
}

// --- TConvertThread --------------------------------------------------------

TConvertThread::TConvertThread(Key, TCustomFFmpeg& task, std::shared_ptr<TTaskControl> control,
                               TThreadPriority priority)
    : task_(task), control_(std::move(control)), priority_(priority) {}

// Joins the worker, or detaches it when the destructor runs on the worker itself.
TConvertThread::~TConvertThread() {
    JoinUnlessSelf(thread_, &task_);
}

std::unique_ptr<TConvertThread> TConvertThread::Create(TCustomFFmpeg& task,
                                                       std::shared_ptr<TTaskControl> control,
                                                       TThreadPriority priority) {
    // Cleared before the thread exists, so that a wait that starts now
    // already waits for it.
    control->ThreadDone.Reset();
    {
        const std::lock_guard<std::mutex> guard(control->mutex);
        // The worker waits in Body until suspended is cleared, either by Resume or by the task's
        // Stop.
        control->suspended = true;
    }
    auto thread = std::make_unique<TConvertThread>(Key{}, task, control, priority);
    try {
        // The raw pointer stays valid because the destructor joins the thread before the object
        // goes away.
        thread->thread_ = std::jthread([self = thread.get()] { self->Body(); });
    } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> guard(control->mutex);
        control->suspended = false;
        // A failed start still signals the end, so anyone waiting on ThreadDone does not block
        // forever.
        control->ThreadDone.Set();
        return nullptr;
    }
    return thread;
}

void TConvertThread::Resume() {
    const std::lock_guard<std::mutex> guard(control_->mutex);
    control_->suspended = false;
    control_->changed.notify_all();
}

void TConvertThread::Body() {
    // A local copy keeps the control block alive after ThreadDone is set, when the task and this
    // object may already be destroyed.
    const std::shared_ptr<TTaskControl> control = control_;
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        control->worker_id = std::this_thread::get_id();
        // worker_id is set before waiting, so a Stop called from the worker's own handlers is
        // recognised from the start.
        control->changed.wait(lock, [&control] { return !control->suspended; });
    }
    ApplyPriority(priority_);
    try {
        task_.Run();
    } catch (const std::exception& error) {
        // Run catches its own failures; this only keeps the end signalled.
        Log(&task_, llQuiet, error.what());
    } catch (...) {
        Log(&task_, llQuiet, "Unknown error in the task's thread");
    }
    {
        const std::lock_guard<std::mutex> guard(control->mutex);
        // Cleared so that a later Stop on this thread's id is no longer treated as coming from the
        // worker.
        control->worker_id = std::thread::id();
    }
    // From here on the task may be gone.
    control->ThreadDone.Set();
}

// --- TDoTerminateThread ----------------------------------------------------

TDoTerminateThread::TDoTerminateThread(TCustomFFmpeg& task, std::shared_ptr<TTaskControl> control) {
    // Shared by the new thread and the fallback below; it captures control by value, so the flags
    // stay reachable.
    const auto deliver = [&task, control] {
        try {
            task.DeliverTermination();
        } catch (const std::exception& error) {
            Log(&task, llQuiet, error.what());
        }
        {
            const std::lock_guard<std::mutex> guard(control->mutex);
            // Cleared before TerminationDone is set, so a waiter that wakes sees no pending
            // notice.
            control->termination_pending = false;
            control->notice_thread_id = std::thread::id();
        }
        control->TerminationDone.Set();
    };
    try {
        thread_ = std::jthread([deliver, control] {
            {
                const std::lock_guard<std::mutex> guard(control->mutex);
                // Recorded so that Cancel or EndTaskThreads, called from inside the termination
                // callback, skip waiting for an event that is set only after the callback returns.
                control->notice_thread_id = std::this_thread::get_id();
            }
            deliver();
        });
    } catch (const std::system_error&) {
        // Without a thread the notice is still delivered, on this one.
        deliver();
    }
}

// Joins the notice thread unless it is the one running this destructor.
TDoTerminateThread::~TDoTerminateThread() {
    JoinUnlessSelf(thread_, nullptr);
}

void JoinUnlessSelf(std::jthread& thread, const void* owner) {
    if (!thread.joinable()) {
        return;
    }
    // Joining itself would deadlock, so the thread is detached and finishes on its own.
    if (thread.get_id() == std::this_thread::get_id()) {
        Log(owner, llError, "A task was destroyed on its own thread; that thread ends on its own.");
        thread.detach();
        return;
    }
    thread.join();
}

// --- Control operations of the task ------------------------------------------

void TCustomFFmpeg::Start() {
    Start(false, tpNormal);
}

TConvertThread* TCustomFFmpeg::Start(bool use_thread, TThreadPriority priority) {
    {
        const std::lock_guard<std::mutex> guard(control_->mutex);
        // Refuses while running, after termination, or while a termination notice is pending.
        if (running_ || terminated_ || control_->termination_pending) {
            return nullptr;
        }
    }
    const char* missing = nullptr;
    if (output_files.empty()) {
        missing = "At least one output file must be specified";
    } else if (input_files.empty()) {
        missing = "At least one input file must be specified";
    }
    // A task without inputs or outputs ends at once: cleanup, the error, then the termination
    // notice.
    if (missing != nullptr) {
        try {
            Cleanup();
        } catch (const std::exception& error) {
            Log(this, llQuiet, error.what());
        }
        RecordError(missing);
        DeliverTermination();
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> guard(control_->mutex);
        running_ = true;
        terminated_ = false;
    }
    AbortRequested = false;
    finished_ = false;
    if (!use_thread) {
        // Without a thread, Run executes on the caller's thread and Start returns only after the
        // task ends.
        Run();
        return nullptr;
    }
    // The new thread stays suspended until its Resume or the task's Stop releases it.
    std::unique_ptr<TConvertThread> thread = TConvertThread::Create(*this, control_, priority);
    if (thread == nullptr) {
        RecordError("Cannot create the task's thread");
        DeliverTermination();
        return nullptr;
    }
    worker_ = std::move(thread);
    return worker_.get();
}

void TCustomFFmpeg::DeliverTermination() {
    {
        // Set under the lock before the callback, so Start is refused and Cancel delivers no
        // second notice from here on.
        const std::lock_guard<std::mutex> guard(control_->mutex);
        running_ = false;
        terminated_ = true;
    }
    if (TerminateCallback) {
        TerminateCallback(*this);
    }
}

std::stop_token TCustomFFmpeg::StopToken() const {
    return control_->stopping.get_token();
}

void TCustomFFmpeg::Stop(bool wait) {
    // AbortRequested also satisfies WaitWhilePaused's predicate, so a paused worker wakes and sees
    // the stop.
    AbortRequested = true;
    control_->stopping.request_stop();
    {
        // A held or not yet resumed worker must run to see the request.
        const std::lock_guard<std::mutex> guard(control_->mutex);
        control_->held = false;
        control_->suspended = false;
        control_->changed.notify_all();
        // The worker itself (a handler of its own events) cannot wait for
        // its end.
        if (control_->worker_id == std::this_thread::get_id()) {
            return;
        }
    }
    if (wait) {
        control_->ThreadDone.Wait();
    }
}

void TCustomFFmpeg::Cancel(bool wait) {
    // Without a running task, Cancel only delivers the termination notice, once, on a thread of
    // its own.
    control_->stopping.request_stop();
    bool running = false;
    bool deliver = false;
    {
        const std::lock_guard<std::mutex> guard(control_->mutex);
        running = running_;
        // Only the first caller sets termination_pending, so concurrent cancels start a single
        // notice thread.
        if (!running && !terminated_ && !control_->termination_pending) {
            control_->termination_pending = true;
            control_->TerminationDone.Reset();
            deliver = true;
        }
        // Called from inside the termination callback, waiting would deadlock, since
        // TerminationDone is set only after the callback returns.
        if (control_->notice_thread_id == std::this_thread::get_id()) {
            wait = false;
        }
    }
    if (running) {
        Stop(wait);
        return;
    }
    if (deliver) {
        // Only the caller that set termination_pending gets here.
        termination_thread_ = std::make_unique<TDoTerminateThread>(*this, control_);
    }
    if (wait) {
        control_->TerminationDone.Wait();
    }
}

void TCustomFFmpeg::Pause() {
    const std::lock_guard<std::mutex> guard(control_->mutex);
    // Once the worker has ended there is nothing left to hold.
    if (!control_->ThreadDone.IsSet()) {
        control_->held = true;
    }
}

void TCustomFFmpeg::Resume() {
    const std::lock_guard<std::mutex> guard(control_->mutex);
    control_->held = false;
    control_->changed.notify_all();
}

bool TCustomFFmpeg::Paused() const {
    const std::lock_guard<std::mutex> guard(control_->mutex);
    return control_->held;
}

// Blocks the worker while held; Resume or Stop wakes it, Stop by also setting AbortRequested.
void TCustomFFmpeg::WaitWhilePaused() {
    std::unique_lock<std::mutex> lock(control_->mutex);
    control_->changed.wait(lock, [this] { return !control_->held || AbortRequested; });
}

// Order matters: stop and wait for the worker, then for any pending notice unless on the notice
// thread, then destroy both objects, which joins their threads.
void TCustomFFmpeg::EndTaskThreads() {
    Stop(true);
    bool on_notice_thread = false;
    {
        const std::lock_guard<std::mutex> guard(control_->mutex);
        on_notice_thread = control_->notice_thread_id == std::this_thread::get_id();
    }
    if (!on_notice_thread) {
        control_->TerminationDone.Wait();
    }
    worker_.reset();
    termination_thread_.reset();
}

}  // namespace tavrin
