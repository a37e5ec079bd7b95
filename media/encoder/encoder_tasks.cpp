// Building the encoder's tasks: AddTask, AddInput, SetOutput, RemoveTask and
// ClearTasks.
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "media/encoder/custom_encoder.h"
#include "media/options/input_file.h"
#include "media/options/option_table.h"
#include "media/options/output_file.h"
#include "media/options/transcode_context.h"
#include "media/runtime/ffmpeg_exception.h"

namespace tavrin {

namespace {

// Compares byte by byte after std::tolower; the cast to unsigned char keeps bytes above 127 out of
// the negative range that std::tolower does not accept.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Replaces every occurrence of `from` (ignoring case) by `to`. The blank that
// ends one match may start the next, so "-join -join" is rewritten whole.
void ReplaceIgnoringCase(std::string& text, std::string_view from, std::string_view to) {
    // The match window is from.size() long, so the scan stops once fewer than that many characters
    // are left after pos.
    std::size_t pos = 0;
    while (pos + from.size() <= text.size()) {
        if (EqualIgnoringCase(std::string_view(text).substr(pos, from.size()), from)) {
            text.replace(pos, from.size(), to);
            // Steps to the last character of the replacement, which is the shared blank when both
            // names are framed by blanks: " -join -join " matches at 0, becomes " -Join -join ",
            // pos goes to 6, and the second match is found there.
            pos += to.size() - 1;
        } else {
            ++pos;
        }
    }
}

// Only blanks are stripped, not tabs; a text that is empty or all blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

// Padding the text with a blank on each side lets a hook name at the very start or end match its
// blank-framed form, e.g. "-videoinputhook 1" becomes " -VideoInputHook 1 " and then
// "-VideoInputHook 1"; a name not framed by blanks, such as "-joined", is left as it is.
std::string RewriteHookOptionNames(const std::string& options) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {" -audioinputhook ", " -AudioInputHook "},
        {" -audiooutputhook ", " -AudioOutputHook "},
        {" -videoinputhook ", " -VideoInputHook "},
        {" -videooutputhook ", " -VideoOutputHook "},
        {" -frameinputhook ", " -FrameInputHook "},
        {" -frameoutputhook ", " -FrameOutputHook "},
        {" -join ", " -Join "},
    };
    std::string text = " " + options + " ";
    for (const auto& [from, to] : kNames) {
        ReplaceIgnoringCase(text, from, to);
    }
    return Trimmed(text);
}

// Each lambda captures this, so the encoder must outlive the task that holds them.
void TCustomEncoder::ConnectTask(TFFmpeg& task) {
    task.OnBeforeFindStreamInfo = [this](TCustomFFmpegOpt& sender, AVFormatContext* context) {
        DoBeforeFindStreamInfo(sender, context);
    };
    task.PreviewBitmapCallback = [this](TCustomFFmpeg& sender, TBitmap& bitmap,
                                        std::int32_t frame_number, std::int64_t pts) {
        DoPreviewBitmap(static_cast<TFFmpeg&>(sender), bitmap, frame_number, pts);
    };
    // The factory captures the task by reference and hands the previewer that task's stop token,
    // so a stopped task does not wait for the main thread to paint.
    task.PreviewWindowFactory = [this, &task]() -> std::unique_ptr<TPreviewWindow> {
        return std::make_unique<TPreviewer>(PreviewViewFactory, task.StopToken());
    };
    task.SetOwner(this);
    task.SetFlags(PreviewFlagsValue());
}

// LastError is cleared before each open so that any text found there afterwards belongs to this
// call; the encoder's settings are copied again on each open.
void TCustomEncoder::ApplyTaskSettings(TFFmpeg& task) const {
    task.LastError.clear();
    task.StrictOptions = StrictOptions;
    task.ReadTimeout = Timeout();
    task.WriteTimeout = WriteTimeout();
}

int TCustomEncoder::OpenTaskInput(TFFmpeg& task, const std::string& file_name,
                                  TInputOptions* options) {
    ApplyTaskSettings(task);
    std::string options_text;
    std::string presets_text;
    if (options != nullptr) {
        // The caller's options object is written back: an empty FileName takes the file name given
        // here.
        if (options->FileName.empty()) {
            options->FileName = file_name;
        }
        options_text = options->Options;
        presets_text = options->Presets;
    }
    int result = 0;
    {
        OptionsContext ctx(task);
        // Without options, the input is opened with empty option and preset texts.
        result = OpenInputFile(task, ctx, options_text, file_name, presets_text);
    }
    // A negative result is returned unchanged, with the task's own error text copied into the
    // encoder's error text.
    if (result < 0) {
        SetLastErrorText(task.LastError);
    }
    return result;
}

// The check runs outside the try block, so its failure reaches the caller instead of becoming -1.
std::int32_t TZOZovadod::AddTask(const std::string& file_name, TInputOptions* options) {
    RefuseWhileWorking("AddTask");
    std::unique_ptr<TFFmpeg> task;
    try {
        task = std::make_unique<TFFmpeg>();
        BuildOptionTable(*task);
        ConnectTask(*task);
        const int result = OpenTaskInput(*task, file_name, options);
        // On failure the task is only held by the local pointer, so it is freed on return and no
        // task is added.
        if (result < 0) {
            return result;
        }
    } catch (const std::exception& error) {
        SetLastErrorText(error.what());
        return -1;
    }
    // The progress and terminate callbacks are attached only after the first input opened.
    task->ProgressCallback = [this](TCustomFFmpeg& sender, std::int32_t file_index,
                                    std::int32_t frame, std::int32_t fps, float quality,
                                    float bit_rate, std::int64_t current_size,
                                    std::int64_t current_duration, std::int64_t total_duration) {
        DoProgress(sender, file_index, frame, fps, quality, bit_rate, current_size,
                   current_duration, total_duration);
    };
    task->TerminateCallback = [this](TCustomFFmpeg& sender) { DoTerminate(&sender); };
    tasks_.push_back(std::move(task));
    // The index of the new task: with 2 tasks already held, the push makes 3 and 2 is returned.
    return TaskCount() - 1;
}

