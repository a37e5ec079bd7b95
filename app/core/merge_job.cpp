#include "app/core/merge_job.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "app/core/even_loudness.h"
#include "app/core/failure_summary.h"
#include "app/core/format_listing.h"
#include "app/core/media_libraries.h"
#include "app/core/output_file_name.h"
#include "app/core/settings.h"
#include "media/probe/loudness_meter.h"
#include "media/runtime/ff_api.h"
#include "media/runtime/main_thread.h"

namespace tavrin {

namespace {

constexpr std::chrono::milliseconds kWaitSlice{10};

// What the plan needs to know of the video file open in the decoder.
TVideoFacts ReadVideoFacts(const TCustomDecoder& decoder) {
    TVideoFacts facts;
    const AVFormatContext* context = decoder.FormatContext();
    if (context == nullptr) {
        return facts;
    }
    if (context->iformat != nullptr) {
        facts.ContainerName = context->iformat->name;
    }
    const auto codecOf = [&](int index) { return context->streams[index]->codecpar->codec_id; };
    if (const int video = decoder.FirstVideoStreamIndex(); video >= 0) {
        facts.VideoCodec = ff.avcodec_get_name(codecOf(video));
    }
    facts.FirstAudioStreamIndex = decoder.FirstAudioStreamIndex();
    facts.SoundDecodable = facts.FirstAudioStreamIndex >= 0 &&
                           ff.avcodec_find_decoder(codecOf(facts.FirstAudioStreamIndex)) != nullptr;
    return facts;
}

// The request's video and choices; the audio files and the video's duration
// are added by the caller that knows them.
TMergeRequest VideoRequest(const TMergeSource& source, const std::string& outputFolder,
                           int firstVideoStream, const TVideoFacts& video) {
    TMergeRequest request;
    request.VideoFile = source.VideoFile;
    request.FirstVideoStreamIndex = firstVideoStream;
    request.Video = video;
    request.Choices = source.Choices;
    request.OutputFolder = outputFolder;
    return request;
}

}  // namespace

std::int64_t MergeProgressPercent(std::int64_t currentDuration, std::int64_t totalDuration) {
    if (totalDuration <= 0) {
        return 0;
    }
    return currentDuration * 100 / totalDuration;
}

TMergeJob::TMergeJob(TEncoder& encoder, TDecoder& decoder, TSettings& settings,
                     TMergeJobCallbacks callbacks)
    : encoder_(encoder), decoder_(decoder), settings_(settings), callbacks_(std::move(callbacks)) {
    encoder_.OnProgress = [this](TCustomEncoder*, PProgressInfo info) { OnProgress(*info); };
    encoder_.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) {
        OnTerminate(info);
    };
}

TMergeJob::~TMergeJob() {
    // A blocked open is broken off, and the worker's end is waited for:
    // what it posts then finds the job gone.
    RequestStop();
    alive_.reset();
    if (worker_.joinable()) {
        worker_.join();
    }
    DetachEvents();
    if (state_ == TMergeState::Joining || state_ == TMergeState::Final) {
        // Gone in the middle of a task: the task goes too, and the files
        // the job owns are removed with it.
        encoder_.Stop(true);
        encoder_.ClearTasks();
    }
}

void TMergeJob::DetachEvents() {
    encoder_.OnProgress = nullptr;
    encoder_.OnTerminate = nullptr;
}

// --- Events ------------------------------------------------------------------

void TMergeJob::OnProgress(const TProgressInfo& info) {
    if (stage_ == TMergeStage::Final) {
        final_written_ = info.CurrentDuration;
        final_expected_ = info.TotalDuration;
    }
    if (!callbacks_.Progress) {
        return;
    }
    // A join through filters (levelled or crossfaded songs) reports only its
    // longest input as the total; the plan knows the whole.
    const std::int64_t joined =
        stage_ == TMergeStage::Join && plan_ && plan_->JoinOutput ? plan_->JoinOutput->Length : -1;
    const std::int64_t total = joined > 0 ? joined : info.TotalDuration;
    callbacks_.Progress(stage_, MergeProgressPercent(info.CurrentDuration, total), info);
}

