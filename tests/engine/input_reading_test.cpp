// Reading and joined inputs: the time-stamp arithmetic, the active stream
// range, the new-stream warning, and joins that continue the output's time
// line from one input to the next.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/media_fixtures.h"
#include "media/engine/custom_ffmpeg.h"
#include "media/engine/input_reading.h"
#include "task_builder.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Each case gives a start time, a decoding and a presentation stamp and a stamp width in bits.
// CorrectTimestampWrap changes both stamps in place and returns whether it moved either. In the
// first row, start is 0 and dts = range - 90000 lies more than half the range past start, so range
// is taken off both stamps, leaving -90000 and -86400.
TEST(InputReadingTest, WrapCorrection) {
    // The span of a 33-bit stamp, 8589934592.
    const std::int64_t range = std::int64_t{1} << 33;
    struct Case {
        std::int64_t start, dts, pts;
        int bits;
        bool moved;
        std::int64_t new_dts, new_pts;
    };
    // kNoTimestamp stays as it is while pts is still moved. A start of range / 2 puts range - 10
    // within half the range, so nothing moves. At a width of 64 bits, nothing wraps.
    const Case cases[] = {
        {0, range - 90000, range - 86400, 33, true, -90000, -86400},  // both wrapped back
        {0, 1000, 4000, 33, false, 1000, 4000},                       // nothing to do
        {0, kNoTimestamp, range - 10, 33, true, kNoTimestamp, -10},   // pts alone
        {range / 2, range - 10, range - 10, 33, false, range - 10, range - 10},  // within half
        {0, range - 10, range - 10, 64, false, range - 10, range - 10},          // no wrap at 64
    };
    for (const Case& c : cases) {
        // Copies are needed because the call rewrites the stamps through references; the streamed
        // c.dts names the failing row.
        std::int64_t dts = c.dts;
        std::int64_t pts = c.pts;
        EXPECT_EQ(CorrectTimestampWrap(c.start, c.bits, dts, pts), c.moved) << c.dts;
        EXPECT_EQ(dts, c.new_dts);
        EXPECT_EQ(pts, c.new_pts);
    }
}

// A factor of 1.0 returns the stamp exactly. INT64_MAX - 5 is not representable as a double, so a
// pass through floating point would change it. kNoTimestamp passes through unscaled.
TEST(InputReadingTest, ScaleKeepsUnscaledStampsExact) {
    EXPECT_EQ(ScaleTimestamp(INT64_MAX - 5, 1.0), INT64_MAX - 5);
    EXPECT_EQ(ScaleTimestamp(10, 0.3), 3);
    EXPECT_EQ(ScaleTimestamp(7, 2.0), 14);
    EXPECT_EQ(ScaleTimestamp(kNoTimestamp, 2.0), kNoTimestamp);
}

TEST(InputReadingTest, DiscontinuityAndInvalidStampTests) {
    // The stamps below are microseconds, so the threshold is 10000000 units.
    const double threshold = 10;  // seconds
    // One unit past the threshold either way is a discontinuity, unless the third argument is
    // true. 9000000 stays inside.
    EXPECT_TRUE(IsTimestampDiscontinuity(-10000001, threshold, false, 0, 0));
    EXPECT_TRUE(IsTimestampDiscontinuity(10000001, threshold, false, 0, 0));
    EXPECT_FALSE(IsTimestampDiscontinuity(10000001, threshold, true, 0, 0));
    EXPECT_FALSE(IsTimestampDiscontinuity(9000000, threshold, false, 0, 0));
    // A decoding time one unit before the stream's presentation time.
    EXPECT_TRUE(IsTimestampDiscontinuity(0, threshold, false, 999, 1001));
    // With a zero delta, a gap of two units between the last two arguments counts and a gap of one
    // does not.
    EXPECT_FALSE(IsTimestampDiscontinuity(0, threshold, false, 1000, 1001));

    // The same bound decides invalid stamps and is exclusive: exactly -10000000 is still valid.
    EXPECT_TRUE(IsTimestampInvalid(-10000001, threshold, false));
    EXPECT_TRUE(IsTimestampInvalid(10000001, threshold, false));
    EXPECT_FALSE(IsTimestampInvalid(10000001, threshold, true));
    EXPECT_FALSE(IsTimestampInvalid(-10000000, threshold, false));
}

