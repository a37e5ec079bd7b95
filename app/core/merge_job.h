// The merge as a job object driven by events: Start returns at once; the
// video and the ordered audio files are inspected (and, with "Even loudness",
// the songs measured), the audio join task (when the plan wants one) and the final task are built
// and run one after the other on the encoder component, each step begun by the end of the one
// before; the temporary file is removed and one Finished notice carries the
// result. The window and tavrin-merge run this same code; they see it through
// the callbacks (log lines, busy and idle state, progress, task errors, the
// end).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/created_file.h"
#include "app/core/created_folders.h"
#include "app/core/media_components.h"
#include "app/core/merge_plan.h"
#include "app/core/output_file_name.h"
#include "app/core/run_mark.h"

namespace tavrin {

class TSettings;

struct TMergeResult;

// Which task a progress report belongs to.
enum class TMergeStage { Join, Final };

struct TMergeJobCallbacks {
    // One line of the window's log; an empty text is an empty line.
    std::function<void(const std::string& line)> LogLine;
    std::function<void()> SetBusy;
    std::function<void()> SetIdle;
    // percent = CurrentDuration * 100 div TotalDuration (0 while the total is
    // unknown); not clamped.
    std::function<void(TMergeStage stage, std::int64_t percent, const TProgressInfo& info)>
        Progress;
    // A task ended with an error: its message (the window shows a box).
    std::function<void(const std::string& message)> ShowError;
    // Stops the preview player and waits for it.
    std::function<void()> StopPreview;
    // A warning about the output folder (title, text).
    std::function<void(const std::string& title, const std::string& text)> Warn;
    // The merge has ended and the job is idle again; once per Start.
    std::function<void(const TMergeResult& result)> Finished;
};

struct TMergeSource {
    std::string VideoFile;
    std::vector<std::string> AudioFiles;  // in list order
    TOutputChoices Choices;
};

enum class TMergeOutcome {
    NoLibraries,  // the media libraries could not be loaded; nothing changed
    NotStarted,   // the video could not be opened; nothing changed
    Finished,     // the output file was written to its end
    Stopped,      // Stop was asked for; a final task's partial output stays
    Failed,       // a log line or a task error said why; no output stays
};

struct TMergeResult {
    TMergeOutcome Outcome = TMergeOutcome::NotStarted;
    // The final task's output file, once it was set up ("" before that).
    std::string OutputFile;
    // Why the merge did not finish, when it is known; for a failed merge one
    // line, "<file>: <reason>" where a file is concerned (FailureSummary).
    std::string ErrorText;
    // The final task's output time reached and its expected length (µs), as
    // its last progress report gave them; -1 when it gave none.
    std::int64_t WrittenDuration = -1;
    std::int64_t ExpectedDuration = -1;
};

// What a merge would do, without running it.
struct TMergePreview {
    TMergeRequest Request;
    TMergePlan Plan;
    std::string OutputFile;
};

// Where a merge is.
enum class TMergeState {
    Idle,     // no merge; Start begins one
    Opening,  // files are opened and a task is built (on the worker, with SetOpenOnWorker)
    Joining,  // the audio join task runs
    Final,    // the final task runs
};

// Threads: the job lives on the main thread and every field is used there;
// the encoder delivers its progress and termination events there too, and
// the next step begins in the handler of the previous step's end. With
// SetOpenOnWorker, the steps that open files (which may block: a named pipe,
// a hung mount) run on the job's worker thread, one at a time, while the main
// thread goes on serving its messages and keeps off the encoder
// (WithEncoder); the worker's log lines and its end are posted to the main
// thread. RequestStop is called from elsewhere (any thread, a signal
// handler): it only sets stop_requested_ and the probes' decoder's cancel
// flag, both atomic. The destructor stops and joins the worker and detaches
// the events; the encoder then drops the notices still on their way, and the
// worker's posted calls see that the job is gone, so none reaches a
// destroyed job.
class TMergeJob {
public:
    // Connects the encoder's progress and termination events to the job.
    TMergeJob(TEncoder& encoder, TDecoder& decoder, TSettings& settings,
              TMergeJobCallbacks callbacks);
    // Detaches the encoder's events.
    ~TMergeJob();
    TMergeJob(const TMergeJob&) = delete;
    TMergeJob& operator=(const TMergeJob&) = delete;

