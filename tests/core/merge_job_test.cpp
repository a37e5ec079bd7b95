// The merge job on real files: the join of several songs cut to the video,
// a single song used directly, the log lines of every failure, stopping
// during the join and during the final task, a failed join, and the rule that
// no temporary file outlives a merge.
#include "app/core/merge_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/choice_lists.h"
#include "app/core/settings.h"
#include "core_test_support.h"
#include "media/runtime/loader.h"
#include "media/runtime/main_thread.h"
#include "merge_job_scene.h"
#include "merge_test_support.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Songs and videos shared by every test here.
class MergeMedia {
public:
    // Built once, on the first call, as a function-local static, so every test in this binary
    // shares one set of media made by the first test that needs it, and the folder lives until the
    // process ends.
    static MergeMedia& Get() {
        static MergeMedia media;
        return media;
    }
    std::string Video() const { return (dir_ / "video.mp4").string(); }
    // The name comes from the number, so Song(440) is "song440.mp3" in the shared folder; only
    // frequencies that the media set writes name a real file.
    std::string Song(int frequency) const {
        return (dir_ / ("song" + std::to_string(frequency) + ".mp3")).string();
    }
    // The tests take this as a roughly 5 s 660 Hz song, shorter than the roughly 20 s video.
    std::string Short() const { return (dir_ / "short.mp3").string(); }
    std::string Text() const { return (dir_ / "notes.txt").string(); }

private:
    // Private, so Get is the only way to build one and the files are written a single time.
    MergeMedia() { MakeMergeMediaSet(dir_); }
    TempDir dir_;
};

class MergeJobTest : public MergeJobScene<> {
protected:
    // The base SetUp runs first, so callbacks_ already collects log lines; these handlers add the
    // busy/idle order, the error dialogs and the percents of the Final stage only.
    void SetUp() override {
        MergeJobScene::SetUp();
        media_ = &MergeMedia::Get();
        callbacks_.SetBusy = [this] { states_.push_back("busy"); };
        callbacks_.SetIdle = [this] { states_.push_back("idle"); };
        callbacks_.ShowError = [this](const std::string& message) { errors_.push_back(message); };
        callbacks_.Progress = [this](TMergeStage stage, std::int64_t percent,
                                     const TProgressInfo&) {
            if (stage == TMergeStage::Final) {
                final_percents_.push_back(percent);
            }
        };
    }

    // FrameSizeIndex and QualityIndex keep their defaults; with UseVideoQuality false the quality
    // position is not meant to matter here.
    TMergeSource Source(std::vector<std::string> audio, const std::string& format = "MP4") {
        TMergeSource source;
        source.VideoFile = media_->Video();
        source.AudioFiles = std::move(audio);
        source.Choices.FormatIndex = FormatIndexOf(format);
        source.Choices.UseVideoQuality = false;
        return source;
    }

    // job_ points at the local job only while Merge runs, so callbacks such as SetBusy or Progress
    // can call Stop on it; prepare runs after the job is built and before Merge, so it sees the
    // encoder as the job left it.
    TMergeResult Run(const TMergeSource& source,
                     const std::function<void(TMergeJob&)>& prepare = nullptr) {
        TMergeJob job(encoder_, decoder_, *settings_, callbacks_);
        job_ = &job;
        if (prepare) {
            prepare(job);
        }
        TMergeResult result = job.Merge(source);
        job_ = nullptr;
        return result;
    }

    // No temporary file is left in the output folder.
    void ExpectNoTempFile() const {
        // rfind(prefix, 0) == 0 is a starts-with test: "merger-video-tempaudio-song440_(new).mp4"
        // holds "tempaudio-" but does not start with it, so an output file passes.
        for (const auto& name : FolderEntries(out_)) {
            EXPECT_NE(name.rfind("tempaudio-", 0), 0u) << name;
        }
    }