// Each InputEndFacts gives, in order, a read error, a second error, two flags, the time reached
// and the input's length, both in microseconds. A real failure in the second error wins over an
// end of file in the first. A false first flag makes bad data a failure. A true second flag turns
// any end into Normal. A length of 0 is treated as unknown and never counts as early.
TEST(InputReadingTest, AnInputEndsNormallyEarlyOrWithAFailure) {
    const int eof = AVERROR_EOF;
    const int eio = AVERROR(EIO);
    const int reset = AVERROR(ECONNRESET);
    const int invalid = AVERROR_INVALIDDATA;
    // One second in microseconds.
    const std::int64_t s = 1000000;
    const struct {
        const char* name;
        InputEndFacts facts;
        InputEnd end;
        int error;
    } cases[] = {
        {"whole file", {eof, eof, true, false, 3 * s, 3 * s}, InputEnd::Normal, eof},
        {"length unknown", {eof, eof, true, false, 1 * s, 0}, InputEnd::Normal, eof},
        {"within the slack", {eof, eof, true, false, 3 * s - 400000, 3 * s}, InputEnd::Normal, eof},
        {"cut in half", {eof, eof, true, false, 1500000, 3 * s}, InputEnd::EndedEarly, eof},
        {"slack grows with the length",
         {eof, eof, true, false, 3590 * s, 3600 * s},
         InputEnd::Normal,
         eof},
        {"demuxer stops on a partial packet at the end of the bytes",
         {invalid, eof, true, false, 2 * s, 3 * s},
         InputEnd::EndedEarly,
         invalid},
        {"device error", {eio, eio, true, false, 1 * s, 3 * s}, InputEnd::Failed, eio},
        {"device error behind an end of file",
         {eof, eio, true, false, 1 * s, 3 * s},
         InputEnd::Failed,
         eio},
        {"connection reset", {reset, reset, true, false, 1 * s, 0}, InputEnd::Failed, reset},
        {"a whole file whose last bytes are no packet",
         {invalid, eof, true, false, 3 * s - 100000, 3 * s},
         InputEnd::Normal,
         invalid},
        {"bad data in the middle",
         {invalid, 0, false, false, 1 * s, 3 * s},
         InputEnd::Failed,
         invalid},
        {"a stop broke the read off",
         {AVERROR_EXIT, AVERROR_EXIT, true, true, 1 * s, 3 * s},
         InputEnd::Normal,
         AVERROR_EXIT},
        {"cut-off file while stopping",
         {eof, eof, true, true, 1 * s, 3 * s},
         InputEnd::Normal,
         eof},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyInputEnd(c.facts), c.end);
        EXPECT_EQ(InputReadError(c.facts), c.error);
    }
    // ReadTimeText truncates microseconds to hundredths. 1505000 gives 1.50, 3723990000 is 1 h 2
    // min 3.99 s, and negative times are shown as zero.
    EXPECT_EQ(ReadTimeText(0), "00:00:00.00");
    EXPECT_EQ(ReadTimeText(1505000), "00:00:01.50");
    EXPECT_EQ(ReadTimeText(3723990000), "01:02:03.99");
    EXPECT_EQ(ReadTimeText(-5), "00:00:00.00");
}

// Without a join, every output stream is active. A joined task activates JoinIndex *
// JoinStreamCount through that plus JoinStreamCount - 1: here 1 * 2 = 2 through 3, inclusive.
TEST(InputReadingTest, ActiveStreamRange) {
    TCustomFFmpegOpt task;
    for (int i = 0; i < 6; ++i) {
        task.output_streams.push_back(std::make_unique<OutputStream>());
    }
    set_active_streams(task);
    EXPECT_EQ(task.FirstActiveStream, 0);
    EXPECT_EQ(task.LastActiveStream, 5);
    task.Joined = true;
    task.JoinStreamCount = 2;
    task.JoinIndex = 1;
    set_active_streams(task);
    EXPECT_EQ(task.FirstActiveStream, 2);
    EXPECT_EQ(task.LastActiveStream, 3);
    EXPECT_TRUE(IsActiveStream(task, 3));
    EXPECT_FALSE(IsActiveStream(task, 4));
}

// streams_warned acts as a high-water mark. Index 2 raises it from 2 to 3, a repeat of 2 leaves
// it, 3 raises it to 4, and a later 2 warns no more.
TEST(InputReadingTest, NewStreamWarnedOncePerIndex) {
    LoadEncoderLibraries();
    TCustomFFmpegOpt task;
    auto file = std::make_unique<InputFile>();
    file->ctx.reset(ff.avformat_alloc_context());
    for (int i = 0; i < 4; ++i) {
        // Four streams make indexes 2 and 3 valid in the context, though the file counts only two.
        ff.avformat_new_stream(file->ctx.get(), nullptr);
    }
    file->stream_count = 2;
    file->streams_warned = 2;
    task.input_files.push_back(std::move(file));
    PacketPtr packet(ff.av_packet_alloc());
    const int indexes[] = {2, 2, 3, 2};
    const int warned_after[] = {3, 3, 4, 4};
    for (int i = 0; i < 4; ++i) {
        packet->stream_index = indexes[i];
        warn_new_stream(task, 0, *packet);
        EXPECT_EQ(task.input_files[0]->streams_warned, warned_after[i]);
    }
}