void TMergeJob::OnTerminate(const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
        // The run's notice says finished even when its task failed or was
        // stopped: only a task that finished makes the run finished.
        Log(info.Finished && task_finished_ && !task_failed_ ? "mergeing finished"
                                                             : "mergeing broken");
        RunEnded();
        return;
    } else {
        task_finished_ = info.Finished;
        // The task used what these files hold; the user should know that
        // part of them was missing.
        for (const std::string& line : info.EarlyEnds) {
            Log(line);
        }
    }
    if (info.Exception) {
        task_failed_ = true;
        task_error_ = NamingSuspects(info.ExceptionMsg);
        // The user knows the output by its name, not by the hidden one it is
        // written under.
        for (std::size_t at = 0;
             !partial_output_.Path().empty() &&
             (at = task_error_.find(partial_output_.Path(), at)) != std::string::npos;) {
            task_error_.replace(at, partial_output_.Path().size(), output_file_.Path());
            at += output_file_.Path().size();
        }
        if (callbacks_.ShowError) {
            callbacks_.ShowError(task_error_);
        }
    }
}

// --- Small steps ---------------------------------------------------------------

void TMergeJob::Log(const std::string& line) const {
    if (!callbacks_.LogLine) {
        return;
    }
    if (!IsMainThread() && MainThreadInitialised()) {
        // From the worker: in order, before its step's end, which is posted
        // after it.
        PostToMainThread([this, alive = std::weak_ptr<bool>(alive_), line] {
            if (!alive.expired() && callbacks_.LogLine) {
                callbacks_.LogLine(line);
            }
        });
        return;
    }
    callbacks_.LogLine(line);
}

void TMergeJob::LogNotes() const {
    for (const std::string& note : plan_->Notes) {
        Log(note);
    }
}

void TMergeJob::LogFailure(const std::string& text) const {
    Log("");
    Log(text);
    Log("");
}

void TMergeJob::SetIdle() const {
    if (callbacks_.SetIdle) {
        callbacks_.SetIdle();
    }
}

TMergeResult TMergeJob::End(TMergeOutcome outcome, std::string errorText) {
    outcome_ = outcome;
    TMergeResult result;
    // A step that failed because the user stopped it (an open broken off by
    // the signal, say) ends the merge as stopped.
    result.Outcome =
        stop_requested_ && outcome != TMergeOutcome::Finished ? TMergeOutcome::Stopped : outcome;
    // The one line a caller shows: the log keeps the prefixes and hints.
    result.ErrorText =
        result.Outcome == TMergeOutcome::Failed ? FailureSummary(errorText) : std::move(errorText);
    return result;
}

TMergeResult TMergeJob::Fail(const std::string& prefix, const std::string& reason) {
    LogFailure(prefix + reason);
    return End(TMergeOutcome::Failed, reason);
}

std::optional<std::string> TMergeJob::ReserveFile(const TFileNamePattern& pattern,
                                                  TCreatedFile& owner, std::string* errorText) {
    TFileIdentity identity;
    auto path = FreeFileName(pattern, TNameUse::Reserve, errorText, &identity);
    if (path) {
        owner = TCreatedFile(*path, identity);
        run_mark_.Record(*path, identity);
    }
    return path;
}

std::string TMergeJob::JoinFailed(const std::string& prefix, const std::string& reason) {
    LogFailure(prefix + reason);
    join_failure_ = reason;
    return std::string();
}

void TMergeJob::RequestStop() {
    if (state_ == TMergeState::Idle) {
        return;
    }
    stop_requested_ = true;
    // The probes' decoder waits for a named pipe's writer and reads without
    // looking at the job; its interrupt check does.
    encoder_.Decoder().SetCanceled(true);
}

void TMergeJob::Stop() {
    RequestStop();
    if (!stop_requested_) {
        return;
    }
    if (IsMainThread()) {
        StopRunningTask();
    } else {
        PostToMainThread([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) {
                StopRunningTask();
            }
        });
    }
}

void TMergeJob::StopRunningTask() {
    // The stopped task's end, as any end, takes the merge on; while a step
    // opens files, its end sees the request.
    if (state_ == TMergeState::Joining || state_ == TMergeState::Final) {
        encoder_.Stop(false);
    }
}