    // The notice of the first task of a run (the join when one runs, else
    // the final task) says that it failed with the message.
    void MakeTheTaskFail(const std::string& message) {
        // The handler present now is copied into the wrapper, which alters only the notice of task
        // 0 and passes every notice on, so the job still handles the end of each task itself.
        const TTerminateEvent job_handler = encoder_.OnTerminate;
        encoder_.OnTerminate = [job_handler, message](TCustomEncoder* sender,
                                                      const TTerminateInfo& info) {
            TTerminateInfo failed = info;
            if (info.TaskIndex == 0) {
                failed.Finished = false;
                failed.Exception = true;
                failed.ExceptionMsg = message;
            }
            job_handler(sender, failed);
        };
    }

    // The failure's three log lines: empty, the text, empty; the text.
    std::string ExpectFailureLines(const std::string& prefix) const {
        // i runs from 1 to size minus 2, so a match always has a line on each side; with fewer
        // than three lines the loop never runs and the failure is added. The first matching line
        // is returned.
        for (std::size_t i = 1; i + 1 < log_.size(); ++i) {
            if (log_[i].rfind(prefix, 0) == 0) {
                EXPECT_EQ(log_[i - 1], "");
                EXPECT_EQ(log_[i + 1], "");
                return log_[i];
            }
        }
        ADD_FAILURE() << "no log line starting with " << prefix;
        return std::string();
    }

    MergeMedia* media_ = nullptr;
    TMergeJob* job_ = nullptr;
    std::vector<std::string> states_;
    std::vector<std::string> errors_;
    std::vector<std::int64_t> final_percents_;
};

// The results truncate and are not clamped: 9999999 * 100 / 20000000 is 49.99 and gives 49, and
// 20500000 gives 102; a total of 0 or below gives 0. 2^55 * 100 is about 3.6e18, which fits in 64
// bits, and divided by 2^56 it gives 50.
TEST(MergeProgress, IsCurrentTimesHundredDivTotal) {
    const struct {
        std::int64_t current, total, percent;
    } cases[] = {
        {0, 20000000, 0},
        {9999999, 20000000, 49},
        {20000000, 20000000, 100},
        {20500000, 20000000, 102},
        {5, 0, 0},
        {5, -1, 0},
        // 64-bit arithmetic: no overflow for long media.
        {std::int64_t{1} << 55, std::int64_t{1} << 56, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergeProgressPercent(c.current, c.total), c.percent)
            << c.current << " / " << c.total;
    }
}

// The joined file is named after the video and the first song with "tempaudio-" in front and
// "_(new)" at the end. 880 Hz still plays at 19 s, so the 20 s video ends the audio and the 1320
// Hz song is cut.
TEST_F(MergeJobTest, JoinsTheSongsInOrderCutToTheVideo) {
    const TMergeResult result =
        Run(Source({media_->Song(440), media_->Song(880), media_->Song(1320)}));
    ASSERT_EQ(result.Outcome, TMergeOutcome::Finished) << result.ErrorText;
    EXPECT_EQ(result.OutputFile, (out_ / "merger-video-tempaudio-song440_(new).mp4").string());
    ASSERT_TRUE(fs::exists(result.OutputFile));
    EXPECT_NEAR(StreamSeconds(result.OutputFile, "v"), 20, 0.2);
    EXPECT_NEAR(StreamSeconds(result.OutputFile, "a"), 20, 0.2);
    EXPECT_NEAR(ToneAt(result.OutputFile, 5), 440, 15);
    EXPECT_NEAR(ToneAt(result.OutputFile, 15), 880, 15);
    EXPECT_NEAR(ToneAt(result.OutputFile, 19), 880, 15);
    ExpectNoTempFile();
    EXPECT_EQ(states_, (std::vector<std::string>{"busy", "idle"}));
    // Each of the two runs ends with its notice.
    EXPECT_EQ(log_, (std::vector<std::string>{"mergeing finished", "mergeing finished"}));
    ASSERT_FALSE(final_percents_.empty());
    EXPECT_NEAR(static_cast<double>(final_percents_.back()), 100, 1);
    EXPECT_TRUE(errors_.empty());
}

