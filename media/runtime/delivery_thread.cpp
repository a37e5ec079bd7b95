/*
 * Runs posted calls one at a time on a worker thread that the first Post starts. Serve drains the
 * shared queue under the mutex, and RunOne logs any exception so that a failing call does not end
 * the worker. Once Close has run, or the thread could not start, each Post runs its call on the
 * caller's thread instead.
 */
#include "media/runtime/delivery_thread.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "media/runtime/logger.h"

namespace tavrin {

TDeliveryThread::~TDeliveryThread() {
    Close();
}

void TDeliveryThread::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            calls_.push_back(std::move(call));
            if (!thread_.joinable()) {
                try {
                    thread_ = std::jthread([this](const std::stop_token& stop) { Serve(stop); });
                } catch (const std::system_error&) {
                    // The call just queued is taken back out, so that it runs inline below rather
                    // than waiting in a queue nothing serves.
                    call = std::move(calls_.back());
                    calls_.pop_back();
                    closed_ = true;  // run every later call here too, in order
                }
            }
            if (!closed_) {
                queued_.notify_one();
                return;
            }
        }
    }
    RunOne(call);
}

void TDeliveryThread::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Joining waits for the worker to finish the queue, and the destructor calls this, so the
    // worker never outlives the object.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void TDeliveryThread::Serve(const std::stop_token& stop) {
    for (;;) {
        std::function<void()> call;
        {
            std::unique_lock lock(mutex_);
            // A stop still lets every queued call run.
            queued_.wait(lock, stop, [this] { return !calls_.empty(); });
            // The queue is empty here only after a stop was requested, so the worker exits only
            // once every queued call has run.
            if (calls_.empty()) {
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        RunOne(call);
    }
}

void TDeliveryThread::RunOne(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        Log(nullptr, llError, std::string("An event handler failed: ") + error.what());
    } catch (...) {
        Log(nullptr, llError, "An event handler failed.");
    }
}

}  // namespace tavrin