void TMergeJob::EndMerge() {
    stop_requested_ = false;
    encoder_.Decoder().SetCanceled(false);
    encoder_.Decoder().CloseFile();
    if (busy_) {
        SetIdle();
        busy_ = false;
    }
    temp_audio_file_.Remove();
    const bool output_written = outcome_ == TMergeOutcome::Finished ||
                                (outcome_ == TMergeOutcome::Stopped && final_task_started_);
    if (output_written) {
        output_file_.Keep();
    } else {
        // A failed final task leaves a file without its index, and one never
        // started an empty file: neither is of use.
        output_file_.Remove();
    }
    partial_output_.Remove();
    run_mark_ = TRunMark();
    // Last, once the merge's own files and its mark are gone.
    created_folders_.RemoveEmpty();
}

EncoderTest TMergeJob::HasEncoder() const {
    return [](std::string_view name) {
        return ff.avcodec_find_encoder_by_name(std::string(name).c_str()) != nullptr;
    };
}

template <typename Work, typename Then>
void TMergeJob::OffThread(Work work, Then then) {
    if (!open_on_worker_ || !MainThreadInitialised()) {
        then(work());
        return;
    }
    encoder_lent_ = true;
    if (worker_.joinable()) {
        worker_.join();  // the last step's worker, its work done
    }
    worker_ = std::jthread([this, work = std::move(work), then = std::move(then),
                            alive = std::weak_ptr<bool>(alive_)]() mutable {
        auto result = work();
        PostToMainThread([this, alive, then = std::move(then), result = std::move(result)] {
            if (alive.expired()) {
                return;
            }
            ReturnEncoder();
            then(result);
        });
    });
}

void TMergeJob::ReturnEncoder() {
    encoder_lent_ = false;
    std::vector<std::function<void()>> deferred;
    deferred.swap(deferred_encoder_calls_);
    for (const auto& call : deferred) {
        call();
    }
}

void TMergeJob::WithEncoder(const std::function<void()>& call) {
    if (encoder_lent_) {
        deferred_encoder_calls_.push_back(call);
        return;
    }
    call();
}

TMergeJob::ProbedFile TMergeJob::Probe(TDecoder& decoder, const std::string& file) {
    ProbedFile probed;
    probed.Opened = decoder.LoadFile(file);
    if (probed.Opened) {
        TFileStreamInfo info;
        decoder.GetFileStreamInfo(info);
        probed.Duration = info.Duration;
        probed.FirstAudioStream = decoder.FirstAudioStreamIndex();
        if (probed.FirstAudioStream >= 0) {
            TAudioStreamInfo audio;
            decoder.GetAudioStreamInfo(probed.FirstAudioStream, audio);
            probed.SoundKnown = audio.Channels > 0 && audio.SampleRate > 0;
        }
    }
    decoder.CloseFile();
    return probed;
}

TMergeJob::ProbedFile TMergeJob::ProbeForMerge(const std::string& file) {
    return Probe(encoder_.Decoder(), file);
}

std::string TMergeJob::NamingSuspects(const std::string& text) const {
    std::string named = text;
    for (const std::string& file : suspect_audio_files_) {
        named += (named.size() == text.size() ? " (" : ", ") + file;
    }
    return named.size() == text.size() ? named : named + ")";
}

bool TMergeJob::EnsureLibraries(std::string& errorText) {
    return EnsureMediaLibraries({encoder_, decoder_}, errorText);
}

bool TMergeJob::PromoteOutput(std::string& errorText) {
    const std::string& name = output_file_.Path();
    if (!output_file_.StillCreated()) {
        errorText = name + ": the reserved name was taken by another file meanwhile";
        return false;
    }
    if (std::rename(partial_output_.Path().c_str(), name.c_str()) != 0) {
        errorText = name + ": " + std::strerror(errno);
        return false;
    }
    partial_output_.Keep();
    return true;
}

// --- The join task -------------------------------------------------------------

