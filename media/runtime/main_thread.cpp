#include "media/runtime/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

#include "media/runtime/ffmpeg_exception.h"

namespace tavrin {

namespace {

// Wakes on a condition variable; platform events do not exist here.
class BuiltInDispatcher final : public TMainThreadDispatcher {
public:
    void Wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }
    void ProcessEvents() override {}
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

// A call handed to the main thread by a caller that waits for it; it lives
// on the caller's stack.
struct WaitedCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool taken = false;  // the main thread has begun it
    bool done = false;
};

// One entry of the queue: a posted call owns its function, a waited call
// points at its caller's record. Both kinds share one queue, so that they run
// in the order they were handed over.
struct QueuedCall {
    std::function<void()> posted;
    WaitedCall* waited = nullptr;
};

class MainThreadQueue {
public:
    void Init() {
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        if (serving_ && main_id_ != self) {
            throw FFmpegException("The main thread is already declared by another thread.");
        }
        main_id_ = self;
        serving_ = true;
        main_id_atomic_.store(self);
    }

    void Shutdown() {
        if (!IsMain()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            serving_ = false;
            main_id_atomic_.store(std::thread::id());
        }
        // Calls queued before the shutdown are still served.
        RunQueued();
    }

    bool Serving() {
        std::lock_guard lock(mutex_);
        return serving_;
    }

    bool IsMain() const { return main_id_atomic_.load() == std::this_thread::get_id(); }

    TMainThreadCall Run(const std::function<void()>& fn, const std::stop_token& stop) {
        if (IsMain()) {
            fn();
            return TMainThreadCall::Ran;
        }
        if (stop.stop_requested()) {
            return TMainThreadCall::Abandoned;
        }
        WaitedCall call{&fn, nullptr};
        {
            std::unique_lock lock(mutex_);
            if (!serving_) {
                return TMainThreadCall::NoMainThread;
            }
            queue_.push_back(QueuedCall{nullptr, &call});
        }
        Dispatcher()->Wake();
        std::unique_lock lock(mutex_);
        if (!done_.wait(lock, stop, [&call] { return call.done; })) {
            if (!call.taken) {
                // Still queued: it leaves the queue with its record, which
                // lives on this stack.
                std::erase_if(queue_,
                              [&call](const QueuedCall& entry) { return entry.waited == &call; });
                return TMainThreadCall::Abandoned;
            }
            // Begun: it ends without this thread's help, and fn lives here.
            done_.wait(lock, [&call] { return call.done; });
        }
        if (call.error) {
            std::rethrow_exception(call.error);
        }
        return TMainThreadCall::Ran;
    }

    // False when no main thread serves calls (fn has not been queued then).
    bool Post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            if (!serving_) {
                return false;
            }
            queue_.push_back(QueuedCall{std::move(fn), nullptr});
        }
        Dispatcher()->Wake();
        return true;
    }

    int RunQueued() {
        int count = 0;
        for (;;) {
            QueuedCall entry;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    break;
                }
                entry = std::move(queue_.front());
                queue_.pop_front();
                if (entry.waited != nullptr) {
                    entry.waited->taken = true;
                }
            }
            ++count;
            if (entry.waited == nullptr) {
                RunPosted(entry.posted);
                continue;
            }
            WaitedCall* call = entry.waited;
            std::exception_ptr error;
            try {
                (*call->fn)();
            } catch (...) {
                error = std::current_exception();
            }
            {
                // Set and notify under the lock: the caller may leave (and
                // its record die) as soon as it sees done.
                std::lock_guard lock(mutex_);
                call->error = std::move(error);  // the caller holds the only reference
                call->done = true;
                done_.notify_all();
            }
        }
        return count;
    }

    // Nobody waits for a posted call, so its failure stops here; the posting
    // components catch and log their handlers' errors themselves.
    static void RunPosted(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "A call posted to the main thread failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "A call posted to the main thread failed.\n");
        }
    }

    bool HasQueued() {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }

    std::shared_ptr<TMainThreadDispatcher> Dispatcher() {
        std::lock_guard lock(mutex_);
        return dispatcher_;
    }

    void SetDispatcher(std::shared_ptr<TMainThreadDispatcher> dispatcher) {
        if (!dispatcher) {
            dispatcher = std::make_shared<BuiltInDispatcher>();
        }
        std::lock_guard lock(mutex_);
        dispatcher_ = std::move(dispatcher);
    }

private:
    std::mutex mutex_;
    // _any: a waiting caller's stop token ends its wait too.
    std::condition_variable_any done_;
    std::deque<QueuedCall> queue_;
    std::thread::id main_id_;
    std::atomic<std::thread::id> main_id_atomic_;
    bool serving_ = false;
    std::shared_ptr<TMainThreadDispatcher> dispatcher_ = std::make_shared<BuiltInDispatcher>();
};

MainThreadQueue& Queue() {
    static MainThreadQueue queue;
    return queue;
}

}  // namespace

void InitMainThread() {
    Queue().Init();
}

void ShutdownMainThread() {
    Queue().Shutdown();
}

bool MainThreadInitialised() {
    return Queue().Serving();
}

bool IsMainThread() {
    return Queue().IsMain();
}

void RunInMainThread(const std::function<void()>& fn) {
    if (Queue().Run(fn, std::stop_token()) == TMainThreadCall::NoMainThread) {
        throw FFmpegException(
            "No main thread serves calls: the program has not called InitMainThread().");
    }
}

bool TryRunInMainThread(const std::function<void()>& fn) {
    return Queue().Run(fn, std::stop_token()) == TMainThreadCall::Ran;
}

TMainThreadCall RunInMainThreadUnless(const std::function<void()>& fn,
                                      const std::stop_token& stop) {
    return Queue().Run(fn, stop);
}

bool PostToMainThread(std::function<void()> fn) {
    return Queue().Post(std::move(fn));
}

int ProcessMessages() {
    MainThreadQueue& queue = Queue();
    if (!queue.IsMain()) {
        return 0;
    }
    const int count = queue.RunQueued();
    queue.Dispatcher()->ProcessEvents();
    return count;
}

int WaitForMessages(std::chrono::milliseconds timeout) {
    MainThreadQueue& queue = Queue();
    if (!queue.IsMain()) {
        std::this_thread::sleep_for(timeout);
        return 0;
    }
    if (!queue.HasQueued()) {
        queue.Dispatcher()->WaitForEvents(timeout);
    }
    return ProcessMessages();
}

void WakeMainThread() {
    Queue().Dispatcher()->Wake();
}

void SetMainThreadDispatcher(std::shared_ptr<TMainThreadDispatcher> dispatcher) {
    Queue().SetDispatcher(std::move(dispatcher));
}

}  // namespace tavrin
