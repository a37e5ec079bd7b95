// An owned thread that runs the calls handed to it one after another, in the
// order they were handed over: events that must leave the thread raising
// them when no main thread takes them.
//
// Threads: Post from any thread; the calls run on the delivery thread, which
// starts with the first Post and is joined by Close or the destructor.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class TDeliveryThread {
public:
    TDeliveryThread() = default;
    // Closes.
    ~TDeliveryThread();
    TDeliveryThread(const TDeliveryThread&) = delete;
    TDeliveryThread& operator=(const TDeliveryThread&) = delete;

    // Queues `call`. When no thread can be started, or after Close, it runs
    // here and now instead. A call that throws is logged and stops nothing.
    void Post(std::function<void()> call);
    // Runs every queued call, then joins the thread; later posts run on the
    // posting thread. Never call it from a delivered call.
    void Close();

private:
    void Serve(const std::stop_token& stop);
    static void RunOne(const std::function<void()>& call);

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::function<void()>> calls_;
    bool closed_ = false;
    // Last member: joined first, while the queue still exists.
    std::jthread thread_;
};

}  // namespace tavrin