    // Begins a merge and returns; the Finished callback says how it ended,
    // maybe before Start returns (a video that cannot be opened, say).
    // Ignored while a merge runs.
    void Start(const TMergeSource& source);
    // Start, then serves the main thread's messages until the merge has
    // ended: for callers with nothing else to serve, as tests.
    TMergeResult Merge(const TMergeSource& source);
    // Stops the running merge: a running task is stopped (its end ends the
    // merge), an open or probe in progress is broken off. Does nothing while
    // no merge runs: a stop is never kept for the next merge. Main thread;
    // from another thread it acts as RequestStop and then stops the task
    // from the main thread.
    void Stop();
    // Only sets the flags that make the merge stop at its next step and
    // break off a blocked open: safe from a signal handler. The caller's
    // main thread then calls Stop to stop a running task.
    void RequestStop();
    bool StopRequested() const { return stop_requested_; }
    TMergeState State() const { return state_; }
    // How the last merge ended.
    const TMergeResult& LastResult() const { return last_result_; }
    bool Running() const { return state_ != TMergeState::Idle; }
    // The temporary joined audio file of the current merge; "" without one.
    const std::string& TempAudioFile() const { return temp_audio_file_.Path(); }

    // The plan of a merge with the files' facts read from them; nothing runs
    // and nothing is written. nullopt with the reason in errorText.
    std::optional<TMergePreview> Preview(const TMergeSource& source, std::string& errorText);

    // Detaches the encoder's events (the window does it when it closes).
    void DetachEvents();

    // Opens files on the job's worker thread while the main thread goes on
    // serving its messages, so that a window stays responsive while a large
    // video opens. Off by default: a stop signal breaks off an open that
    // blocks (a named pipe with no writer) only on the thread it is delivered
    // to, which is the program's main thread; without it, Start returns once
    // the first task runs.
    void SetOpenOnWorker(bool value) { open_on_worker_ = value; }
    // Runs the call now, or, while an open on the worker uses the encoder,
    // as soon as that open returns: the encoder's task list belongs to one
    // thread at a time. For the owner's own calls on the encoder (Pause,
    // Stop, the preview switch) made from the messages served meanwhile.
    void WithEncoder(const std::function<void()>& call);
    // Whether an open runs on the worker now.
    bool EncoderLent() const { return encoder_lent_; }

private:
    // The steps, in order; each one begins the next, or ends the merge.
    // The video's facts read (worker).
    bool OpenVideo();
    void VideoOpened(bool opened);
    // Sets up the audio join task; returns the temporary file, or "" when no
    // join runs. False in `ok` when the merge must end (the reason was
    // logged). The temporary file is created by this call in the output
    // folder, exclusively, and removed when the merge ends (worker).
    std::string BuildAudioJoinTask(const TMergeSource& source, const std::string& outputFolder,
                                   bool& ok);
    // With "Even loudness": measures each song and sets its gain, logging
    // what was found; false when the merge was stopped meanwhile (worker).
    bool MeasureSongs(std::vector<TMergeAudioFile>& songs);
    void JoinBuilt(bool ok, const std::string& joined);
    void JoinEnded();
    // Plans the final task and builds it; its files are reserved (worker).
    void BuildFinal();
    struct FinalTask {
        std::int32_t Task = -1;
        std::string Prefix;  // of the failure line, when it failed
        std::string ErrorText;
    };
    FinalTask BuildFinalTask();
    void FinalBuilt(const FinalTask& built);
    void FinalEnded();
    // Runs the encoder's tasks; their run's end comes to RunEnded.
    void StartRun(TMergeStage stage, TMergeState state);
    void RunEnded();
    // The merge's end: tidied up, idle, and the Finished notice.
    void Finish(TMergeResult result);
    // Runs `work` on the worker thread when SetOpenOnWorker asked for it
    // (else here), and then `then` with its result on the main thread.
    template <typename Work, typename Then>
    void OffThread(Work work, Then then);
    // The encoder is the main thread's again: the calls deferred meanwhile run.
    void ReturnEncoder();
    // What every end of a merge does: the window idle again (once it was
    // busy), the temporary file removed, and the output removed unless the
    // final task finished or was stopped after it began to write.
    void EndMerge();
    bool EnsureLibraries(std::string& errorText);
    void StopRunningTask();
    // Gives the written file the output's name; false with the reason.
    bool PromoteOutput(std::string& errorText);
    void Log(const std::string& line) const;
    // An empty line, the text, an empty line.
    void LogFailure(const std::string& text) const;
    // What the plan says its choices could not do as asked.
    void LogNotes() const;
    void SetIdle() const;
    TMergeResult End(TMergeOutcome outcome, std::string errorText);
    // Logs the failure line (prefix + reason) and ends the merge as failed.
    TMergeResult Fail(const std::string& prefix, const std::string& reason);
    // Creates a free file by the pattern, hands it to `owner` and marks it
    // as this run's; nothing and the reason in `errorText` when it cannot.
    std::optional<std::string> ReserveFile(const TFileNamePattern& pattern, TCreatedFile& owner,
                                           std::string* errorText);
    // BuildAudioJoinTask's failure: logged, the reason kept for the result.
    std::string JoinFailed(const std::string& prefix, const std::string& reason);
    void OnProgress(const TProgressInfo& info);
    void OnTerminate(const TTerminateInfo& info);
    EncoderTest HasEncoder() const;
    struct ProbedFile {
        bool Opened = false;
        std::int64_t Duration = -1;
        int FirstAudioStream = -1;
        // The first audio stream tells its channels and sample rate.
        bool SoundKnown = false;
    };
    // What a decoder reads of a file; the decoder is left closed.
    static ProbedFile Probe(TDecoder& decoder, const std::string& file);
    // A merge reads with the encoder's decoder, which is the job's alone
    // while it runs: the window keeps using its own decoder while an open
    // runs on the worker.
    ProbedFile ProbeForMerge(const std::string& file);
    // The text with the listed audio files added whose sound the decoder
    // could not make out (random bytes that pass for MP3, say): the engine's
    // texts for what they cause do not name a file.
    std::string NamingSuspects(const std::string& text) const;

