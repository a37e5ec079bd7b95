// The encoder's state, properties and engine callbacks: progress, termination,
// preview and hooks.
#include "media/encoder/custom_encoder.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "media/runtime/ffmpeg_exception.h"
#include "media/runtime/logger.h"
#include "media/runtime/main_thread.h"

namespace tavrin {

namespace {

// The floor for the progress interval; smaller requests are raised to it.
constexpr std::int32_t kLeastProgressInterval = 100;

// The call that delivers a posted event: the handler installed when it runs,
// unless the encoder has begun to go away. A handler's failure is logged.
// `call(handler, sender, record)` passes the record the way the event takes it.
template <typename Function, typename Record, typename Call>
std::function<void()> Delivery(TCustomEncoder* sender, const std::atomic<bool>& destroying,
                               TEventRef<Function> event, Record record, const char* name,
                               Call call) {
    return [sender, &destroying, event = std::move(event), record = std::move(record), name,
            call]() mutable {
        // The handler is looked up first: when it is still there, so is the
        // encoder, which only the main thread destroys.
        const Function handler = event.Get();
        // Also dropped once destruction has begun, even with the handler still set.
        if (!handler || destroying) {
            return;
        }
        try {
            call(handler, sender, record);
        } catch (const std::exception& error) {
            // Only std::exception failures are logged, tagged with the event's name; the delivery
            // itself does not fail.
            Log(sender, llError, std::string(name) + " failed: " + error.what());
        }
    };
}

}  // namespace

TCustomEncoder::TCustomEncoder()
    : LibraryUser(EncoderLibs), decoder_(std::make_unique<TVEVarazez>()) {}

TCustomEncoder::~TCustomEncoder() {
    // From here on no event reaches the application. The handlers themselves
    // are cleared only once no task thread can read them any more.
    destroying_ = true;
    // With no tasks left, each DoTerminate from a stopping task takes the end-of-run branch
    // instead of StartNextTask. EndRun then returns early because destroying_ is set.
    tasks_left_ = 0;
    // Every running task ends first, while the list is still whole: a task
    // that ends still calls DoTerminate, which looks it up.
    for (const auto& task : tasks_) {
        task->Stop(true);
    }
    // Safe to clear only now: every task has stopped and no task thread can read them.
    OnAudioInputHook = nullptr;
    OnAudioOutputHook = nullptr;
    OnBeforeFindStreamInfo = nullptr;
    OnVideoInputHook = nullptr;
    OnVideoOutputHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTerminate = nullptr;
    OnFrameInputHook = nullptr;
    OnFrameOutputHook = nullptr;
    tasks_.clear();
    notices_.Close();
}

// --- Properties --------------------------------------------------------------

std::uint8_t TCustomEncoder::PreviewFlagsValue() const {
    // Each flag sets its own bit, so both on gives kPreviewWindowFlag | kPreviewBitmapFlag and
    // both off gives 0.
    return static_cast<std::uint8_t>((preview_ ? kPreviewWindowFlag : 0) |
                                     (preview_bitmap_ ? kPreviewBitmapFlag : 0));
}

void TCustomEncoder::SetPreview(bool value) {
    preview_ = value;
    // Pushed into each task already in the list, even while tasks run.
    for (const auto& task : tasks_) {
        task->SetFlags(PreviewFlagsValue());
    }
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
    preview_bitmap_ = value;
    for (const auto& task : tasks_) {
        task->SetFlags(PreviewFlagsValue());
    }
}

void TCustomEncoder::SetProgressInterval(std::int32_t milliseconds) {
    // Worked: 50 and 100 are stored as 100, and 250 is kept as 250.
    progress_interval_ =
        milliseconds <= kLeastProgressInterval ? kLeastProgressInterval : milliseconds;
}

TFFmpeg& TCustomEncoder::Task(std::int32_t index) const {
    // Both -1 and TaskCount() throw, with the index in the message.
    if (index < 0 || index >= TaskCount()) {
        throw FFmpegException("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *tasks_[static_cast<std::size_t>(index)];
}

std::int32_t TCustomEncoder::IndexOf(const TCustomFFmpeg* task) const {
    // A linear search by address, so a task of another encoder or a destroyed one gives -1.
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].get() == task) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

void TCustomEncoder::RefuseWhileWorking(const char* operation) const {
    if (working_) {
        throw FFmpegException(std::string("Cannot ") + operation + " while working.");
    }
}

void TCustomEncoder::RaiseEvent(const std::function<void()>& call,
                                const std::stop_token& stop) const {
    // Checks destroying_ when the call actually runs, which may be later on the main thread.
    const auto guarded = [this, &call] {
        if (!destroying_) {
            call();
        }
    };
    if (!TriggerEventInMainThread) {
        guarded();
        return;
    }
    // Abandoned: the task was stopped, and the main thread may be waiting
    // for it; the event is dropped.
    if (RunInMainThreadUnless(guarded, stop) == TMainThreadCall::NoMainThread) {
        // No main thread serves calls, so the event runs on this task thread instead of being
        // lost.
        guarded();
    }
}

// --- Termination -------------------------------------------------------------

void TCustomEncoder::SendNotice(const TTerminateInfo& info) {
    // The record goes into the delivery by value, so later changes to info do not reach the
    // handler.
    auto deliver = Delivery(this, destroying_, OnTerminate.Ref(), info, "OnTerminate",
                            [](const TTerminateEvent& handler, TCustomEncoder* sender,
                               const TTerminateInfo& record) { handler(sender, record); });
    // When the post to the main thread fails, or events stay off it, the notice thread delivers,
    // in the order the notices were posted.
    if (!TriggerEventInMainThread || !PostToMainThread(deliver)) {
        notices_.Post(std::move(deliver));
    }
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg* task) {
    // Re-entrant: a task that cannot start ends on the thread that started it, which may already
    // hold this lock through StartNextTask.
    const std::lock_guard<std::recursive_mutex> guard(terminate_lock_);
    if (task == nullptr) {
        // A null task reports the end of the whole run, without counting a finished task.
        EndRun();
        return;
    }
    if (OnTerminate && !destroying_) {
        TTerminateInfo info;
        info.TaskIndex = IndexOf(task);
        info.Finished = task->Finished();
        info.Exception = task->HasError();
        info.ExceptionMsg = task->ErrorMessage();
        info.EarlyEnds = task->EarlyEnds();
        // A threaded run, or a call after working_ is cleared, posts the notice. A run on the
        // caller's thread calls the handler at once on that thread.
        if (threaded_run_ || !working_) {
            // Posted under the termination lock: the notices keep the order
            // the tasks ended in, and the run's last one comes last.
            SendNotice(info);
        } else {
            OnTerminate.Invoke(this, info);
        }
    }
    ++finished_count_;
    // With no task left to start, the run ends only when every task has reported. With 3 tasks,
    // the third end makes finished_count_ 3 >= 3.
    if (tasks_left_ <= 0) {
        if (finished_count_ >= TaskCount()) {
            EndRun();
        }
    } else if (threaded_run_) {
        // Each ended task frees a worker slot for the next one in a threaded run.
        StartNextTask();
    }
}

void TCustomEncoder::EndRun() {
    // Both are read before AllDone is set, since a caller that sees AllDone may reset the run
    // state.
    const bool notify = OnTerminate && !destroying_;
    const bool by_notice = threaded_run_ || !working_;
    // Set before the notice leaves, so that its handler sees it. A caller
    // that sees it may clear the tasks at once: from here on only the
    // encoder's own fields are used, never the list.
    all_done_ = true;
    if (!notify) {
        return;
    }
    TTerminateInfo info;
    // TaskIndex -1 marks the run's own end rather than one task's.
    info.TaskIndex = -1;
    info.Finished = true;
    info.Exception = false;
    if (by_notice) {
        SendNotice(info);
    } else {
        OnTerminate.Invoke(this, info);
    }
}

// --- Progress, preview and before-find-stream-info ---------------------------

void TCustomEncoder::DoProgress(TCustomFFmpeg& task, std::int32_t file_index, std::int32_t frame,
                                std::int32_t fps, float quality, float bit_rate,
                                std::int64_t current_size, std::int64_t current_duration,
                                std::int64_t total_duration) {
    if (destroying_ || !OnProgress) {
        return;
    }
    TProgressInfo info;
    info.TaskIndex = IndexOf(&task);
    info.FileIndex = file_index;
    info.Frame = frame;
    info.FPS = fps;
    info.Quality = quality;
    info.BitRate = bit_rate;
    info.CurrentSize = current_size;
    info.CurrentDuration = current_duration;
    info.TotalDuration = total_duration;
    // Posted only from a task thread. On the main thread itself, the handler runs directly below,
    // and so does it when the post fails.
    if (TriggerEventInMainThread && !IsMainThread() &&
        PostToMainThread(Delivery(this, destroying_, OnProgress.Ref(), info, "OnProgress",
                                  [](const TProgressEvent& handler, TCustomEncoder* sender,
                                     TProgressInfo& record) { handler(sender, &record); }))) {
        return;
    }
    // Here, one task at a time.
    const std::lock_guard<std::mutex> guard(progress_lock_);
    OnProgress.Invoke(this, &info);
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg& task, TBitmap& bitmap, std::int32_t frame_number,
                                     std::int64_t pts) {
    if (destroying_ || !OnPreviewBitmap) {
        return;
    }
    // The lock stays held while RaiseEvent waits for the handler, so no other task overwrites the
    // shared preview_info_ before the handler has read it.
    const std::lock_guard<std::mutex> guard(preview_lock_);
    preview_info_.TaskIndex = IndexOf(&task);
    preview_info_.Bitmap = &bitmap;
    preview_info_.FrameNumber = frame_number;
    preview_info_.PTS = pts;
    // The task's stop token lets a stopped task abandon the wait instead of blocking on the main
    // thread.
    RaiseEvent([this] { OnPreviewBitmap.Invoke(this, &preview_info_); }, task.StopToken());
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpegOpt& task,
                                            AVFormatContext* format_context) {
    if (destroying_ || !OnBeforeFindStreamInfo) {
        return;
    }
    const std::lock_guard<std::mutex> guard(before_find_lock_);
    // The cast gives null when the task is not a TFFmpeg, and the handler then gets a null sender.
    auto* sender = dynamic_cast<TFFmpeg*>(&task);
    RaiseEvent(
        [this, sender, format_context] { OnBeforeFindStreamInfo.Invoke(sender, format_context); });
}

// --- Hooks: always on the task's thread ---------------------------------------

namespace {

void RunPictureHook(TCustomEncoder& encoder, const TEventHandler<THookEvent>& handler,
                    std::mutex& lock, THookInfo& record, std::int32_t task_index, TBitmap& bitmap,
                    std::int32_t frame_number, std::int64_t pts, bool& update, bool& stop_hook) {
    if (!handler) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock);
    record.TaskIndex = task_index;
    record.Bitmap = &bitmap;
    record.FrameNumber = frame_number;
    record.PTS = pts;
    // The caller's update and stop_hook go into the record, the handler may change them, and they
    // are copied back after it returns.
    record.Update = update;
    record.StopHook = stop_hook;
    handler.Invoke(&encoder, &record);
    update = record.Update;
    stop_hook = record.StopHook;
}

void RunFrameHook(TCustomEncoder& encoder, const TEventHandler<TFrameHookEvent>& handler,
                  std::mutex& lock, TFrameHookInfo& record, std::int32_t task_index,
                  const TFrameHookInfo& frame) {
    if (!handler) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock);
    // Copies the whole frame record, then overwrites TaskIndex with the encoder's own index for
    // the task.
    record = frame;
    record.TaskIndex = task_index;
    handler.Invoke(&encoder, &record);
}

}  // namespace