std::int32_t TZOZovadod::AddInput(std::int32_t task_index, const std::string& file_name,
                                  TInputOptions* options) {
    RefuseWhileWorking("AddInput");
    // Task() runs outside the try block, so a bad index reaches the caller as it is, not as -1.
    TFFmpeg& task = Task(task_index);
    try {
        return OpenTaskInput(task, file_name, options);
    } catch (const std::exception& error) {
        SetLastErrorText(error.what());
        return -1;
    }
}

std::int32_t TZOZovadod::SetOutput(std::int32_t task_index, const std::string& file_name,
                                   TOutputOptions* options) {
    RefuseWhileWorking("SetOutput");
    TFFmpeg& task = Task(task_index);
    try {
        ApplyTaskSettings(task);
        std::string options_text;
        std::string presets_text;
        bool join = false;
        if (options != nullptr) {
            if (options->FileName.empty()) {
                options->FileName = file_name;
            }
            if (options->AudioInputHook) {
                task.AudioInputHook = [this](TCustomFFmpeg& sender, std::uint8_t* samples,
                                             std::int64_t pts, std::int32_t size, std::int32_t rate,
                                             std::int32_t channels, std::int32_t format) {
                    DoAudioInputHook(sender, samples, pts, size, rate, channels, format);
                };
            }
            if (options->AudioOutputHook) {
                task.AudioOutputHook = [this](TCustomFFmpeg& sender, std::uint8_t* samples,
                                              std::int64_t pts, std::int32_t size,
                                              std::int32_t rate, std::int32_t channels,
                                              std::int32_t format) {
                    DoAudioOutputHook(sender, samples, pts, size, rate, channels, format);
                };
            }
            if (options->VideoInputHook) {
                task.VideoInputHook = [this](TCustomFFmpeg& sender, TBitmap& bitmap,
                                             std::int32_t frame, std::int64_t pts, bool& update,
                                             bool& stop_hook) {
                    DoVideoInputHook(static_cast<TFFmpeg&>(sender), bitmap, frame, pts, update,
                                     stop_hook);
                };
            }
            if (options->VideoOutputHook) {
                task.VideoOutputHook = [this](TCustomFFmpeg& sender, TBitmap& bitmap,
                                              std::int32_t frame, std::int64_t pts, bool& update,
                                              bool& stop_hook) {
                    DoVideoOutputHook(static_cast<TFFmpeg&>(sender), bitmap, frame, pts, update,
                                      stop_hook);
                };
            }
            // The bits per pixel of the video hooks are set whenever options are given, whatever
            // the hook flags are.
            task.SetHookBitsPixel(options->VideoHookBitsPixel);
            if (options->FrameInputHook) {
                task.FrameInputHook = [this](TCustomFFmpeg& sender, const TFrameHookInfo& frame) {
                    DoFrameInputHook(static_cast<TFFmpeg&>(sender), frame);
                };
            }
            if (options->FrameOutputHook) {
                task.FrameOutputHook = [this](TCustomFFmpeg& sender, const TFrameHookInfo& frame) {
                    DoFrameOutputHook(static_cast<TFFmpeg&>(sender), frame);
                };
            }
            options_text = options->Options;
            presets_text = options->Presets;
            join = options->Join;
        }
        int result = 0;
        {
            OptionsContext ctx(task);
            // The hook and join option names in the text are rewritten into their mixed-case form
            // before the output is opened.
            result = OpenOutputFile(task, ctx, RewriteHookOptionNames(options_text), join,
                                    file_name, presets_text);
        }
        if (result < 0) {
            SetLastErrorText(task.LastError);
        }
        return result;
    } catch (const std::exception& error) {
        const std::string message = error.what();
        // A raised failure usually kept its own text as the task's error too;
        // it is given once.
        if (!task.LastError.empty() && task.LastError != message) {
            // For example, a LastError of "A" and a message of "B" give "A\nB"; when the two are
            // equal, only the message is kept.
            SetLastErrorText(task.LastError + "\n" + message);
        } else {
            SetLastErrorText(message);
        }
        return -1;
    }
}

void TZOZovadod::RemoveTask(std::int32_t task_index) {
    RefuseWhileWorking("RemoveTask");
    // Task() is called only for its index check, so a bad index leaves the list untouched.
    Task(task_index);  // the index error, before anything changes
    // Erasing destroys the task and moves each later task down by one: removing index 1 of 3 tasks
    // makes the old index 2 into index 1.
    tasks_.erase(tasks_.begin() + task_index);
}

void TZOZovadod::ClearTasks() {
    // Clearing is refused only while a run is still going; a finished run (all_done_) may be
    // cleared.
    if (working_ && !all_done_) {
        throw FFmpegException("Cannot ClearTasks while working.");
    }
    // Destroyed in list order; each waits for its threads.
    for (auto& task : tasks_) {
        task.reset();
    }
    // The vector is emptied only after every task has been destroyed in the loop above.
    tasks_.clear();
    // The run state below is set back to its starting values, so the next run starts from nothing.
    SetLastErrorText(std::string());
    finished_count_ = 0;
    next_task_index_ = -1;
    tasks_left_ = 0;
    all_done_ = false;
    threaded_run_ = false;
    working_ = false;
    paused_ = false;
}

}  // namespace tavrin
