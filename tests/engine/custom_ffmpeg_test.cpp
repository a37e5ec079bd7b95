// The task's life on the caller's thread: start refusals, a complete run,
// failures part way, the termination notice and the cleanup that removes
// outputs that received no byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/media_fixtures.h"
#include "media/engine/custom_ffmpeg.h"
#include "media/engine/pipeline.h"
#include "task_builder.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory holding a two-second clip with video and audio. It
// also gets a log capture at verbose level, so messages at every level up to verbose can be
// searched.
class CustomFFmpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadEncoderLibraries();
        clip_ = MakeVideoWithAudio(dir_, "clip.mp4", 2.0);
    }

    // Starts `task` and counts its termination notices.
    void StartCounting(TCustomFFmpeg& task) {
        // The callback has to be set before Start: Start without arguments runs the whole task on
        // this thread and sends its notice before returning.
        task.TerminateCallback = [this](TCustomFFmpeg&) { ++notices_; };
        task.Start();
    }

    TempDir dir_;
    fs::path clip_;
    LogCapture log_{llVerbose};
    int notices_ = 0;
};

TEST_F(CustomFFmpegTest, StartWithoutOutputEndsAtOnce) {
    TCustomFFmpeg task;
    StartCounting(task);
    // The refusal still counts as termination: the task is terminated but not finished, the error
    // text is logged at quiet level, and one notice is sent.
    EXPECT_TRUE(task.HasError());
    // Outputs are checked before inputs: this task has neither.
    EXPECT_EQ(task.ErrorMessage(), "At least one output file must be specified");
    EXPECT_FALSE(task.Finished());
    EXPECT_TRUE(task.Terminated());
    EXPECT_FALSE(task.Running());
    EXPECT_EQ(notices_, 1);
    EXPECT_TRUE(log_.Has(llQuiet, "At least one output file must be specified"));

    // A terminated task is never started again.
    task.Start();
    // The second Start sent no second notice, so it did nothing.
    EXPECT_EQ(notices_, 1);
}

TEST_F(CustomFFmpegTest, RunsToTheEnd) {
    const fs::path output = dir_ / "out.mkv";
    TCustomFFmpeg task;
    ASSERT_TRUE(
        BuildEngineTask(task, {{clip_.string(), ""}}, "-c:v mpeg4 -c:a mp2", output.string()))
        << task.LastError;
    StartCounting(task);
    EXPECT_FALSE(task.HasError()) << task.ErrorMessage();
    // A successful run is both finished and terminated, and sends exactly one notice.
    EXPECT_TRUE(task.Finished());
    EXPECT_TRUE(task.Terminated());
    EXPECT_EQ(notices_, 1);
    ASSERT_TRUE(fs::exists(output));
    EXPECT_NEAR(ProbeDuration(output), 2.0, 0.1);
    // Everything was released.
    EXPECT_TRUE(task.output_streams.empty());
    EXPECT_TRUE(task.input_files.empty());
    EXPECT_TRUE(task.filtergraphs.empty());
    // The opened-codec lists are read while holding the codec list lock, which is the lock that
    // guards them.
    const std::lock_guard<std::mutex> guard(CodecListLock());
    EXPECT_TRUE(task.OpenedEncoders.empty());
    EXPECT_TRUE(task.OpenedDecoders.empty());
}

TEST_F(CustomFFmpegTest, FailingEncoderLeavesNoEmptyFile) {
    const fs::path output = dir_ / "out.3gp";
    TCustomFFmpeg task;
    // The h263 encoder accepts only its standard picture sizes, so 170x130 makes opening the
    // encoder fail inside transcode_init. This happens before any byte is written.
    ASSERT_TRUE(
        BuildEngineTask(task, {{clip_.string(), ""}}, "-an -c:v h263 -s 170x130", output.string()))
        << task.LastError;
    ASSERT_TRUE(fs::exists(output));  // opened by the output layer, still empty
    StartCounting(task);
    EXPECT_TRUE(task.HasError());
    EXPECT_FALSE(task.Finished());
    EXPECT_EQ(task.ErrorMessage(),
              "transcode_init() error: Invalid argument. Please check error log "
              "message(reported by REVaduzi) to find out more detail information.");
    EXPECT_TRUE(log_.Has(llError, "Error while opening encoder for output stream #0:0 (Video)"));
    EXPECT_EQ(notices_, 1);
    // The output layer had opened this file but it was still empty, so cleanup removed it.
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CustomFFmpegTest, FailureInSetupKeepsItsText) {
    const fs::path output = dir_ / "copy.mkv";
    TCustomFFmpeg task;
    // Copying the audio means its frames are never decoded, so -vol cannot be applied. The setup
    // error keeps this specific text rather than a transcode_init message.
    ASSERT_TRUE(
        BuildEngineTask(task, {{clip_.string(), ""}}, "-vn -c:a copy -vol 300", output.string()))
        << task.LastError;
    task.Start();
    EXPECT_TRUE(task.HasError());
    EXPECT_EQ(task.ErrorMessage(),
              "-acodec copy and -vol are incompatible (frames are not decoded)");
    // The output refused during setup is gone as well.
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CustomFFmpegTest, FrameLimitEndsTheOutput) {
    const fs::path output = dir_ / "ten.mkv";
    TCustomFFmpeg task;
    // The frame limit finishes the only output stream after ten pictures. The run then ends
    // because no output stream is left.
    ASSERT_TRUE(BuildEngineTask(task, {{clip_.string(), ""}}, "-an -c:v mpeg4 -frames:v 10",
                                output.string()))
        << task.LastError;
    task.Start();
    EXPECT_TRUE(task.Finished()) << task.ErrorMessage();
    const std::string frames = RunFfprobe(
        "-v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        ShellQuote(output.string()));
    EXPECT_EQ(std::stoi(frames), 10);
    EXPECT_TRUE(log_.Has(llVerbose, "No more output streams to write to, finishing."));
}

TEST_F(CustomFFmpegTest, PickingSkipsUnavailableAndFinishedStreams) {
    const fs::path output = dir_ / "picked.mkv";
    TCustomFFmpeg task;
    ASSERT_TRUE(BuildEngineTask(task, {{clip_.string(), ""}}, "-c copy", output.string()))
        << task.LastError;
    // set_active_streams has to run before picking. With -c copy the clip gives two output
    // streams: index 0 and index 1.
    set_active_streams(task);
    // Before anything was written both streams qualify; the first wins.
    EXPECT_EQ(task.pick_output_stream(), task.output_streams[0].get());
    // A stream marked unavailable is skipped, and it makes the task report a waiting stream.
    task.output_streams[0]->unavailable = 1;
    EXPECT_EQ(task.pick_output_stream(), task.output_streams[1].get());
    EXPECT_TRUE(task.any_stream_waiting());
    task.output_streams[1]->finished = 1;
    // With one stream unavailable and the other finished, no stream qualifies.
    EXPECT_EQ(task.pick_output_stream(), nullptr);
    task.input_files[0]->try_again = 1;
    // clear_waiting resets the unavailable marks and the inputs' try_again flags, so stream 0
    // qualifies again.
    task.clear_waiting();
    EXPECT_FALSE(task.any_stream_waiting());
    EXPECT_EQ(task.input_files[0]->try_again, 0);
    EXPECT_EQ(task.pick_output_stream(), task.output_streams[0].get());
}

}  // namespace
}  // namespace tavrin::testing
