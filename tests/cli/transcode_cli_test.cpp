// tavrin-transcode end to end on generated files: the merge application's
// formats against the ffmpeg program, joins, time limits, filters, frame
// rates, two-pass encoding, size and frame limits, failures and bad input.
// Written files are checked with ffprobe and, where it fits, with our own
// decoder component.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core/merge_plan.h"
#include "core/merge_test_support.h"
#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"
#include "fixtures/small_disk.h"
#include "media/probe/decoder_component.h"
#include "media/runtime/loader.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// This is the path of the built tavrin-transcode; it is inserted into shell commands as it stands.
const std::string kProgram = ProgramPath("tavrin-transcode");

// Runs tavrin-transcode with the arguments (shell words); its exit status,
// and its standard error in `log` when given.
// kill_after_s: a run still going after that many seconds is killed (0: none).
int Transcode(const std::string& arguments, std::string* log = nullptr, int kill_after_s = 0) {
    std::string output;
    // The prefix is empty when kill_after_s is 0. Otherwise SIGKILL ends the run, which the
    // program cannot catch or ignore.
    const std::string guard =
        kill_after_s > 0 ? "timeout -s KILL " + std::to_string(kill_after_s) + " " : "";
    // -loglevel error comes before the caller's arguments, and `2>&1` merges stderr into the
    // captured text, so `log` holds both streams.
    const int status =
        RunCommand(guard + kProgram + " -loglevel error " + arguments + " 2>&1", &output);
    // In the sanitizer build a finding ends the program with status 1, which
    // a failing task also gives: look for the report itself.
    EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
    // "runtime error:" is how the undefined-behaviour sanitizer's reports begin.
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
    if (log != nullptr) {
        *log = output;
    }
    return status;  // -1 when the program did not exit normally
}