bool TMergeJob::MeasureSongs(std::vector<TMergeAudioFile>& songs) {
    Log("Even loudness: measuring the songs, to bring each to " +
        std::to_string(static_cast<int>(kLoudnessTargetLufs)) +
        " LUFS with its true peak at most " +
        std::to_string(static_cast<int>(kTruePeakCeilingDbtp)) + " dBTP");
    // A song listed twice is measured once.
    std::map<std::string, std::optional<double>> gains;
    for (TMergeAudioFile& song : songs) {
        if (const auto known = gains.find(song.Path); known != gains.end()) {
            song.LoudnessGainDb = known->second;
            continue;
        }
        std::error_code error;
        TLoudnessMeasurement measured;
        if (std::filesystem::is_regular_file(song.Path, error)) {
            measured = MeasureLoudness(encoder_.Decoder(), song.Path, song.FirstAudioStreamIndex);
        } else {
            // A named pipe or a device gives its sound once: to the merge.
            measured.ErrorText = "not a regular file: it can be read only once";
        }
        if (measured.Result == TLoudnessResult::Canceled || stop_requested_) {
            return false;
        }
        const TSongGain decided = DecideSongGain(song.Path, measured);
        Log(decided.LogLine);
        song.LoudnessGainDb = decided.GainDb;
        gains.emplace(song.Path, decided.GainDb);
    }
    return true;
}

std::string TMergeJob::BuildAudioJoinTask(const TMergeSource& source,
                                          const std::string& outputFolder, bool& ok) {
    ok = false;
    join_failure_.clear();
    if (source.AudioFiles.empty()) {
        ok = true;
        return std::string();
    }
    encoder_.ClearTasks();
    TMergeRequest request = VideoRequest(source, outputFolder, first_video_stream_, video_facts_);
    std::int32_t join_task = -1;
    for (const std::string& path : source.AudioFiles) {
        TInputOptions input;
        InitInputOptions(input);
        input.FileName = path;
        TMergeAudioFile audio;
        audio.Path = path;
        const ProbedFile probed = ProbeForMerge(path);
        if (stop_requested_) {
            // The probe was broken off (a pipe with no writer blocks there).
            encoder_.ClearTasks();
            ok = false;
            return std::string();
        }
        audio.Duration = probed.Duration;
        if (probed.Opened) {
            audio.FirstAudioStreamIndex = probed.FirstAudioStream;
        }
        if (probed.Opened && probed.FirstAudioStream >= 0 && !probed.SoundKnown) {
            // Random bytes pass for an MP3 stream whose sound nothing can
            // make out; the join would fail on it with a text naming no file.
            encoder_.ClearTasks();
            return JoinFailed("***Audio file open error: ",
                              path + ": the file has no decodable audio");
        }
        request.AudioFiles.push_back(audio);
        std::int32_t result = 0;
        if (encoder_.TaskCount() == 0) {
            result = encoder_.AddTask(path, &input);
            join_task = result;
        } else {
            result = encoder_.AddInput(join_task, path, &input);
        }
        if (result < 0) {
            // Leaving the file out would silently drop part of the audio.
            // The reason is read before ClearTasks clears it.
            const std::string reason = encoder_.LastErrorText();
            encoder_.ClearTasks();
            // The engine's text names the file already when it could not open it.
            return JoinFailed("***Audio file open error: ", reason.find(path) == std::string::npos
                                                                ? path + ": " + reason
                                                                : reason);
        }
        if (probed.Opened && probed.FirstAudioStream < 0) {
            encoder_.ClearTasks();
            return JoinFailed("***Audio file open error: ",
                              path + ": the file has no audio stream");
        }
    }
    request.VideoDuration = ProbeForMerge(source.VideoFile).Duration;
    video_duration_ = request.VideoDuration;
    if (request.Choices.EvenLoudness && !MeasureSongs(request.AudioFiles)) {
        // Stopped while measuring.
        encoder_.ClearTasks();
        return std::string();
    }

    std::string errorText;
    plan_ = PlanMerge(request, HasEncoder(), &errorText, LibraryMuxerCarries);
    if (!plan_) {
        encoder_.ClearTasks();
        return JoinFailed("***Cannot do convert, error: ", errorText);
    }
    LogNotes();
    if (!plan_->JoinOutput) {
        ok = true;
        return std::string();
    }
    // Repeated songs: the list again, in order, as often as the plan says.
    for (int pass = 1; pass < plan_->JoinOutput->Passes; ++pass) {
        for (const std::string& path : source.AudioFiles) {
            TInputOptions input;
            InitInputOptions(input);
            input.FileName = path;
            if (encoder_.AddInput(join_task, path, &input) < 0) {
                const std::string reason = encoder_.LastErrorText();
                encoder_.ClearTasks();
                return JoinFailed("***Audio file open error: ", path + ": " + reason);
            }
        }
    }
    // Created here, exclusively: a user's file or link of that name, or
    // another merge's temporary file, moves it on to the next free name.
    const auto temp_path =
        ReserveFile(TempAudioPattern(request.OutputFolder, source.AudioFiles.front(),
                                     plan_->JoinOutput->FileSuffix),
                    temp_audio_file_, &errorText);
    if (!temp_path) {
        encoder_.ClearTasks();
        return JoinFailed("***Cannot do convert, error: ", errorText);
    }
    plan_->TempAudioFile = *temp_path;
    plan_->AudioInput = *temp_path;
    TOutputOptions output;
    InitOutputOptions(output);
    output.Options = plan_->JoinOutput->Options;
    output.Join = plan_->JoinOutput->Join;
    if (encoder_.SetOutput(join_task, *temp_path, &output) < 0) {
        // Running a task without its output would only fail later.
        const std::string reason = NamingSuspects(encoder_.LastErrorText());
        encoder_.ClearTasks();
        return JoinFailed("***Cannot do convert, error: ", reason);
    }
    ok = true;
    return *temp_path;
}