// With one song no join runs: the song goes straight to the final task, and its 5 s are not
// stretched to the video's length.
TEST_F(MergeJobTest, OneSongShorterThanTheVideoIsUsedDirectly) {
    const TMergeResult result = Run(Source({media_->Short()}));
    ASSERT_EQ(result.Outcome, TMergeOutcome::Finished) << result.ErrorText;
    EXPECT_EQ(result.OutputFile, (out_ / "merger-video-short_(new).mp4").string());
    EXPECT_NEAR(StreamSeconds(result.OutputFile, "a"), 5, 0.2);
    EXPECT_NEAR(ToneAt(result.OutputFile, 2), 660, 15);
    // Only the final task ran.
    EXPECT_EQ(log_, (std::vector<std::string>{"mergeing finished"}));
    EXPECT_EQ(FolderEntries(out_), (std::vector<std::string>{"merger-video-short_(new).mp4"}));
}

// Songs shorter than the video together are all kept: 5 s of 660 Hz, then the 1320 Hz song, 15 s
// in all.
TEST_F(MergeJobTest, SeveralSongsShorterThanTheVideoAreAllJoined) {
    const TMergeResult result = Run(Source({media_->Short(), media_->Song(1320)}));
    ASSERT_EQ(result.Outcome, TMergeOutcome::Finished) << result.ErrorText;
    EXPECT_NEAR(StreamSeconds(result.OutputFile, "a"), 15, 0.3);
    EXPECT_NEAR(ToneAt(result.OutputFile, 2), 660, 15);
    EXPECT_NEAR(ToneAt(result.OutputFile, 12), 1320, 20);
    ExpectNoTempFile();
}

// A song given as the video opens but has no video stream, so the job fails with its three-line
// notice; busy and idle still come in a pair.
TEST_F(MergeJobTest, AVideoWithoutVideoStreamEndsBeforeAnyJoin) {
    TMergeSource source = Source({media_->Song(440), media_->Song(880), media_->Song(1320)});
    source.VideoFile = media_->Song(880);
    const TMergeResult result = Run(source);
    EXPECT_EQ(result.Outcome, TMergeOutcome::Failed);
    EXPECT_EQ(log_, (std::vector<std::string>{"", "***No video stream", ""}));
    EXPECT_EQ(states_, (std::vector<std::string>{"busy", "idle"}));
    EXPECT_TRUE(FolderEntries(out_).empty());
}

// The join is task 0 here, so its notice is the one turned into a failure; the message reaches
// ErrorText and a single ShowError call.
TEST_F(MergeJobTest, AFailedJoinStopsTheMergeWithItsMessage) {
    const TMergeResult result =
        Run(Source({media_->Song(440), media_->Song(880), media_->Song(1320)}), [this](TMergeJob&) {
            // As a broken input or a full disk would.
            MakeTheTaskFail("Error while writing the joined audio");
        });
    EXPECT_EQ(result.Outcome, TMergeOutcome::Failed);
    EXPECT_EQ(result.ErrorText, "Error while writing the joined audio");
    EXPECT_EQ(errors_, (std::vector<std::string>{"Error while writing the joined audio"}));
    // No final task was built on the broken file, and the file is gone.
    EXPECT_TRUE(FolderEntries(out_).empty());
    EXPECT_EQ(states_, (std::vector<std::string>{"busy", "idle"}));
}

// Without a join the final task is task 0. ShowError is cleared because the second run is expected
// to succeed.
TEST_F(MergeJobTest, AFailedFinalTaskLeavesNoOutput) {
    const TMergeResult result = Run(Source({media_->Short()}), [this](TMergeJob&) {
        MakeTheTaskFail("No space left on device");  // as a full disk would
    });
    EXPECT_EQ(result.Outcome, TMergeOutcome::Failed);
    EXPECT_EQ(result.ErrorText, "No space left on device");
    EXPECT_TRUE(FolderEntries(out_).empty());
    // The next merge takes the first name again.
    callbacks_.ShowError = nullptr;
    const TMergeResult next = Run(Source({media_->Short()}));
    ASSERT_EQ(next.Outcome, TMergeOutcome::Finished) << next.ErrorText;
    EXPECT_EQ(next.OutputFile, (out_ / "merger-video-short_(new).mp4").string());
}