// Empty lines are dropped, so a trailing newline adds no entry and blank output gives an empty
// vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// std::stod reads a leading number and ignores what follows, so " -3.0 dB" gives -3. Text with no
// leading number, or one out of range, gives -1 (such as "N/A"), which callers treat as unknown.
double ToDouble(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// One stream as ffprobe lists it. `type` is its codec_type, such as "video" or "audio".
struct StreamFacts {
    std::string type;
    std::string codec;
    std::string frame_rate;  // r_frame_rate as "num/den"
};

// duration stays -1 when ffprobe prints no duration or one that is not a number.
struct FileFacts {
    std::string format;
    double duration = -1;
    std::vector<StreamFacts> streams;
};

// Two ffprobe calls are made: one for streams as comma-separated lines, one for the container's
// name and duration as key=value lines. The code reads a stream line's first field as codec, the
// second as type and the third as frame rate. Lines with fewer than three fields are skipped.
FileFacts Probe(const fs::path& file) {
    FileFacts facts;
    const std::string quoted = ShellQuote(file.string());
    for (const std::string& line :
         Lines(RunFfprobe("-v error -show_entries stream=codec_type,codec_name,r_frame_rate -of "
                          "csv=p=0 " +
                          quoted))) {
        std::vector<std::string> parts;
        std::stringstream in(line);
        std::string part;
        while (std::getline(in, part, ',')) {
            parts.push_back(part);
        }
        if (parts.size() >= 3) {
            facts.streams.push_back({parts[1], parts[0], parts[2]});
        }
    }
    for (const std::string& line : Lines(RunFfprobe(
             "-v error -show_entries format=format_name,duration -of default=nw=1 " + quoted))) {
        // A prefix test. substr(12) drops "format_name=" and substr(9) below drops "duration=".
        if (line.rfind("format_name=", 0) == 0) {
            facts.format = line.substr(12);
        } else if (line.rfind("duration=", 0) == 0) {
            facts.duration = ToDouble(line.substr(9));
        }
    }
    return facts;
}

// Time from the first packet's start to the last packet's end of the first
// stream of `type` ("a" or "v"), in seconds.
double StreamSpan(const fs::path& file, const std::string& type) {
    // `start` begins above any real time and `end` below zero, so the first packet read sets both.
    double start = 1e9;
    double end = -1;
    for (const std::string& line :
         Lines(RunFfprobe("-v error -select_streams " + type +
                          ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                          ShellQuote(file.string())))) {
        const std::size_t comma = line.find(',');
        if (line.rfind("N/A", 0) == 0) {
            continue;  // a packet without presentation time
        }
        const double pts = ToDouble(line.substr(0, comma));
        // A packet with no duration, or a negative one, ends at its own pts. For example, packets
        // at 0.0 and 3.976 s, the last lasting 0.024 s, give a span of 4.0 s.
        const double duration = comma == std::string::npos ? 0 : ToDouble(line.substr(comma + 1));
        start = std::min(start, pts);
        end = std::max(end, pts + std::max(duration, 0.0));
    }
    // This gives -1 when no packet with a time was listed.
    return end < 0 ? -1 : end - start;
}

// -count_frames makes ffprobe decode the whole stream and report nb_read_frames. Output with no
// leading number becomes -1.
int CountFrames(const fs::path& file, const std::string& type) {
    const std::string text = RunFfprobe("-v error -count_frames -select_streams " + type +
                                        ":0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                                        ShellQuote(file.string()));
    return static_cast<int>(ToDouble(text));
}

// The colour of the picture shown at `seconds`, scaled to one RGB pixel.
std::optional<std::array<int, 3>> PixelAt(const fs::path& file, double seconds) {
    // ffmpeg seeks to `seconds`, takes one frame, scales it to 1×1 and writes it to stdout as
    // three rgb24 bytes. Fewer bytes, for example when ffmpeg failed, give nullopt.
    std::string bytes;
    RunCommand("ffmpeg -v error -ss " + std::to_string(seconds) + " -i " +
                   ShellQuote(file.string()) +
                   " -frames:v 1 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -",
               &bytes);
    if (bytes.size() < 3) {
        return std::nullopt;
    }
    // Going through unsigned char keeps bytes above 127 positive instead of sign-extending them.
    return std::array<int, 3>{static_cast<unsigned char>(bytes[0]),
                              static_cast<unsigned char>(bytes[1]),
                              static_cast<unsigned char>(bytes[2])};
}

double FrameRateValue(const std::string& rate) {
    const std::size_t slash = rate.find('/');
    if (slash == std::string::npos) {
        return ToDouble(rate);
    }
    const double den = ToDouble(rate.substr(slash + 1));
    return den > 0 ? ToDouble(rate.substr(0, slash)) / den : -1;
}

// Generated once for the whole suite.
class TranscodeCliTest : public ::testing::Test {
protected:
    // This makes a 5 s 320×240 25 fps MPEG-4 video with an AAC tone, and a separate 4 s 1000 Hz
    // MP3. gtest runs this per suite, including the derived FinalFormatTest and OptionTest suites,
    // so each suite makes its own folder and inputs. The RunFfmpeg result is not checked here.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        video_ = dir_->path() / "video.mp4";
        RunFfmpeg(
            "-f lavfi -i testsrc=size=320x240:rate=25:duration=5 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=5 -c:v mpeg4 -q:v 4 -c:a aac -b:a 64k "
            "-shortest " +
            ShellQuote(video_.string()));
        audio_ = MakeTone(*dir_, "audio.mp3", 4.0, 1000);
    }
    // The shared folder is released after the suite's last test.
    static void TearDownTestSuite() { dir_.reset(); }

    // Every output of the suite lands in one folder, so output names must differ between tests.
    static fs::path Out(const std::string& name) { return dir_->path() / name; }
    static std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

    // These statics are shared by all tests of a suite and set only in SetUpTestSuite.
    static std::unique_ptr<TempDir> dir_;
    static fs::path video_;
    static fs::path audio_;
};

std::unique_ptr<TempDir> TranscodeCliTest::dir_;
fs::path TranscodeCliTest::video_;
fs::path TranscodeCliTest::audio_;

// --- The merge application's formats ------------------------------------------

class FinalFormatTest : public TranscodeCliTest, public ::testing::WithParamInterface<int> {};

// For merge-application format index GetParam() (0 to 15), output options are built for frame size
// 0 without video quality. The same options then run through tavrin-transcode and through the
// ffmpeg program on the same two inputs. Both results must have the same container and the same
// stream types and codecs in the same order. The audio must span the tone's 4 s and the video 5 s,
// and the durations must agree within one frame.
TEST_P(FinalFormatTest, MatchesTheFfmpegProgram) {
    // `ff` calls into the encoder libraries, so they are loaded here unless they already are.
    ASSERT_TRUE(FFLoader().LibrarySetLoaded(EncoderLibs) || FFLoader().LoadLibs(EncoderLibs))
        << FFLoader().LastErrorText();
    // BuildFinalOutputOptions asks this whether an encoder name exists.
    const EncoderTest has_encoder = [](std::string_view name) {
        return ff.avcodec_find_encoder_by_name(std::string(name).c_str()) != nullptr;
    };
    TOutputChoices choices;
    choices.FormatIndex = GetParam();
    choices.FrameSizeIndex = 0;
    choices.UseVideoQuality = false;
    const std::optional<std::string> options = BuildFinalOutputOptions(choices, 0, has_encoder);
    const std::optional<std::string> suffix = FinalOutputSuffix(GetParam());
    ASSERT_TRUE(options && suffix);
    SCOPED_TRACE(*options);

    // The index and the format's suffix are in each name, so the 16 cases write different files.
    const fs::path ours = Out("ours-" + std::to_string(GetParam()) + *suffix);
    const fs::path theirs = Out("theirs-" + std::to_string(GetParam()) + *suffix);
    // Word by word, as the option parser splits them, each quoted for the
    // shell: a filter such as scale=trunc(iw/2)*2 holds parentheses.
    std::string words;
    std::istringstream split(*options);
    for (std::string word; split >> word;) {
        words += " " + ShellQuote(word);
    }
    std::string log;
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -i " + Q(audio_) + words + " " + Q(ours), &log), 0)
        << log;
    ASSERT_TRUE(RunFfmpeg("-i " + Q(video_) + " -i " + Q(audio_) + words + " " + Q(theirs)));

    const FileFacts our_facts = Probe(ours);
    const FileFacts their_facts = Probe(theirs);
    EXPECT_EQ(our_facts.format, their_facts.format);
    ASSERT_EQ(our_facts.streams.size(), 2u);
    ASSERT_EQ(their_facts.streams.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(our_facts.streams[i].type, their_facts.streams[i].type);
        EXPECT_EQ(our_facts.streams[i].codec, their_facts.streams[i].codec);
    }
    // The audio is the 4 s tone of input 1, not the 5 s track of input 0.
    EXPECT_NEAR(StreamSpan(ours, "a"), 4.0, 0.25);
    EXPECT_NEAR(StreamSpan(ours, "v"), 5.0, 0.25);

    // The video stream's position is taken from our file; it is used to read the reference's frame
    // rate.
    const std::size_t video = our_facts.streams[0].type == "video" ? 0 : 1;
    const double rate = FrameRateValue(their_facts.streams[video].frame_rate);
    // The tolerance is one frame at the reference's rate. At 25 fps that is 1/25 = 0.04 s, which
    // is also used when the rate is unknown.
    const double frame = rate > 0 ? 1.0 / rate : 0.04;
    // When the container states no duration, the longer of the two stream spans stands in for it.
    const double our_duration = our_facts.duration > 0
                                    ? our_facts.duration
                                    : std::max(StreamSpan(ours, "v"), StreamSpan(ours, "a"));
    const double their_duration = their_facts.duration > 0
                                      ? their_facts.duration
                                      : std::max(StreamSpan(theirs, "v"), StreamSpan(theirs, "a"));
    // The 1e-6 lets a difference of exactly one frame pass despite rounding.
    EXPECT_NEAR(our_duration, their_duration, frame + 1e-6);
}

// Range(0, 16) yields 0 to 15, one test per format index.
INSTANTIATE_TEST_SUITE_P(AllFormats, FinalFormatTest, ::testing::Range(0, 16));

// --- Joins ---------------------------------------------------------------------

TEST_F(TranscodeCliTest, JoinOfThreeMp3FilesIsCutToEightSeconds) {
    // Three 3.5 s tones at 440, 660 and 880 Hz join into 10.5 s, which -t 8 cuts to 8 s.
    std::vector<fs::path> parts;
    for (int i = 0; i < 3; ++i) {
        parts.push_back(MakeTone(*dir_, "part" + std::to_string(i) + ".mp3", 3.5, 440 + 220 * i));
    }
    const fs::path output = Out("joined.mp3");
    std::string log;
    // -join before the inputs plays them one after another as a single input, and the options
    // after them apply to the output.
    ASSERT_EQ(Transcode("-join -i " + Q(parts[0]) + " -i " + Q(parts[1]) + " -i " + Q(parts[2]) +
                            "  -t 8 -c:a libmp3lame -ac 2 -ab 128000 -ar 44100 " + Q(output),
                        &log),
              0)
        << log;

    const FileFacts facts = Probe(output);
    ASSERT_EQ(facts.streams.size(), 1u);
    EXPECT_EQ(facts.streams[0].codec, "mp3");
    // `previous` starts far below any pts, so the first packet always passes; after that, no
    // packet may go back in time across the joins.
    double previous = -1e9;
    int packets = 0;
    for (const std::string& line :
         Lines(RunFfprobe("-v error -show_entries packet=pts -of csv=p=0 " + Q(output)))) {
        const double pts = ToDouble(line);
        EXPECT_GE(pts, previous) << "packet " << packets;
        previous = pts;
        ++packets;
    }
    EXPECT_GT(packets, 0);

    // Our decoder component counts the decoded samples.
    TVEVarazez decoder;
    ASSERT_TRUE(decoder.LoadLibraries()) << decoder.LastErrorText();
    ASSERT_TRUE(decoder.LoadFile(output.string())) << decoder.LastErrorText();
    ASSERT_TRUE(decoder.OpenAudioStream()) << decoder.LastErrorText();
    std::vector<std::uint8_t> pcm;
    // DecodeNextAudio is called until it returns 0 or less, and each call appends to `pcm`.
    while (decoder.DecodeNextAudio(pcm) > 0) {
    }
    ASSERT_GT(decoder.BytesPerSample(), 0);
    // Bytes divided by bytes per sample and by channels gives samples per channel. The target is 8
    // × 44100 = 352800, and 1152 is one MP3 frame.
    const double samples =
        static_cast<double>(pcm.size()) / (decoder.BytesPerSample() * decoder.OutputChannels());
    // The cut falls on a whole encoder frame, counting the samples a join
    // carries between inputs.
    EXPECT_NEAR(samples, 8.0 * 44100, 1152);
}

// -t 1 belongs to the first input and -ss 0.5 -to 2 to the second. That gives 1 + 1.5 = 2.5 s, or
// 110250 samples, with up to one 1152-sample packet of slack per input.
TEST_F(TranscodeCliTest, JoinEndsEachInputAtItsOwnTimeLimit) {
    const fs::path first = MakeTone(*dir_, "first.mp3", 3.0, 440);
    const fs::path second = MakeTone(*dir_, "second.mp3", 3.0, 880);
    const fs::path output = Out("joined-limits.mp3");
    std::string log;
    ASSERT_EQ(Transcode("-join -t 1 -i " + Q(first) + " -ss 0.5 -to 2 -i " + Q(second) +
                            " -c:a libmp3lame -ac 2 -ab 128000 -ar 44100 " + Q(output),
                        &log),
              0)
        << log;
    double samples = 0;
    // nb_samples is summed over every decoded frame of the output.
    for (const std::string& line :
         Lines(RunFfprobe("-v error -show_entries frame=nb_samples -of csv=p=0 " + Q(output)))) {
        samples += ToDouble(line);
    }
    // 1 s of the first input, then 1.5 s of the second; each input is cut on
    // a whole packet of its own (1152 samples).
    EXPECT_NEAR(samples, 2.5 * 44100, 2 * 1152);
}

// A 12 s tone cut by -t 8 must decode to 352800 samples, within one MP3 frame.
TEST_F(TranscodeCliTest, TimeLimitCutsAudioWithinOneFrame) {
    const fs::path input = MakeTone(*dir_, "long.mp3", 12.0, 500);
    const fs::path output = Out("cut8.mp3");
    ASSERT_EQ(Transcode("-i " + Q(input) + " -t 8 -c:a libmp3lame -ac 2 -ab 128000 -ar 44100 " +
                        Q(output)),
              0);
    double samples = 0;
    for (const std::string& line :
         Lines(RunFfprobe("-v error -show_entries frame=nb_samples -of csv=p=0 " + Q(output)))) {
        samples += ToDouble(line);
    }
    EXPECT_NEAR(samples, 8.0 * 44100, 1152);
}

// A 2 s red clip and a 2 s blue clip, each with a tone, are joined. The result must last about 4
// s, be red at 1 s and blue at 3 s, the middle of each part.
TEST_F(TranscodeCliTest, JoinOfTwoVideosKeepsBothPartsInOrder) {
    const fs::path red = Out("red.mkv");
    const fs::path blue = Out("blue.mkv");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i color=c=red:size=160x120:rate=25:duration=2 -f lavfi -i "
                  "sine=frequency=300:duration=2 -c:v mpeg4 -c:a aac -shortest " +
                  Q(red)));
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i color=c=blue:size=160x120:rate=25:duration=2 -f lavfi -i "
                  "sine=frequency=600:duration=2 -c:v mpeg4 -c:a aac -shortest " +
                  Q(blue)));
    const fs::path output = Out("red-blue.mkv");
    std::string log;
    ASSERT_EQ(
        Transcode("-join -i " + Q(red) + " -i " + Q(blue) + " -c:v mpeg4 -c:a aac " + Q(output),
                  &log),
        0)
        << log;
    EXPECT_NEAR(Probe(output).duration, 4.0, 0.15);
    const auto first = PixelAt(output, 1.0);
    const auto second = PixelAt(output, 3.0);
    ASSERT_TRUE(first && second);
    EXPECT_GT((*first)[0], 200);  // red
    EXPECT_LT((*first)[2], 60);
    EXPECT_GT((*second)[2], 200);  // blue
    EXPECT_LT((*second)[0], 60);
}