// --- The merge -----------------------------------------------------------------

void TMergeJob::Start(const TMergeSource& source) {
    if (state_ != TMergeState::Idle) {
        return;
    }
    source_ = source;
    plan_.reset();
    suspect_audio_files_.clear();
    join_failure_.clear();
    folder_.clear();
    audio_input_.clear();
    outcome_ = TMergeOutcome::NotStarted;
    final_task_started_ = false;
    final_written_ = -1;
    final_expected_ = -1;
    stop_requested_ = false;
    encoder_.Decoder().SetCanceled(false);
    state_ = TMergeState::Opening;
    std::string errorText;
    if (!EnsureLibraries(errorText)) {
        Finish(End(TMergeOutcome::NoLibraries, errorText));
        return;
    }
    if (callbacks_.StopPreview) {
        callbacks_.StopPreview();
    }
    OffThread([this] { return OpenVideo(); }, [this](bool opened) { VideoOpened(opened); });
}

TMergeResult TMergeJob::Merge(const TMergeSource& source) {
    Start(source);
    while (state_ != TMergeState::Idle) {
        WaitForMessages(kWaitSlice);
    }
    return last_result_;
}

bool TMergeJob::OpenVideo() {
    TDecoder& videoProbe = encoder_.Decoder();
    if (!videoProbe.LoadFile(source_.VideoFile)) {
        return false;
    }
    first_video_stream_ = videoProbe.FirstVideoStreamIndex();
    video_facts_ = ReadVideoFacts(videoProbe);
    videoProbe.CloseFile();
    return true;
}

void TMergeJob::VideoOpened(bool opened) {
    if (!opened) {
        Finish(End(TMergeOutcome::NotStarted, encoder_.Decoder().LastErrorText()));
        return;
    }
    if (callbacks_.SetBusy) {
        callbacks_.SetBusy();
    }
    busy_ = true;
    // Checked before any join runs, so no temporary file is made for nothing.
    if (first_video_stream_ < 0) {
        LogFailure("***No video stream");
        Finish(End(TMergeOutcome::Failed, "No video stream"));
        return;
    }
    // Prepared once, before the join: both of the merge's files go there.
    folder_ = PrepareOutputFolder(
        settings_,
        [this](std::string_view title, std::string_view text) {
            if (callbacks_.Warn) {
                callbacks_.Warn(std::string(title), std::string(text));
            }
        },
        &created_folders_);
    // Files of killed runs are removed before this run names its own.
    RemoveStaleRunFiles(folder_);
    run_mark_ = TRunMark(folder_);
    if (source_.AudioFiles.empty()) {
        BuildFinal();
        return;
    }
    OffThread(
        [this] {
            bool ok = true;
            std::string joined = BuildAudioJoinTask(source_, folder_, ok);
            return std::make_pair(ok, std::move(joined));
        },
        [this](const std::pair<bool, std::string>& built) {
            JoinBuilt(built.first, built.second);
        });
}

