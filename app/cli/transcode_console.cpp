/*
 * Serializes the engine's log lines, which may come from any thread, through one mutex and writes
 * them to `out_`. Progress lines from the status sender are redrawn in place on a terminal. Fatal
 * messages from that sender are held until `Finish` or `Conclude`, so the program's last line can
 * replace them. A SIGINT or SIGTERM handler records the signal for `StopSignal` and raises the
 * abort flag registered through `SetSignalAbortFlag`.
 */
#include "app/cli/transcode_console.h"

#include <signal.h>

#include <csignal>

namespace tavrin::cli {
namespace {

// Written by the signal handler, read by the main thread's loop.
volatile std::sig_atomic_t stop_signal = 0;

// Lock-free atomics, so the handler may use them.
std::atomic<std::atomic<bool>*> abort_flag{nullptr};
// The handler reads these atomics, so both types must be lock-free at compile time; a build where
// they are not fails here instead of using a lock inside a signal handler.
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Only the latest signal is kept: a SIGTERM after a SIGINT overwrites it. The abort flag is raised
// only while `SetSignalAbortFlag` has a non-null flag installed.
extern "C" void OnStopSignal(int signal_number) {
    stop_signal = signal_number;
    if (std::atomic<bool>* flag = abort_flag.load()) {
        flag->store(true);
    }
}

}  // namespace

void TranscodeConsole::SetStatusSender(const void* sender) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_sender_ = sender;
}

// Only `llInfo` lines starting with "frame=" or "size=" count. A warning that starts with "frame="
// is printed as an ordinary line.
bool TranscodeConsole::IsStatusLine(TLogLevel level, const std::string& text) {
    return level == llInfo && (text.rfind("frame=", 0) == 0 || text.rfind("size=", 0) == 0);
}

void TranscodeConsole::Print(const void* sender, TLogLevel level, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The in-place rewrite needs all of: a terminal, a non-null sender equal to the registered
    // status sender, and a status line. Otherwise the report falls through and is written as its
    // own line.
    if (terminal_ && sender != nullptr && sender == status_sender_ && IsStatusLine(level, text)) {
        // Back to the line start, the new line, the rest of the old one cleared.
        std::fprintf(out_, "\r%s\x1b[K", text.c_str());
        std::fflush(out_);
        status_open_ = true;
        return;
    }
    // Any other line first closes an open status line, so it does not get appended after the
    // progress text.
    EndStatusLine();
    // Library lines carry their own line ends; component messages get one,
    // and errors their level.
    if (level <= llError && !text.empty() && text.back() != '\n') {
        // Held back: fatal-or-worse messages without a line end from the status sender. `Finish`
        // or `Conclude` shows them later, prefixed with their level name.
        if (level <= llFatal && sender != nullptr && sender == status_sender_) {
            held_.emplace_back(level, text);
            return;
        }
        WriteLine(std::string(LogLevelName(level)) + ": " + text);
        return;
    }
    // Lines above error level, and lines that already end in '\n', are written unchanged;
    // `WriteLine` adds a newline only when one is missing.
    WriteLine(text);
}

// `ShowHeld` gets an empty string here. Held texts are never empty, so `find` returns npos for
// each one and every held message is printed.
void TranscodeConsole::Finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    EndStatusLine();
    ShowHeld({});
}

// A held message that appears inside `last_line` is dropped. For example, a held "Conversion
// failed" is skipped when the last line is "tavrin-transcode: Conversion failed", so the reason is
// printed once.
void TranscodeConsole::Conclude(const std::string& last_line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    EndStatusLine();
    ShowHeld(last_line);
    WriteLine(last_line);
}

void TranscodeConsole::WriteLine(const std::string& line) {
    std::fputs(line.c_str(), out_);
    if (line.empty() || line.back() != '\n') {
        std::fputc('\n', out_);
    }
}

// `held_` is cleared afterwards, so a second `Finish` or `Conclude` prints no held message again.
void TranscodeConsole::ShowHeld(const std::string& except_within) {
    for (const auto& [level, text] : held_) {
        if (except_within.find(text) == std::string::npos) {
            WriteLine(std::string(LogLevelName(level)) + ": " + text);
        }
    }
    held_.clear();
}

void TranscodeConsole::EndStatusLine() {
    if (status_open_) {
        std::fputc('\n', out_);
        status_open_ = false;
    }
}

// `sa_flags` is left at zero and the mask is empty; the same handler serves both signals.
void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SetSignalAbortFlag(std::atomic<bool>* flag) {
    abort_flag.store(flag);
}

int StopSignal() {
    return stop_signal;
}

}  // namespace tavrin::cli