// --- Options checked on the written file ------------------------------------------

struct OptionCase {
    const char* name;
    const char* input_options;
    const char* output_options;
    const char* output_suffix;
    double duration;  // expected format duration, seconds
    // This is the default tolerance, in seconds, when a case gives none.
    double tolerance = 0.12;
};

// One video frame at 25 fps plus one AAC frame, as audio is cut on whole packets.
constexpr double kOneFrameAndAudioPacket = 0.04 + 1024.0 / 44100;

class OptionTest : public TranscodeCliTest, public ::testing::WithParamInterface<OptionCase> {};

// Input options go before -i and output options after it; only the written file's format duration
// is checked.
TEST_P(OptionTest, WritesWhatTheOptionsAsk) {
    const OptionCase& c = GetParam();
    const fs::path output = Out(std::string("option-") + c.name + c.output_suffix);
    std::string log;
    ASSERT_EQ(Transcode(std::string(c.input_options) + " -i " + Q(video_) + " " + c.output_options +
                            " " + Q(output),
                        &log),
              0)
        << log;
    const FileFacts facts = Probe(output);
    EXPECT_NEAR(facts.duration, c.duration, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    TimeLimits, OptionTest,
    ::testing::Values(
        OptionCase{"input_ss", "-ss 1", "-c:v mpeg4 -c:a aac", ".mkv", 4.0},
        OptionCase{"output_ss_t", "", "-ss 1 -t 2 -c:v mpeg4 -c:a aac", ".mkv", 2.0},
        OptionCase{"output_to", "", "-ss 1 -to 3.5 -c:v mpeg4 -c:a aac", ".mkv", 2.5},
        OptionCase{"input_ss_output_t", "-ss 2", "-t 1.5 -c:v mpeg4 -c:a aac", ".mkv", 1.5},
        OptionCase{"input_t", "-t 3", "-c:v mpeg4 -c:a aac", ".mkv", 3.0, kOneFrameAndAudioPacket},
        OptionCase{"input_to", "-to 2", "-c:v mpeg4 -c:a aac", ".mkv", 2.0,
                   kOneFrameAndAudioPacket},
        OptionCase{"input_t_copy", "-t 3", "-c copy", ".mkv", 3.0, kOneFrameAndAudioPacket},
        OptionCase{"input_ss_to", "-ss 1 -to 3.5", "-c:v mpeg4 -c:a aac", ".mkv", 2.5,
                   kOneFrameAndAudioPacket},
        OptionCase{"output_t_copy", "", "-t 3 -c copy", ".mkv", 3.0},
        OptionCase{"copy", "", "-c copy", ".mp4", 5.0}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// The input seeks to the key frame at 0.96 s; what decodes before 1 s is not
// part of the output.
TEST_F(TranscodeCliTest, InputSeekStartsAtTheSeekPoint) {
    const fs::path output = Out("seek-point.mkv");
    ASSERT_EQ(
        Transcode("-ss 1 -to 3.5 -i " + Q(video_) + " -c:v mpeg4 -c:a pcm_s16le " + Q(output)), 0);
    // The count works out as (3.48 − 1.00)/0.04 + 1 = 63.
    EXPECT_EQ(CountFrames(output, "v"), 63);  // the frames starting at 1.00 .. 3.48 s
    double samples = 0;
    // PCM output makes each frame's nb_samples exact, so the sum is the audio length in samples.
    for (const std::string& line :
         Lines(RunFfprobe("-v error -select_streams a -show_entries frame=nb_samples -of csv=p=0 " +
                          Q(output)))) {
        samples += ToDouble(line);
    }
    // Cut to the sample at the start, on a whole AAC packet at the end.
    EXPECT_GE(samples, 2.5 * 44100);
    EXPECT_LE(samples, 2.5 * 44100 + 1024);
}

// Stream copy keeps the mpeg4 and aac codecs and exactly as many video frames as the input has.
TEST_F(TranscodeCliTest, StreamCopyKeepsCodecsAndPackets) {
    const fs::path output = Out("copy.mkv");
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -c copy " + Q(output)), 0);
    const FileFacts facts = Probe(output);
    ASSERT_EQ(facts.streams.size(), 2u);
    EXPECT_EQ(facts.streams[0].codec, "mpeg4");
    EXPECT_EQ(facts.streams[1].codec, "aac");
    EXPECT_EQ(CountFrames(output, "v"), CountFrames(video_, "v"));
}

// The video is scaled to 160×120 and the audio lowered to a quarter; width and height are read
// back together as "160,120".
TEST_F(TranscodeCliTest, VideoAndAudioFilters) {
    const fs::path scaled = Out("scaled.mkv");
    ASSERT_EQ(Transcode("-i " + Q(video_) +
                        " -vf scale=160:120 -af volume=0.25 -c:v mpeg4 "
                        "-c:a pcm_s16le " +
                        Q(scaled)),
              0);
    EXPECT_EQ(RunFfprobe("-v error -select_streams v:0 -show_entries stream=width,height -of "
                         "csv=p=0 " +
                         Q(scaled)),
              "160,120\n");
    // The volume filter lowers the level by 12 dB.
    const auto max_volume = [](const fs::path& file) {
        std::string text;
        RunCommand("ffmpeg -v info -i " + ShellQuote(file.string()) +
                       " -vn -af volumedetect -f null - 2>&1 | grep max_volume",
                   &text);
        // 11 is the length of "max_volume:". A missing line gives 0.
        const std::size_t colon = text.find("max_volume:");
        return colon == std::string::npos ? 0.0 : ToDouble(text.substr(colon + 11));
    };
    // 20·log10(0.25) ≈ −12.04 dB, checked within 0.5 dB.
    EXPECT_NEAR(max_volume(scaled), max_volume(video_) - 12.04, 0.5);
}

// A 40×40 red image is overlaid at (10,10), covering pixels 10 to 49. The 20×20 crop at (20,20)
// lies wholly inside it, so its one scaled pixel must be red.
TEST_F(TranscodeCliTest, ComplexFilterOverlay) {
    const fs::path logo = Out("logo.png");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i color=c=red:size=40x40 -frames:v 1 " + Q(logo)));
    const fs::path output = Out("overlay.mkv");
    std::string log;
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -i " + Q(logo) +
                            " -filter_complex \"[0:v][1:v]overlay=10:10[out]\" -map \"[out]\" "
                            "-c:v mpeg4 -q:v 2 " +
                            Q(output),
                        &log),
              0)
        << log;
    EXPECT_NEAR(Probe(output).duration, 5.0, 0.12);
    std::string bytes;
    RunCommand("ffmpeg -v error -ss 2 -i " + Q(output) +
                   " -frames:v 1 -vf crop=20:20:20:20,scale=1:1 -f rawvideo -pix_fmt rgb24 -",
               &bytes);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_GT(static_cast<unsigned char>(bytes[0]), 200);
    EXPECT_LT(static_cast<unsigned char>(bytes[1]), 60);
}

TEST_F(TranscodeCliTest, VideoSyncConstantAndVariable) {
    // Two seconds at 25 fps with a half-second hole after the first second.
    const fs::path holes = Out("holes.mkv");
    // setpts adds 0.5 s to every frame from the 26th on (N ≥ 25). The escaped commas keep the
    // filter parser from splitting the expression.
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                  "-vf \"setpts=PTS+if(gte(N\\,25)\\,0.5/TB\\,0)\" -vsync vfr -c:v mpeg4 " +
                  Q(holes)));
    const fs::path cfr = Out("cfr.mkv");
    const fs::path vfr = Out("vfr.mkv");
    ASSERT_EQ(Transcode("-i " + Q(holes) + " -vsync cfr -r 25 -c:v mpeg4 " + Q(cfr)), 0);
    ASSERT_EQ(Transcode("-i " + Q(holes) + " -vsync vfr -c:v mpeg4 " + Q(vfr)), 0);
    // Constant rate covers 2.5 s at 25 fps, 62.5 frames, so 62 ± 2. Variable rate keeps the
    // input's 50 frames.
    EXPECT_NEAR(CountFrames(cfr, "v"), 62, 2);  // the hole is filled with copies
    EXPECT_EQ(CountFrames(vfr, "v"), 50);
}