void TCustomEncoder::DoVideoInputHook(TFFmpeg& task, TBitmap& bitmap, std::int32_t frame_number,
                                      std::int64_t pts, bool& update, bool& stop_hook) {
    // The input and output picture hooks share one record and one lock, so the two never run at
    // the same time.
    RunPictureHook(*this, OnVideoInputHook, video_hook_lock_, hook_info_, IndexOf(&task), bitmap,
                   frame_number, pts, update, stop_hook);
}

void TCustomEncoder::DoVideoOutputHook(TFFmpeg& task, TBitmap& bitmap, std::int32_t frame_number,
                                       std::int64_t pts, bool& update, bool& stop_hook) {
    RunPictureHook(*this, OnVideoOutputHook, video_hook_lock_, hook_info_, IndexOf(&task), bitmap,
                   frame_number, pts, update, stop_hook);
}

void TCustomEncoder::DoFrameInputHook(TFFmpeg& task, const TFrameHookInfo& frame) {
    RunFrameHook(*this, OnFrameInputHook, frame_hook_lock_, frame_hook_info_, IndexOf(&task),
                 frame);
}

void TCustomEncoder::DoFrameOutputHook(TFFmpeg& task, const TFrameHookInfo& frame) {
    RunFrameHook(*this, OnFrameOutputHook, frame_hook_lock_, frame_hook_info_, IndexOf(&task),
                 frame);
}