// A fixed seed makes the same 100000 pseudo-random bytes on every run; each step keeps only the
// top byte of the state.
TEST_F(MergeJobTest, RandomBytesAmongTheSongsAreNamed) {
    const fs::path noise = dir_.path() / "noise.mp3";
    {
        std::ofstream out(noise, std::ios::binary);
        std::uint32_t state = 12345;
        for (int i = 0; i < 100000; ++i) {
            state = state * 1664525u + 1013904223u;
            out.put(static_cast<char>(state >> 24));
        }
    }
    const struct {
        const char* name;
        std::vector<std::string> audio;
    } cases[] = {
        {"among songs", {media_->Song(440), noise.string(), media_->Song(880)}},
        {"the only song", {noise.string()}},
    };
    // Both cases share out_, so each one also proves that the case before it left nothing behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMergeResult result = Run(Source(c.audio));
        EXPECT_EQ(result.Outcome, TMergeOutcome::Failed);
        EXPECT_NE(result.ErrorText.find(noise.string()), std::string::npos) << result.ErrorText;
        // Refused before any task runs, for what it is.
        EXPECT_EQ(result.ErrorText, noise.string() + ": the file has no decodable audio");
        EXPECT_TRUE(FolderEntries(out_).empty());
    }
}

TEST_F(MergeJobTest, StopDuringTheJoinLeavesNothingBehind) {
    // Stop is asked for from the busy notice, through job_ set by Run; afterwards no task may be
    // queued and the encoder must be idle.
    callbacks_.SetBusy = [this] {
        states_.push_back("busy");
        job_->Stop();  // before the join starts: its step sees the request
    };
    const TMergeResult result =
        Run(Source({media_->Song(440), media_->Song(880), media_->Song(1320)}));
    EXPECT_EQ(result.Outcome, TMergeOutcome::Stopped);
    EXPECT_TRUE(FolderEntries(out_).empty());
    EXPECT_EQ(encoder_.TaskCount(), 0);
    EXPECT_FALSE(encoder_.Working());
}