TEST_F(TranscodeCliTest, FrameRate15000Over1001) {
    const fs::path output = Out("ntsc15.mp4");
    // 15000/1001 is about 14.985 fps. The frame count is compared with ffmpeg's output for the
    // same command, not computed.
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -an -r 15000/1001 -c:v mpeg4 " + Q(output)), 0);
    EXPECT_EQ(RunFfprobe("-v error -select_streams v:0 -show_entries stream=r_frame_rate -of "
                         "csv=p=0 " +
                         Q(output)),
              "15000/1001\n");
    // As many frames as the ffmpeg program writes for the same command.
    const fs::path reference = Out("ntsc15-ffmpeg.mp4");
    ASSERT_TRUE(RunFfmpeg("-i " + Q(video_) + " -an -r 15000/1001 -c:v mpeg4 " + Q(reference)));
    EXPECT_EQ(CountFrames(output, "v"), CountFrames(reference, "v"));
}

// The JPEG encoders list limited-range YUV but refuse it at normal compliance:
// they must be handed a full-range format, also when -pix_fmt asks otherwise.
TEST_F(TranscodeCliTest, JpegEncodersGetAFullRangeFormat) {
    // Each case gives an output name and options. Every one must come out as yuvj420p with the 5
    // frames asked for.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mjpeg", "-c:v mjpeg"},
        {"mjpeg-yuv420p", "-c:v mjpeg -pix_fmt yuv420p"},
        {"ljpeg", "-c:v ljpeg"},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(options);
        const fs::path output = Out(name + ".avi");
        std::string log;
        ASSERT_EQ(
            Transcode("-i " + Q(video_) + " -an -frames:v 5 " + options + " " + Q(output), &log), 0)
            << log;
        EXPECT_EQ(RunFfprobe("-v error -select_streams v:0 -show_entries stream=pix_fmt -of "
                             "csv=p=0 " +
                             Q(output)),
                  "yuvj420p\n");
        EXPECT_EQ(CountFrames(output, "v"), 5);
    }
}