    TEncoder& encoder_;
    TDecoder& decoder_;
    TSettings& settings_;
    TMergeJobCallbacks callbacks_;

    std::atomic<bool> stop_requested_{false};
    std::atomic<TMergeState> state_{TMergeState::Idle};
    TMergeSource source_;
    std::string folder_;
    std::string audio_input_;
    TMergeResult last_result_;
    // Expires with the job: calls posted by the worker check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::jthread worker_;
    bool open_on_worker_ = false;
    bool encoder_lent_ = false;
    std::vector<std::function<void()>> deferred_encoder_calls_;
    bool busy_ = false;
    TMergeOutcome outcome_ = TMergeOutcome::NotStarted;
    bool final_task_started_ = false;
    // The final task's last progress report: output time and expected length.
    std::int64_t final_written_ = -1;
    std::int64_t final_expected_ = -1;
    std::string join_failure_;
    std::vector<std::string> suspect_audio_files_;
    TCreatedFile temp_audio_file_;
    // The output's name, reserved empty, and the hidden file the final task
    // writes; the written file takes the name once the task has ended.
    TCreatedFile output_file_;
    TCreatedFile partial_output_;
    // Lists the files above, so that a run after a killed one removes them.
    TRunMark run_mark_;
    // The output folders this merge made; taken away when it leaves nothing
    // in them.
    TCreatedFolders created_folders_;
    TMergeStage stage_ = TMergeStage::Join;
    std::optional<TMergePlan> plan_;
    int first_video_stream_ = -1;
    TVideoFacts video_facts_;
    std::int64_t video_duration_ = -1;
    // What the termination notices of the current run said.
    bool task_failed_ = false;
    bool task_finished_ = false;
    std::string task_error_;
};

// "merging" progress as a whole percentage: current * 100 div total in
// 64-bit arithmetic, 0 while the total is unknown (0 or negative).
std::int64_t MergeProgressPercent(std::int64_t currentDuration, std::int64_t totalDuration);

}  // namespace tavrin