// Presentation times in seconds of the audio packets of `file`.
std::vector<double> PacketTimes(const fs::path& file) {
    // csv=p=0 prints one bare pts_time per line; empty lines and N/A, a packet without a stamp,
    // are skipped.
    const std::string text =
        RunFfprobe("-v error -select_streams a -show_entries packet=pts_time -of csv=p=0 " +
                   ShellQuote(file.string()));
    std::vector<double> times;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line != "N/A") {
            times.push_back(std::stod(line));
        }
    }
    return times;
}

class JoinTest : public ::testing::Test {
protected:
    // The encoder libraries must be loaded before any task is built.
    void SetUp() override { LoadEncoderLibraries(); }

    // Runs a joined task of `inputs` into `output`; true when it finished.
    bool RunJoin(const std::vector<fs::path>& inputs, const std::string& options,
                 const fs::path& output) {
        std::vector<TaskInput> list;
        for (const fs::path& input : inputs) {
            list.push_back({input.string(), ""});
        }
        TCustomFFmpeg task;
        // Every joined task in these tests passes the trailing true. A build failure reports
        // LastError and stops before Start.
        if (!BuildEngineTask(task, list, options, output.string(), true)) {
            ADD_FAILURE() << task.LastError;
            return false;
        }
        task.Start();
        // An error is only recorded as a non-fatal failure; the result still comes from Finished.
        EXPECT_FALSE(task.HasError()) << task.ErrorMessage();
        return task.Finished();
    }

    // Each test gets its own temporary directory and a verbose log capture.
    TempDir dir_;
    LogCapture log_{llVerbose};
};

TEST_F(JoinTest, InputsFollowOneAnotherOnOneTimeLine) {
    const fs::path a = MakeTone(dir_, "a.mp3", 1.0, 300);
    const fs::path b = MakeTone(dir_, "b.mp3", 1.5, 500);
    const fs::path c = MakeTone(dir_, "c.mp3", 2.0, 700);
    const fs::path output = dir_ / "joined.mka";
    // The inputs last 1.0, 1.5 and 2.0 s, 4.5 s in all.
    ASSERT_TRUE(RunJoin({a, b, c}, "-c:a mp2 -ac 2 -ab 128000 -ar 44100", output));

    const std::vector<double> times = PacketTimes(output);
    ASSERT_GT(times.size(), 100u);
    // One mp2 frame, 1152 samples at 44100 Hz, about 0.0261 s.
    const double frame = 1152.0 / 44100.0;
    double largest_step = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        ASSERT_GT(times[i], times[i - 1]) << "packet " << i;
        largest_step = std::max(largest_step, times[i] - times[i - 1]);
    }
    // Each input starts where the output had reached: no hole between them.
    EXPECT_LT(largest_step, 2.5 * frame);
    // The last packet's start plus one frame is the output's end, near the 4.5 s sum.
    EXPECT_NEAR(times.back() + frame, 4.5, 0.15);
}

TEST_F(JoinTest, RecordingTimeCutsTheJoinedOutput) {
    const fs::path a = MakeTone(dir_, "a.mp3", 2.0, 300);
    const fs::path b = MakeTone(dir_, "b.mp3", 2.0, 500);
    const fs::path c = MakeTone(dir_, "c.mp3", 2.0, 700);
    const fs::path output = dir_ / "cut.mp3";
    // Three 2 s inputs make 6 s; -t 5 must cut the joined output at 5 s.
    ASSERT_TRUE(RunJoin({a, b, c}, "-t 5 -c:a libmp3lame -ac 2 -ab 128000 -ar 44100", output));
    const std::string duration = RunFfprobe("-v error -show_entries format=duration -of csv=p=0 " +
                                            ShellQuote(output.string()));
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), 5.0, 0.1);
    const std::vector<double> times = PacketTimes(output);
    for (std::size_t i = 1; i < times.size(); ++i) {
        ASSERT_GT(times[i], times[i - 1]) << "packet " << i;
    }
    // No silence is slipped in between the inputs: the decoded length is
    // 5 s within one encoder frame.
    const fs::path raw = dir_ / "cut.raw";
    ASSERT_TRUE(RunFfmpeg("-v error -y -i " + ShellQuote(output.string()) + " -f s16le -ac 1 " +
                          ShellQuote(raw.string())));
    // s16le mono has two bytes per sample. The expected 5 * 44100 = 220500 samples are allowed one
    // frame of 1152 either way.
    const std::int64_t samples = static_cast<std::int64_t>(fs::file_size(raw) / 2);
    EXPECT_NEAR(static_cast<double>(samples), 5 * 44100.0, 1152.0);
}

}  // namespace
}  // namespace tavrin::testing