// Pass 1 must write its statistics next to `prefix`, with "-0.log" added. Pass 2 reads them, and
// all 5 s × 25 fps = 125 frames must come out as H.264.
TEST_F(TranscodeCliTest, TwoPassLibx264) {
    const std::string prefix = (dir_->path() / "x264stats").string();
    const fs::path first = Out("pass1.mkv");
    const fs::path second = Out("pass2.mkv");
    std::string log;
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -an -c:v libx264 -b:v 200k -pass 1 -passlogfile " +
                            ShellQuote(prefix) + " " + Q(first),
                        &log),
              0)
        << log;
    EXPECT_TRUE(fs::exists(prefix + "-0.log"));
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -an -c:v libx264 -b:v 200k -pass 2 -passlogfile " +
                            ShellQuote(prefix) + " " + Q(second),
                        &log),
              0)
        << log;
    const FileFacts facts = Probe(second);
    ASSERT_EQ(facts.streams.size(), 1u);
    EXPECT_EQ(facts.streams[0].codec, "h264");
    EXPECT_EQ(CountFrames(second, "v"), 125);
}

TEST_F(TranscodeCliTest, FrameAndSizeLimits) {
    const fs::path frames = Out("frames.mkv");
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -frames:v 10 -an -c:v mpeg4 " + Q(frames)), 0);
    EXPECT_EQ(CountFrames(frames, "v"), 10);

    // -fs 60000 limits the output to about 60000 bytes. The run stops writing early, so less than
    // 4 of the 5 s is kept.
    const fs::path sized = Out("sized.mkv");
    ASSERT_EQ(Transcode("-i " + Q(video_) + " -fs 60000 -c:v mpeg4 -q:v 2 -c:a aac " + Q(sized)),
              0);
    const auto size = fs::file_size(sized);
    EXPECT_LT(size, 60000u + 30000u);  // stops after the packet that crosses the limit
    EXPECT_LT(Probe(sized).duration, 4.0);
}

// --- Failures and bad input ---------------------------------------------------------

TEST_F(TranscodeCliTest, EncoderThatRejectsItsParametersFailsCleanly) {
    // Each case has options an encoder refuses, the file to write and the message expected in the
    // log.
    const struct {
        const char* name;
        const char* options;
        const char* output;
        const char* message;
    } cases[] = {
        {"video", "-an -c:v h263 -s 170x130", "rejected.3gp",
         "Error while opening encoder for output stream #0:0 (Video)"},
        // The AV1 encoder is then closed before its first picture, which it
        // waited for without end (deaf to SIGTERM, hence the kill).
        {"sound beside AV1", "-c:v libsvtav1 -c:a libopus -mapping_family 0 -ac 3", "rejected.mkv",
         "Error while opening encoder for output stream #0:1 (Audio)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = Out(c.output);
        std::string log;
        // The run is killed after 60 s. It must end with status 1, name the refused output stream
        // and leave no output file.
        EXPECT_EQ(Transcode("-i " + Q(video_) + " " + c.options + " " + Q(output), &log, 60), 1)
            << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(output));
    }
}