// With opens on a worker, the main thread serves its calls while a file
// opens (a named pipe that waits for its writer: the video, or a song being
// probed), a call on the encoder made meanwhile waits for the open, the
// window's own decoder stays usable, and a stop asked for then ends the
// merge without a file. The same job then merges to the end, every open on
// the worker.
TEST_F(MergeJobTest, OpensOnAWorkerWhileTheMainThreadServesItsCalls) {
    // The job is built here, not by Run, so job_ stays null and the callbacks below use this job
    // directly; one job serves both stopped merges and the last merge.
    TMergeJob job(encoder_, decoder_, *settings_, callbacks_);
    job.SetOpenOnWorker(true);
    for (const bool pipe_is_the_video : {true, false}) {
        SCOPED_TRACE(pipe_is_the_video ? "video" : "song");
        bool lent_while_open = false;
        bool encoder_call_ran_at_once = false;
        bool encoder_call_ran = false;
        bool own_decoder_opened = false;
        const fs::path pipe =
            dir_.path() / (pipe_is_the_video ? "pipe-video.mp4" : "pipe-song.mp3");
        std::optional<TBlockedOpen> blocked;
        // The hook may run after the open has ended; EncoderLent tells it so, and it then does
        // nothing.
        blocked.emplace(pipe, [&] {
            if (!job.EncoderLent()) {
                return;  // too late: the open is over
            }
            lent_while_open = true;
            // The encoder call is queued, not run at once, while the encoder is lent to the
            // worker; by the time Merge returns it has run.
            job.WithEncoder([&] { encoder_call_ran = true; });
            encoder_call_ran_at_once = encoder_call_ran;
            // What "Add Audio" does meanwhile.
            own_decoder_opened = decoder_.LoadFile(media_->Song(1320));
            decoder_.CloseFile();
            job.Stop();
        });
        ASSERT_TRUE(blocked->Made());
        TMergeSource source = Source({media_->Song(440), media_->Song(880)});
        if (pipe_is_the_video) {
            source.VideoFile = pipe.string();
        } else {
            source.AudioFiles.back() = pipe.string();
        }
        const TMergeResult stopped = job.Merge(source);
        // Ends the pipe helper after the merge has returned.
        blocked.reset();
        EXPECT_TRUE(lent_while_open);
        EXPECT_FALSE(encoder_call_ran_at_once);
        EXPECT_TRUE(encoder_call_ran);
        EXPECT_TRUE(own_decoder_opened);
        EXPECT_FALSE(job.EncoderLent());
        EXPECT_EQ(stopped.Outcome, TMergeOutcome::Stopped);
        EXPECT_TRUE(FolderEntries(out_).empty());
        // Busy only once the video was opened.
        const std::vector<std::string> states = pipe_is_the_video
                                                    ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"busy", "idle"};
        // When the pipe is the video, the stop comes before the video has opened, so neither busy
        // nor idle is reported.
        EXPECT_EQ(states_, states);
        states_.clear();
    }

    // The earlier stops are not kept, so this merge runs to the end, every open still on the
    // worker.
    const TMergeResult merged = job.Merge(Source({media_->Song(440), media_->Song(880)}));
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText;
    EXPECT_NEAR(StreamSeconds(merged.OutputFile, "a"), 20, 0.3);
    EXPECT_NEAR(ToneAt(merged.OutputFile, 5), 440, 15);
    EXPECT_NEAR(ToneAt(merged.OutputFile, 15), 880, 15);
    ExpectNoTempFile();
}

TEST_F(MergeJobTest, AStopWhileNoMergeRunsIsNotKeptForTheNext) {
    TMergeJob job(encoder_, decoder_, *settings_, callbacks_);
    // Both ways of asking for a stop are tried while no merge runs; neither leaves a request
    // behind.
    job.Stop();
    job.RequestStop();
    EXPECT_FALSE(job.StopRequested());
    const TMergeResult merged = job.Merge(Source({media_->Short()}));
    EXPECT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText;
    EXPECT_EQ(job.State(), TMergeState::Idle);
}