void TMergeJob::JoinBuilt(bool ok, const std::string& joined) {
    if (!ok) {
        Finish(End(TMergeOutcome::Failed, join_failure_));
        return;
    }
    if (joined.empty()) {
        // One song the final task takes as it is.
        audio_input_ = source_.AudioFiles.front();
        encoder_.ClearTasks();
        BuildFinal();
        return;
    }
    if (stop_requested_) {
        encoder_.ClearTasks();
        Finish(End(TMergeOutcome::Stopped, "Stopped"));
        return;
    }
    audio_input_ = joined;
    StartRun(TMergeStage::Join, TMergeState::Joining);
}

void TMergeJob::JoinEnded() {
    encoder_.ClearTasks();
    if (stop_requested_) {
        Finish(End(TMergeOutcome::Stopped, "Stopped"));
        return;
    }
    if (task_failed_ || !task_finished_) {
        // The temporary file is broken: no final task is built on it.
        Finish(End(TMergeOutcome::Failed, task_failed_ ? task_error_ : "The merge was broken off"));
        return;
    }
    BuildFinal();
}

void TMergeJob::BuildFinal() {
    state_ = TMergeState::Opening;
    if (!plan_) {
        std::string errorText;
        plan_ = PlanMerge(VideoRequest(source_, folder_, first_video_stream_, video_facts_),
                          HasEncoder(), &errorText, LibraryMuxerCarries);
        if (!plan_) {
            LogFailure("***Cannot do convert, error: " + errorText);
            Finish(End(TMergeOutcome::Failed, errorText));
            return;
        }
        LogNotes();
    }
    OffThread([this] { return BuildFinalTask(); },
              [this](const FinalTask& built) { FinalBuilt(built); });
}

TMergeJob::FinalTask TMergeJob::BuildFinalTask() {
    FinalTask built;
    TInputOptions video_input;
    InitInputOptions(video_input);
    const std::int32_t task = encoder_.AddTask(source_.VideoFile, &video_input);
    if (task < 0) {
        built.Prefix = "***Video file open error: ";
        built.ErrorText = encoder_.LastErrorText();
        return built;
    }
    TInputOptions audio_record;
    InitInputOptions(audio_record);
    if (encoder_.AddInput(task, audio_input_, &audio_record) < 0) {
        built.Prefix = "***Audio file open error: ";
        built.ErrorText = NamingSuspects(encoder_.LastErrorText());
        encoder_.ClearTasks();
        return built;
    }
    TOutputOptions output;
    InitOutputOptions(output);
    output.Options = plan_->FinalOptions;
    // Created here, exclusively, so that two merges at once never pick the
    // same name; the dry run proposes the same name by the same rule.
    std::string errorText;
    const auto output_path = ReserveFile(
        MergeOutputPattern(folder_, source_.VideoFile, audio_input_, plan_->OutputSuffix),
        output_file_, &errorText);
    // Written under a hidden name: until the task ends, nothing half-written
    // carries the output's name.
    const auto partial_path = output_path
                                  ? ReserveFile(PartialOutputPattern(folder_, plan_->OutputSuffix),
                                                partial_output_, &errorText)
                                  : std::nullopt;
    if (!partial_path) {
        encoder_.RemoveTask(task);
        built.Prefix = "***Cannot do convert, error: ";
        built.ErrorText = errorText;
        return built;
    }
    if (encoder_.SetOutput(task, *partial_path, &output) < 0) {
        built.Prefix = "***Cannot do convert, error: ";
        built.ErrorText = NamingSuspects(encoder_.LastErrorText());
        encoder_.RemoveTask(task);
        return built;
    }
    built.Task = task;
    return built;
}

