// A component's event handler that the application may assign or clear on
// any thread while the component's threads deliver events through it.
//
// A delivery calls a copy of the handler installed when it starts, outside
// any lock, so a handler may assign its own event or wait for anything. Once
// an assignment has returned, no delivery that starts afterwards calls the
// handler it replaced; a call already under way on another thread finishes
// with the handler it started with (the component's Stop and destruction wait
// for its threads).
//
// Events posted to the main thread carry a TEventRef: when the posted call
// runs, it calls the handler installed then, and nothing once the handler is
// cleared or its component is gone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrin {

// The installed handler, shared by the event and its posted deliveries.
template <typename Function>
class TEventSlot {
public:
    Function Get() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return handler_;
    }
    // The replaced handler, for the caller to destroy outside the lock.
    Function Exchange(Function handler) {
        const std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(handler_, std::move(handler));
    }

private:
    mutable std::mutex mutex_;
    Function handler_;
};

// A weak reference to an event, kept by calls posted to the main thread.
template <typename Function>
class TEventRef {
public:
    explicit TEventRef(std::weak_ptr<const TEventSlot<Function>> slot) : slot_(std::move(slot)) {}

    // The handler installed now; empty when none is or the event is gone.
    Function Get() const {
        const auto slot = slot_.lock();
        return slot ? slot->Get() : Function();
    }

    // Calls the handler installed now; false when none is installed or the
    // event is gone.
    template <typename... CallArgs>
    bool Invoke(CallArgs&&... args) const {
        const auto slot = slot_.lock();
        if (!slot) {
            return false;
        }
        const Function current = slot->Get();
        if (!current) {
            return false;
        }
        current(std::forward<CallArgs>(args)...);
        return true;
    }

private:
    std::weak_ptr<const TEventSlot<Function>> slot_;
};

// `Function` is the event's std::function type.
template <typename Function>
class TEventHandler {
public:
    TEventHandler() = default;
    TEventHandler(const TEventHandler&) = delete;
    TEventHandler& operator=(const TEventHandler&) = delete;

    TEventHandler& operator=(Function handler) {
        // Destroyed outside the lock: its captures may do anything.
        const Function replaced = slot_->Exchange(std::move(handler));
        return *this;
    }
    TEventHandler& operator=(std::nullptr_t) { return *this = Function(); }

    explicit operator bool() const { return static_cast<bool>(slot_->Get()); }
    // A copy of the handler installed now.
    Function Get() const { return slot_->Get(); }
    // Lets a caller keep the installed handler to chain it from a new one.
    operator Function() const { return Get(); }

    // Calls the installed handler here; false when none is installed.
    template <typename... CallArgs>
    bool Invoke(CallArgs&&... args) const {
        const Function current = slot_->Get();
        if (!current) {
            return false;
        }
        current(std::forward<CallArgs>(args)...);
        return true;
    }

    TEventRef<Function> Ref() const { return TEventRef<Function>(slot_); }

private:
    std::shared_ptr<TEventSlot<Function>> slot_ = std::make_shared<TEventSlot<Function>>();
};

}  // namespace tavrin