TEST_F(MergeJobTest, AMissingOutputFolderIsMadeBeforeTheJoin) {
    // Two levels that do not exist yet; the join must make them before writing, without any
    // warning.
    const fs::path folder = out_ / "new" / "deep";
    ASSERT_TRUE(settings_->SetOutputDir(folder.string()));
    std::vector<std::string> warnings;
    callbacks_.Warn = [&warnings](const std::string&, const std::string& text) {
        warnings.push_back(text);
    };
    const TMergeResult result = Run(Source({media_->Song(440), media_->Song(880)}));
    ASSERT_EQ(result.Outcome, TMergeOutcome::Finished) << result.ErrorText;
    EXPECT_EQ(result.OutputFile, (folder / "merger-video-tempaudio-song440_(new).mp4").string());
    EXPECT_EQ(FolderEntries(folder),
              std::vector<std::string>{"merger-video-tempaudio-song440_(new).mp4"});
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

TEST_F(MergeJobTest, StopDuringTheFinalTaskKeepsAPlayablePartialFile) {
    // Progress is reported often enough that the final task sends a report before it ends; the
    // first Final report then asks for the stop.
    encoder_.SetProgressInterval(100);
    callbacks_.Progress = [this](TMergeStage stage, std::int64_t, const TProgressInfo&) {
        if (stage == TMergeStage::Final) {
            job_->Stop();
        }
    };
    const TMergeResult result =
        Run(Source({media_->Song(440), media_->Song(880), media_->Song(1320)}));
    EXPECT_EQ(result.Outcome, TMergeOutcome::Stopped);
    ASSERT_FALSE(result.OutputFile.empty());
    ASSERT_TRUE(fs::exists(result.OutputFile));
    EXPECT_GT(StreamSeconds(result.OutputFile, "v"), 0);
    ExpectNoTempFile();
    EXPECT_EQ(states_.back(), "idle");
    EXPECT_FALSE(encoder_.Working());
}

TEST_F(MergeJobTest, FailuresLogTheirLineAndLeaveNoFiles) {
    // The unwritable cases set it as the output folder, and the error line must name its path.
    UnwritableFolder unwritable;
    const std::string unreadable = media_->Text() + ": Invalid data found";
    const struct {
        const char* name;
        std::vector<std::string> audio;
        bool unwritable_output;
        const char* line;
        std::string reason;  // a part of the text after the prefix
    } cases[] = {
        {"empty audio list", {}, false, "***Audio file open error: ", ""},
        {"text file as the only song",
         {media_->Text()},
         false,
         "***Audio file open error: ",
         unreadable},
        {"text file among songs",
         {media_->Song(440), media_->Text(), media_->Song(880)},
         false,
         "***Audio file open error: ",
         unreadable},
        {"unwritable output, no join",
         {media_->Short()},
         true,
         "***Cannot do convert, error: ",
         unwritable.path()},
        {"unwritable output, join",
         {media_->Song(440), media_->Song(880), media_->Song(1320)},
         true,
         "***Cannot do convert, error: ",
         unwritable.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the collected lines and states, so ExpectFailureLines and the busy/idle
        // check see only that case.
        log_.clear();
        states_.clear();
        ASSERT_TRUE(
            settings_->SetOutputDir(c.unwritable_output ? unwritable.path() : out_.string()));
        const TMergeResult result = Run(Source(c.audio));
        EXPECT_EQ(result.Outcome, TMergeOutcome::Failed);
        const std::string line = ExpectFailureLines(c.line);
        // The search starts after the prefix; an empty reason matches there, so the next check
        // makes sure some text follows the prefix.
        EXPECT_NE(line.find(c.reason, std::string(c.line).size()), std::string::npos) << line;
        EXPECT_GT(line.size(), std::string(c.line).size()) << "no reason given";
        EXPECT_EQ(result.ErrorText.empty(), false);
        EXPECT_EQ(states_, (std::vector<std::string>{"busy", "idle"}));
        // out_ stays empty in the unwritable cases too, since no file is written anywhere else.
        EXPECT_TRUE(FolderEntries(out_).empty());
        EXPECT_EQ(encoder_.TaskCount(), 0);
    }
}

// A video that is not media ends the merge before it starts: no log line and no busy state, only
// ErrorText.
TEST_F(MergeJobTest, AVideoThatIsNotMediaEndsSilently) {
    TMergeSource source = Source({media_->Short()});
    source.VideoFile = media_->Text();
    const TMergeResult result = Run(source);
    EXPECT_EQ(result.Outcome, TMergeOutcome::NotStarted);
    EXPECT_FALSE(result.ErrorText.empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(states_.empty());
    EXPECT_TRUE(FolderEntries(out_).empty());
}

TEST_F(MergeJobTest, AUsersOwnTempaudioFileIsNeverDeleted) {
    const fs::path own = out_ / "tempaudio-mine.mp3";
    fs::copy_file(media_->Short(), own);
    // The user's own file is the only song, so no join runs and the file must be kept though its
    // name starts with "tempaudio-".
    const TMergeResult result = Run(Source({own.string()}));
    ASSERT_EQ(result.Outcome, TMergeOutcome::Finished) << result.ErrorText;
    EXPECT_TRUE(fs::exists(own));
}

}  // namespace
}  // namespace tavrin::testing