void TMergeJob::FinalBuilt(const FinalTask& built) {
    if (built.Task < 0) {
        LogFailure(built.Prefix + built.ErrorText);
        Finish(End(TMergeOutcome::Failed, built.ErrorText));
        return;
    }
    if (stop_requested_) {
        encoder_.ClearTasks();
        Finish(End(TMergeOutcome::Stopped, "Stopped"));
        return;
    }
    final_task_started_ = true;
    StartRun(TMergeStage::Final, TMergeState::Final);
}

void TMergeJob::FinalEnded() {
    std::string errorText;
    TMergeResult result;
    if (stop_requested_) {
        encoder_.Decoder().CloseFile();
        encoder_.ClearTasks();
        // The stopped task finished its file properly: it is kept, as a part.
        if (PromoteOutput(errorText)) {
            Log("The merge was stopped: " + output_file_.Path() + " holds the part written so far");
        }
        result = End(TMergeOutcome::Stopped, "Stopped");
    } else if (task_failed_ || !task_finished_) {
        result =
            End(TMergeOutcome::Failed, task_failed_ ? task_error_ : "The merge was broken off");
    } else if (!PromoteOutput(errorText)) {
        LogFailure(errorText);
        result = End(TMergeOutcome::Failed, errorText);
    } else {
        result = End(TMergeOutcome::Finished, std::string());
    }
    result.OutputFile = output_file_.Path();
    result.WrittenDuration = final_written_;
    result.ExpectedDuration = final_expected_;
    Finish(std::move(result));
}

void TMergeJob::StartRun(TMergeStage stage, TMergeState state) {
    stage_ = stage;
    task_failed_ = false;
    task_finished_ = false;
    task_error_.clear();
    state_ = state;
    encoder_.StartTask(1);
}

void TMergeJob::RunEnded() {
    // The run's last notice comes after every task's notice: the tasks'
    // results are known here.
    switch (state_.load()) {
        case TMergeState::Joining:
            JoinEnded();
            break;
        case TMergeState::Final:
            FinalEnded();
            break;
        case TMergeState::Idle:
        case TMergeState::Opening:
            break;
    }
}

void TMergeJob::Finish(TMergeResult result) {
    EndMerge();
    state_ = TMergeState::Idle;
    last_result_ = result;
    if (callbacks_.Finished) {
        callbacks_.Finished(result);
    }
}

// --- The plan alone --------------------------------------------------------------

std::optional<TMergePreview> TMergeJob::Preview(const TMergeSource& source,
                                                std::string& errorText) {
    if (!EnsureLibraries(errorText)) {
        return std::nullopt;
    }
    if (!decoder_.LoadFile(source.VideoFile)) {
        errorText = "cannot open the video file: " + decoder_.LastErrorText();
        return std::nullopt;
    }
    TMergePreview preview;
    TMergeRequest& request = preview.Request;
    request = VideoRequest(source, settings_.OutputDir(), decoder_.FirstVideoStreamIndex(),
                           ReadVideoFacts(decoder_));
    TFileStreamInfo info;
    decoder_.GetFileStreamInfo(info);
    request.VideoDuration = info.Duration;
    decoder_.CloseFile();
    if (request.FirstVideoStreamIndex < 0) {
        errorText = "No video stream";
        return std::nullopt;
    }
    for (const std::string& path : source.AudioFiles) {
        TMergeAudioFile audio;
        audio.Path = path;
        const ProbedFile probed = Probe(decoder_, path);
        if (!probed.Opened) {
            errorText = "cannot open the audio file " + path + ": " + decoder_.LastErrorText();
            return std::nullopt;
        }
        audio.Duration = probed.Duration;
        audio.FirstAudioStreamIndex = probed.FirstAudioStream;
        if (audio.FirstAudioStreamIndex < 0) {
            errorText = "the audio file " + path + " has no audio stream";
            return std::nullopt;
        }
        request.AudioFiles.push_back(audio);
    }
    auto plan = PlanMerge(request, HasEncoder(), &errorText, LibraryMuxerCarries);
    if (!plan) {
        return std::nullopt;
    }
    preview.Plan = std::move(*plan);
    preview.OutputFile =
        *FreeFileName(MergeOutputPattern(request.OutputFolder, source.VideoFile,
                                         preview.Plan.AudioInput, preview.Plan.OutputSuffix),
                      TNameUse::Propose);
    return preview;
}

}  // namespace tavrin