// No arguments, no output name, or an unknown log level is a usage error, 2. A missing input is a
// run failure, 1, and no output file may appear.
TEST_F(TranscodeCliTest, UsageErrors) {
    std::string log;
    EXPECT_EQ(Transcode("", &log), 2);
    EXPECT_EQ(Transcode("-i " + Q(video_), &log), 2);
    EXPECT_EQ(Transcode("-loglevel loud -i " + Q(video_) + " x.mkv", &log), 2);
    EXPECT_EQ(Transcode("-i " + Q(Out("missing.mp4")) + " " + Q(Out("never.mkv")), &log), 1);
    EXPECT_FALSE(fs::exists(Out("never.mkv")));
}

// Three damaged inputs are made from a 4 s MPEG-2/MP2 stream: the first half of its bytes; the
// whole file with a tenth overwritten from a third of the way in; and two streams of different
// sizes joined byte for byte. Each run must end with 0 or 1. Any output must be non-empty, and a
// success must last over 0.5 s.
TEST_F(TranscodeCliTest, BadInputNeverCrashesNorLeavesAnEmptyFile) {
    const fs::path source = Out("bad-source.ts");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "
                  "sine=duration=4 -c:v mpeg2video -c:a mp2 " +
                  Q(source)));
    const auto size = fs::file_size(source);
    std::string content;
    {
        std::ifstream in(source, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Cut at half its size.
    const fs::path truncated = Out("truncated.ts");
    std::ofstream(truncated, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(size / 2));
    // A stretch of garbage in the middle.
    const fs::path corrupt = Out("corrupt.ts");
    {
        std::string damaged = content;
        // The damaged bytes depend only on their position, so every run damages the file the same
        // way.
        for (std::size_t i = size / 3; i < size / 3 + size / 10; ++i) {
            damaged[i] = static_cast<char>((i * 7919) & 0xff);
        }
        std::ofstream(corrupt, std::ios::binary)
            .write(damaged.data(), static_cast<std::streamsize>(size));
    }
    // A stream whose resolution changes mid-way.
    const fs::path small = Out("small.ts");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg2video " +
                          Q(small)));
    const fs::path large = Out("large.ts");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video " +
                          Q(large)));
    const fs::path changing = Out("changing.ts");
    // Transport streams can be concatenated byte for byte; the status of cat is not checked.
    RunCommand("cat " + Q(small) + " " + Q(large) + " > " + Q(changing));

    for (const fs::path& input : {truncated, corrupt, changing}) {
        SCOPED_TRACE(input.filename().string());
        const fs::path output = Out("from-" + input.stem().string() + ".mkv");
        std::string log;
        const int status = Transcode("-i " + Q(input) + " -c:v mpeg4 " + Q(output), &log);
        // Finished, or failed with a message; never a crash.
        EXPECT_TRUE(status == 0 || status == 1) << log;
        if (fs::exists(output)) {
            EXPECT_GT(fs::file_size(output), 0u);
        }
        if (status == 0) {
            EXPECT_GT(Probe(output).duration, 0.5);
        }
    }
}

// --- Inputs that end early or cannot be read ------------------------------------

// The first `bytes` of `from`, as a download or a copy cut off would leave it.
void CutFile(const fs::path& from, const fs::path& to, std::uintmax_t bytes) {
    // `content` is sized to `bytes`, but gcount() is what was actually read. A file shorter than
    // `bytes` is therefore copied whole with no zero padding.
    std::ifstream in(from, std::ios::binary);
    std::string content(bytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(bytes));
    std::ofstream(to, std::ios::binary).write(content.data(), in.gcount());
}

// Errors the ffmpeg program meets decoding the whole file.
std::string DecodeErrors(const fs::path& file) {
    // Only errors are printed, and stderr is merged into `errors`, so an empty result means a
    // clean decode.
    std::string errors;
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file.string()) + " -f null - 2>&1",
               &errors);
    return errors;
}

TEST_F(TranscodeCliTest, ACutOffInputIsUsedAndNamedWithWhereItEnds) {
    // The song's header and the video's index (in front) state the whole
    // length; the bytes stop half-way.
    const fs::path song = Out("whole.mp3");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:a "
                  "libmp3lame -b:a 64k " +
                  Q(song)));
    // +faststart moves the index to the front, so the cut file still states the full 5 s length.
    const fs::path clip = Out("whole-front-index.mp4");
    ASSERT_TRUE(RunFfmpeg("-i " + Q(video_) + " -c copy -movflags +faststart " + Q(clip)));
    const struct {
        fs::path whole;
        const char* name;
        const char* options;
        const char* suffix;
    } cases[] = {
        {song, "cut.mp3", "-c:a libmp3lame", ".mp3"},
        {clip, "cut.mp4", "-c:v mpeg4 -c:a aac", ".mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cut = Out(c.name);
        // Integer division: the cut keeps floor(size/2) bytes.
        CutFile(c.whole, cut, fs::file_size(c.whole) / 2);
        const double stated = Probe(c.whole).duration;
        const fs::path output = Out(std::string("from-") + c.name + c.suffix);
        std::string log;
        // At warning level the "ends early" note is printed, yet the run must still exit 0.
        ASSERT_EQ(RunCommand(kProgram + " -loglevel warning -i " + Q(cut) + " " + c.options + " " +
                                 Q(output) + " 2>&1",
                             &log),
                  0)
            << log;
        // The hours, minutes and seconds' tens are fixed as 00:00:0. substr(…, 4) then reads the
        // rest, as in "2.01". The value must be about half the stated length, within a quarter of
        // it: 2 ± 1 s for the 4 s song and 2.5 ± 1.25 s for the 5 s clip.
        const std::string note = cut.string() + ": the file ends early, at 00:00:0";
        const auto at = log.find(note);
        ASSERT_NE(at, std::string::npos) << log;
        // Where it ended: about half of what the file states.
        const double ended = std::stod(log.substr(at + note.size(), 4));
        EXPECT_NEAR(ended, stated / 2, stated / 4) << log;
        EXPECT_NE(log.find(" of 00:00:0", at), std::string::npos) << log;
        // The output must last as long as the point where the input ended, within 0.5 s, and
        // decode without errors.
        EXPECT_NEAR(Probe(output).duration, ended, 0.5);
        EXPECT_EQ(DecodeErrors(output), "");
    }
    // The whole file says nothing of the kind.
    std::string log;
    // The uncut song, at the same log level, must print no "ends early".
    ASSERT_EQ(RunCommand(
                  kProgram + " -loglevel warning -i " + Q(song) + " " + Q(Out("all.mp3")) + " 2>&1",
                  &log),
              0);
    EXPECT_EQ(log.find("ends early"), std::string::npos) << log;
}