void TCustomEncoder::DoAudioInputHook(TCustomFFmpeg& task, std::uint8_t* samples, std::int64_t pts,
                                      std::int32_t size, std::int32_t sample_rate,
                                      std::int32_t channels, std::int32_t sample_format) {
    RunAudioHook(OnAudioInputHook, task, samples, pts, size, sample_rate, channels, sample_format);
}

void TCustomEncoder::DoAudioOutputHook(TCustomFFmpeg& task, std::uint8_t* samples, std::int64_t pts,
                                       std::int32_t size, std::int32_t sample_rate,
                                       std::int32_t channels, std::int32_t sample_format) {
    RunAudioHook(OnAudioOutputHook, task, samples, pts, size, sample_rate, channels, sample_format);
}

void TCustomEncoder::RunAudioHook(const TEventHandler<TAudioHookEvent>& event, TCustomFFmpeg& task,
                                  std::uint8_t* samples, std::int64_t pts, std::int32_t size,
                                  std::int32_t sample_rate, std::int32_t channels,
                                  std::int32_t sample_format) {
    if (!event || destroying_) {
        return;
    }
    const std::lock_guard<std::mutex> guard(audio_hook_lock_);
    // The sample buffer is handed to the handler as the task gave it, on the task's thread while
    // the lock is held.
    event.Invoke(this, IndexOf(&task), pts, samples, size, sample_rate, channels, sample_format);
}

}  // namespace tavrin