TEST_F(TranscodeCliTest, AReadErrorInTheMiddleFailsTheTaskWithTheFileAndTheTime) {
    // A real read error, from the system: a socket whose other end goes
    // away with data of ours unread answers reads with ECONNRESET once the
    // data sent before has been read. No file system fails on demand
    // without root or FUSE; a named pipe only ever ends, it cannot fail.
    const fs::path song = Out("long.mp3");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -c:a "
                  "libmp3lame -b:a 64k " +
                  Q(song)));
    std::string bytes;
    {
        std::ifstream in(song, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int ends[2] = {-1, -1};
    // ends[1] becomes the child's standard input; the test writes the song into ends[0].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Left unread by the sending end: its close then resets the reader.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    const fs::path output = Out("from-socket.mp3");
    const std::string log_file = Out("socket.log").string();
    // The input "pipe:0" makes the program read its standard input.
    std::vector<std::string> words = {kProgram, "-loglevel", "error",
                                      "-i",     "pipe:0",    output.string()};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // In the child, ends[1] is its standard input, ends[0] is closed, and stderr goes to a fresh
    // log file.
    posix_spawn_file_actions_adddup2(&files, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&files, ends[0]);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // environ passes the test's environment to the child unchanged.
    const int spawned =
        ::posix_spawn(&pid, kProgram.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(ends[1]);
    // The check comes after the parent's copy of ends[1] is closed and the file actions destroyed,
    // so a failed spawn leaks neither.
    ASSERT_EQ(spawned, 0);
    // Half the song, then the end goes away.
    const std::size_t half = bytes.size() / 2;
    // write may accept fewer bytes than asked, so the loop goes on until half the song is sent.
    for (std::size_t sent = 0; sent < half;) {
        const ssize_t n = ::write(ends[0], bytes.data() + sent, half - sent);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
    int status = 0;
    // waitpid blocks until the child ends, after reading what was sent and hitting the reset.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string log = ReadWholeFile(log_file);
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    // The reason must name the input and end in a time; it must be on the log's last line.
    const std::string reason = "pipe:0: Connection reset by peer at 00:00:";
    EXPECT_NE(LastLine(log).find(reason), std::string::npos) << log;
    // The time is where the reading stopped: about half the song.
    const auto at = log.rfind(reason);
    ASSERT_NE(at, std::string::npos);
    // Five characters after "00:00:" hold the seconds, as in "10.03". Half of 20 s is 10, within
    // 3.
    EXPECT_NEAR(std::stod(log.substr(at + reason.size(), 5)), 10, 3) << log;
    EXPECT_FALSE(fs::exists(output)) << "a failed task leaves its output";
}

// --- The user's files and full disks -------------------------------------------

TEST_F(TranscodeCliTest, ARotatedVideoIsTurnedWhenEncodedAndKeepsItsFlagWhenCopied) {
    // A phone's video: stored 320x240, to be shown turned a quarter.
    const fs::path plain = Out("upright.mp4");
    // The video is stored 320×240 in H.264 and 1 s long, then copied with a rotate=90 tag on its
    // video stream.
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=320x240:rate=10:duration=1 -c:v libx264 " + Q(plain)));
    const fs::path turned = Out("turned.mp4");
    ASSERT_TRUE(RunFfmpeg("-i " + Q(plain) + " -c copy -metadata:s:v:0 rotate=90 " + Q(turned)));
    // The lambda returns "width|height" followed by "|rotation" when the stream carries rotation
    // side data, with trailing newlines removed.
    const auto facts = [](const fs::path& file) {
        std::string text = RunFfprobe(
            "-v error -select_streams v:0 -show_entries "
            "stream=width,height:stream_side_data=rotation -of compact=p=0:nk=1 " +
            ShellQuote(file.string()));
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    };
    // The tag on the copy must be seen as rotation 90 before either case runs.
    ASSERT_EQ(facts(turned), "320|240|90");
    const struct {
        const char* name;
        const char* options;
        const char* expected;  // width|height[|rotation]
    } cases[] = {
        {"encoded", "-c:v mpeg4", "240|320"},
        {"copied", "-c:v copy", "320|240|90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = Out(std::string("rotated-") + c.name + ".mp4");
        std::string log;
        ASSERT_EQ(Transcode("-i " + Q(turned) + " " + c.options + " " + Q(output), &log), 0) << log;
        EXPECT_EQ(facts(output), c.expected);
    }
}

// Each case rewrites the user's file first and then runs with stdin from /dev/null. Only -y
// without -n may replace it, and the replacement must be a 5 s file that decodes cleanly. Every
// refusal exits 1 with "already exists. Exiting." as its last line. -f null exits 0 and leaves the
// file untouched.
TEST_F(TranscodeCliTest, AnExistingOutputIsReplacedOnlyWithY) {
    const fs::path output = Out("existing.mkv");
    const std::string mine = "the user's own file\n";
    const struct {
        const char* name;
        std::string arguments;  // the output follows
        int status;
        bool replaced;
    } cases[] = {
        // Standard input is not a terminal in all of these, so nobody is asked.
        {"-n", "-i " + Q(video_) + " -c:v mpeg4 -n", 1, false},
        {"neither -y nor -n", "-i " + Q(video_) + " -c:v mpeg4", 1, false},
        {"-y", "-i " + Q(video_) + " -c:v mpeg4 -y", 0, true},
        {"-y and -n", "-i " + Q(video_) + " -c:v mpeg4 -y -n", 1, false},
        {"-n among the input's options", "-n -i " + Q(video_) + " -c:v mpeg4", 1, false},
        // A format that writes no file leaves it alone.
        {"-f null", "-i " + Q(video_) + " -f null", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's file is rewritten before each case, so one case's replacement cannot affect
        // the next.
        std::ofstream(output, std::ios::trunc) << mine;
        std::string log;
        EXPECT_EQ(RunCommand(kProgram + " -loglevel error " + c.arguments + " " + Q(output) +
                                 " </dev/null 2>&1",
                             &log),
                  c.status)
            << log;
        if (c.replaced) {
            EXPECT_NEAR(Probe(output).duration, 5, 0.2);
            std::string errors;
            EXPECT_EQ(
                RunCommand("ffmpeg -nostdin -v error -i " + Q(output) + " -f null - 2>&1", &errors),
                0);
            EXPECT_TRUE(errors.empty()) << errors;
        } else {
            EXPECT_EQ(ReadWholeFile(output), mine);
        }
        if (c.status == 1) {
            EXPECT_EQ(LastLine(log), "File '" + output.string() + "' already exists. Exiting.")
                << log;
        }
    }
}

TEST_F(TranscodeCliTest, AWriteErrorFailsTheTaskWithTheSystemsReason) {
    // The same task runs in every case; only what follows it changes.
    const std::string task = "-i " + Q(video_) + " -c:v mpeg4 -q:v 2 -c:a aac ";
    // The size of the whole output, so that the limits below let all but its
    // last kilobytes through: the failing write is the index at the end.
    const fs::path whole = Out("whole.mp4");
    ASSERT_EQ(Transcode(task + Q(whole)), 0);
    const auto size = fs::file_size(whole);
    // The output must exceed 64 KiB, so the limits below, 4 and 8 KiB short of it, still let most
    // of it through.
    ASSERT_GT(size, 64u * 1024);
    // Each failed run must exit 1 with the reason on its last line. It must print no "Lsize=" and
    // leave no output file.
    const auto expect_failed = [&](const std::string& command, const fs::path& output,
                                   const std::string& reason) {
        std::string log;
        EXPECT_EQ(RunCommand(command + " 2>&1", &log), 1) << log;
        EXPECT_NE(LastLine(log).find(reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Lsize="), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(output)) << "a half-written file is left";
    };
    {
        // A file size limit, its signal ignored: writes past it fail with
        // EFBIG as a full disk fails them with ENOSPC.
        SCOPED_TRACE("file size limit");
        const fs::path output = Out("limited.mp4");
        // ulimit -f counts 512-byte blocks. For a 300000-byte output, (300000 − 4096)/512 = 577
        // blocks, or 295424 bytes. trap '' XFSZ ignores the signal, so an over-limit write returns
        // an error instead of killing the program.
        expect_failed("trap '' XFSZ; ulimit -f " + std::to_string((size - 4096) / 512) + "; " +
                          kProgram + " -loglevel error " + task + Q(output),
                      output, "File too large");
    }
    if (fs::exists("/dev/full")) {
        SCOPED_TRACE("/dev/full");
        std::string log;
        // A device exists, so it takes -y, as with the ffmpeg program. Both
        // the header and the end of the file fail to be written.
        EXPECT_EQ(Transcode(task + "-y -f mp4 /dev/full", &log), 1);
        EXPECT_NE(LastLine(log).find("/dev/full: No space left on device"), std::string::npos)
            << log;
        EXPECT_EQ(Transcode(task + "-y -f matroska /dev/full", &log), 1);
        EXPECT_NE(LastLine(log).find("/dev/full: No space left on device"), std::string::npos)
            << log;
        // /dev/full must still be a character device after both runs.
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    const fs::path disk = Out("disk");
    // The disk's size is rounded down to whole 4096-byte pages, 8 KiB short of the output. For
    // 300000 bytes that is (300000 − 8192)/4096 = 71 pages, or 290816 bytes.
    const SmallDisk small_disk(disk, (size - 8192) / 4096 * 4096);
    // The test is skipped when the small disk could not be mounted.
    if (!small_disk.Mounted()) {
        GTEST_SKIP() << SmallDisk::kSkipReason;
    }
    SCOPED_TRACE("full tmpfs");
    expect_failed(kProgram + " -loglevel error " + task + Q(disk / "out.mp4"), disk / "out.mp4",
                  "No space left on device");
    // After the failure the disk must hold no file at all.
    EXPECT_TRUE(FolderEntries(disk).empty());
}

TEST_F(TranscodeCliTest, AFailureIsSaidOnceInTheLastLine) {
    const fs::path missing = Out("missing.mp4");
    const fs::path output = Out("said-once.mkv");
    const struct {
        const char* name;
        std::string arguments;
        std::string last_line;
        std::string reason;
    } cases[] = {
        {"missing input", "-i " + Q(missing) + " " + Q(output),
         "tavrin-transcode: " + missing.string() + ": No such file or directory",
         "No such file or directory"},
        {"unknown encoder", "-i " + Q(video_) + " -c:v nosuch " + Q(output),
         "tavrin-transcode: cannot set up output \"" + output.string() +
             "\": Unknown encoder \"nosuch\"",
         "Unknown encoder"},
        {"full device", "-i " + Q(video_) + " -c:v mpeg4 -y -f matroska /dev/full",
         "tavrin-transcode: /dev/full: No space left on device", "/dev/full: No space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        // No -loglevel is passed here, so the reason must appear just once even at the default
        // level.
        EXPECT_EQ(RunCommand(kProgram + " " + c.arguments + " </dev/null 2>&1", &log), 1) << log;
        EXPECT_EQ(LastLine(log), c.last_line) << log;
        std::size_t times = 0;
        // Each search restarts one character past the last hit, counting every occurrence of the
        // reason.
        for (auto at = log.find(c.reason); at != std::string::npos;
             at = log.find(c.reason, at + 1)) {
            ++times;
        }
        EXPECT_EQ(times, 1u) << log;
        EXPECT_FALSE(fs::exists(output));
    }
}

// The run is kept going by -re while a background loop removes the output's folder. Whether it
// then succeeds or fails, the run must end with 0 or 1 and no sanitizer report, and the folder
// must stay gone.
TEST_F(TranscodeCliTest, OutputFolderRemovedDuringTheRun) {
    const fs::path folder = Out("vanishing");
    fs::create_directories(folder);
    const fs::path output = folder / "out.mkv";
    std::string log;
    // -re keeps the run going for about five seconds; the folder goes once
    // the output is in it (30 s at most).
    const int status = RunCommand(
        "(for i in $(seq 600); do [ -e " + Q(output) + " ] && break; sleep 0.05; done; " +
            "rm -rf " + Q(folder) + ") & " + kProgram + " -loglevel error -re -i " + Q(video_) +
            " -c:v mpeg4 -c:a aac " + Q(output) + " 2>&1; status=$?; wait; exit $status",
        &log);
    EXPECT_TRUE(status == 0 || status == 1) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace tavrin::testing
