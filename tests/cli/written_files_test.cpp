// Every file the programs report as written is readable, and every way they
// refuse or stop is told: one row per case, run through tavrin-transcode (and
// tavrin-probe, tavrin-merge where the case is theirs) and, where the same
// options apply, through the ffmpeg program beside it. Written files are
// checked with our decoder component and with ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"
#include "media/probe/decoder_component.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// ProgramPath of an empty name is used as a prefix: every run below appends a program's name to
// it, as in kBin + "tavrin-probe".
const std::string kBin = ProgramPath("");

std::string Q(const fs::path& path) {
    return ShellQuote(path.string());
}

// Standard error and output of a program, its exit status; a run that hangs
// is ended after a minute and gives 124.
struct ProgramRun {
    int status = -1;
    std::string log;
};

// Any environment assignments come first, so a prefix such as "HOME=... XDG_CONFIG_HOME=..."
// applies to timeout and through it to the program. With none, the command just starts with a
// space. 2>&1 sends standard error into the same captured log as standard output.
ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const std::string& environment = "") {
    ProgramRun run;
    run.status = RunCommand(
        environment + " timeout 60 " + ShellQuote(kBin + program) + " " + arguments + " 2>&1",
        &run.log);
    return run;
}

// At the error level the log holds only what went wrong, so the refusal messages the tests look
// for are not buried in status lines.
ProgramRun Transcode(const std::string& arguments) {
    return RunProgram("tavrin-transcode", "-loglevel error " + arguments);
}

// Runs the ffmpeg found on the shell's path, not the one in kBin. -y overwrites an existing output
// instead of asking, which would otherwise wait on standard input until the one-minute timeout.
ProgramRun Ffmpeg(const std::string& arguments) {
    ProgramRun run;
    run.status = RunCommand(
        "timeout 60 ffmpeg -hide_banner -loglevel error -y " + arguments + " 2>&1", &run.log);
    return run;
}

// With nw=1:nk=1 ffprobe prints bare values, one per line, with no section wrappers or keys.
// Trailing line ends are stripped so a single value compares directly, as with "3003". If ffprobe
// finds no match, the result is an empty string.
std::string Entry(const fs::path& file, const std::string& entries,
                  const std::string& select = "") {
    std::string text = RunFfprobe("-v error " + select + " -show_entries " + entries +
                                  " -of default=nw=1:nk=1 " + Q(file));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Text that is not a number, such as an empty Entry, gives -1 rather than an exception, so checks
// like "> 0.2" or "> 100" fail instead of aborting the test. A leading number is enough:
// "2.000000" gives 2.0.
double Seconds(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// What our decoder component makes of a file: its streams, or nothing.
struct Opened {
    bool ok = false;
    int streams = 0;
    double seconds = -1;
    std::string error;
};

// A failure to load either the libraries or the file leaves ok false and keeps the decoder's error
// text. The duration is divided by 1e6, so 2000000 becomes 2.0. A negative duration stays -1.
Opened OpenWithDecoder(const fs::path& file) {
    Opened opened;
    TVEVarazez decoder;
    if (!decoder.LoadLibraries() || !decoder.LoadFile(file.string())) {
        opened.error = decoder.LastErrorText();
        return opened;
    }
    TFileStreamInfo info;
    decoder.GetFileStreamInfo(info);
    opened.ok = true;
    opened.streams = decoder.StreamCount();
    opened.seconds = info.Duration < 0 ? -1 : static_cast<double>(info.Duration) / 1e6;
    return opened;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string, since
// the stream is at its end at once.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared media, made once.
class WrittenFilesTest : public ::testing::Test {
protected:
    // Runs once for all tests of the suite, so they share the same media and folder. The B-frame
    // clip is 25 fps for 2 s, so it has 50 frames. +faststart puts the index at the front, which
    // the truncation test depends on.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        clip_ = MakeVideoWithAudio(*dir_, "clip.mp4", 2.0);
        // Video with B-frames, index at the front.
        bframes_ = dir_->path() / "bframes.mp4";
        RunFfmpeg(
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
            "sine=duration=2 -c:v libx264 -bf 2 -c:a aac -shortest -movflags +faststart " +
            Q(bframes_));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static fs::path Path(const std::string& name) { return dir_->path() / name; }
    // tavrin-merge reads and writes its settings under a home of the test's own.
    static std::string MergeEnvironment() {
        // Meant to be placed before a command line, as both RunProgram and the pipe test do.
        return "HOME=" + Q(dir_->path()) + " XDG_CONFIG_HOME=" + Q(dir_->path() / "config");
    }

    // Static and shared: files one test writes stay in the folder for the tests after it.
    static std::unique_ptr<TempDir> dir_;
    static fs::path clip_;
    static fs::path bframes_;
};

std::unique_ptr<TempDir> WrittenFilesTest::dir_;
fs::path WrittenFilesTest::clip_;
fs::path WrittenFilesTest::bframes_;

// One case: the same options through our program and the ffmpeg program,
// then a check of both written files (ours, theirs).
struct OutputCase {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // extra inputs, may be empty
    std::string arguments;                        // {dir} stands for the media folder
    const char* suffix;
    std::function<void(const fs::path& ours, const fs::path& theirs, const ProgramRun& run)> check;
};

// Replaces every "{dir}" in place, e.g. "-i {dir}/font.ttf" with folder /tmp/x becomes "-i
// /tmp/x/font.ttf".
std::string InFolder(std::string text, const fs::path& folder) {
    const std::string mark = "{dir}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), folder.string());
    }
    return text;
}

TEST_F(WrittenFilesTest, OutputsAreWholeAndMatchTheFfmpegProgram) {
    const std::string clip = Q(clip_);
    const std::vector<OutputCase> cases = {
        {"attach",
         [](const TempDir& dir) {
             // 3000 'F' bytes plus "end" make 3003 bytes, the size the check expects the
             // attachment's extradata to have.
             std::ofstream(dir / "font.ttf", std::ios::binary) << std::string(3000, 'F') << "end";
         },
         "-i " + clip +
             " -c copy -attach {dir}/font.ttf -metadata:s:t mimetype=application/x-truetype-font",
         ".mkv",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun&) {
             EXPECT_EQ(Entry(ours, "stream=extradata_size", "-select_streams t"), "3003");
             EXPECT_EQ(Entry(ours, "stream=extradata_size", "-select_streams t"),
                       Entry(theirs, "stream=extradata_size", "-select_streams t"));
             const fs::path dumped = ours.parent_path() / "dumped.ttf";
             // -dump_attachment writes into the working directory, hence the cd. The dumped bytes
             // must equal what was attached.
             RunCommand("cd " + Q(ours.parent_path()) +
                        " && ffmpeg -v error -y -dump_attachment:t:0 dumped.ttf -i " + Q(ours) +
                        " 2>/dev/null");
             EXPECT_EQ(ReadBytes(dumped), std::string(3000, 'F') + "end");
             // Three streams: the clip's video and audio plus the attachment.
             EXPECT_EQ(OpenWithDecoder(ours).streams, 3);
         }},
        {"mov_text",
         [](const TempDir& dir) {
             // Two cues ending at 2 s, the clip's length. The case after this one reuses this
             // file.
             std::ofstream(dir / "words.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                                                 "2\n00:00:01,000 --> 00:00:02,000\nWorld\n";
         },
         "-i " + clip + " -i {dir}/words.srt -map 0 -map 1 -c:v copy -c:a copy -c:s mov_text",
         ".mp4",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun&) {
             EXPECT_EQ(Entry(ours, "stream=codec_name", "-select_streams s"), "mov_text");
             EXPECT_EQ(Entry(ours, "stream=extradata_size", "-select_streams s"),
                       Entry(theirs, "stream=extradata_size", "-select_streams s"));
             std::string text;
             // Converts the subtitle stream back to SRT on standard output; the second cue's text
             // must survive.
             RunCommand("ffmpeg -v error -i " + Q(ours) + " -map 0:s -f srt -", &text);
             EXPECT_NE(text.find("World"), std::string::npos) << text;
             EXPECT_EQ(OpenWithDecoder(ours).streams, 3);
         }},
        {"ass_header",
         nullptr,  // the subtitles of the case above
         "-i " + clip + " -i {dir}/words.srt -map 0 -map 1 -c:v copy -c:a copy -c:s ass", ".mkv",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun&) {
             const std::string size = Entry(ours, "stream=extradata_size", "-select_streams s");
             // A header of more than 100 bytes shows the ASS header was written. Its size must
             // also equal ffmpeg's.
             EXPECT_GT(Seconds(size), 100) << "no header";
             EXPECT_EQ(size, Entry(theirs, "stream=extradata_size", "-select_streams s"));
         }},
        {"vsync0_bframes", nullptr, "-i " + Q(bframes_) + " -vsync 0 -c:v mpeg4 -bf 2 -c:a aac",
         ".mp4",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun& run) {
             // With -vsync 0 and B-frames, timestamps reach the muxer out of display order. This
             // message would show that some of them were refused.
             EXPECT_EQ(run.log.find("Invalid pts"), std::string::npos) << run.log;
             const std::string count = "stream=nb_read_frames";
             // 50 frames: 25 fps times 2 s, all of them kept.
             EXPECT_EQ(Entry(ours, count, "-count_frames -select_streams v"), "50");
             EXPECT_EQ(Entry(ours, count, "-count_frames -select_streams v"),
                       Entry(theirs, count, "-count_frames -select_streams v"));
             const Opened opened = OpenWithDecoder(ours);
             EXPECT_TRUE(opened.ok) << opened.error;
             EXPECT_NEAR(opened.seconds, 2.0, 0.1);
         }},
        {"tmcd_copy",
         [](const TempDir& dir) {
             // Writes a MOV whose timecode becomes a tmcd data stream beside the video.
             RunFfmpeg(
                 "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg4 "
                 "-timecode 01:00:00:00 " +
                 Q(dir / "timecode.mov"));
         },
         "-i {dir}/timecode.mov -map 0 -c copy", ".mov",
         [](const fs::path& ours, const fs::path&, const ProgramRun&) {
             EXPECT_EQ(Entry(ours, "stream=codec_tag_string", "-select_streams d"), "tmcd");
             EXPECT_EQ(Entry(ours, "stream_tags=timecode", "-select_streams d"), "01:00:00:00");
             // Two streams: the video and the timecode track. This case compares nothing with
             // ffmpeg's file.
             EXPECT_EQ(OpenWithDecoder(ours).streams, 2);
         }},
        {"timestamp", nullptr, "-i " + clip + " -c copy -timestamp 2012-03-04T05:06:07Z", ".mp4",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun&) {
             // ffprobe prints the creation time with microseconds, hence the ".000000".
             EXPECT_EQ(Entry(ours, "format_tags=creation_time"), "2012-03-04T05:06:07.000000Z");
             EXPECT_EQ(Entry(ours, "format_tags=creation_time"),
                       Entry(theirs, "format_tags=creation_time"));
         }},
        {"lavfi_input", nullptr, "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg4",
         ".mkv",
         [](const fs::path& ours, const fs::path& theirs, const ProgramRun&) {
             const std::string count = "stream=nb_read_frames";
             // 25 frames: 25 fps for 1 s, from both programs.
             EXPECT_EQ(Entry(ours, count, "-count_frames -select_streams v"), "25");
             EXPECT_EQ(Entry(theirs, count, "-count_frames -select_streams v"), "25");
             EXPECT_TRUE(OpenWithDecoder(ours).ok);
         }},
    };
    // Cases run in list order, each prepare before its arguments are filled in, so ass_header
    // finds words.srt. An ASSERT failure ends the whole test, skipping the later cases.
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            c.prepare(*dir_);
        }
        const std::string arguments = InFolder(c.arguments, dir_->path());
        // Names follow the case, e.g. ours-attach.mkv and theirs-attach.mkv.
        const fs::path ours = Path(std::string("ours-") + c.name + c.suffix);
        const fs::path theirs = Path(std::string("theirs-") + c.name + c.suffix);
        const ProgramRun run = Transcode(arguments + " " + Q(ours));
        ASSERT_EQ(run.status, 0) << run.log;
        const ProgramRun reference = Ffmpeg(arguments + " " + Q(theirs));
        ASSERT_EQ(reference.status, 0) << reference.log;
        c.check(ours, theirs, run);
    }
}

// Values the ffmpeg program refuses are refused, with the value named and
// nothing written.
TEST_F(WrittenFilesTest, OutOfRangeValuesAreRefused) {
    struct Case {
        const char* input_options;
        const char* output_options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"", "-t -5", "The value for -t (-5 s) is out of range: a duration cannot be negative"},
        {"-t -5", "", "The value for -t (-5 s) is out of range"},
        {"", "-to -1", "The value for -to (-1 s) is out of range: a stop time cannot be negative"},
        {"", "-ac 1000000 -c:a aac",
         "The value for -ac (1000000) is out of range: from 0 to 64 channels"},
        {"", "-ac 9 -c:a aac", "Cannot make 9 audio channels for output stream #0:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input_options) + " | " + c.output_options);
        const fs::path ours = Path("refused-ours.mkv");
        const fs::path theirs = Path("refused-theirs.mkv");
        const std::string arguments =
            std::string(c.input_options) + " -i " + Q(clip_) + " " + c.output_options + " ";
        const ProgramRun run = Transcode(arguments + Q(ours));
        // Exit status 1 and no output file, while ffmpeg only has to fail in some way.
        EXPECT_EQ(run.status, 1) << run.log;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
        EXPECT_FALSE(fs::exists(ours));
        EXPECT_NE(Ffmpeg(arguments + Q(theirs)).status, 0);
        // std::filesystem::remove on a missing path returns false without throwing.
        fs::remove(theirs);
    }
}

// An index-first MP4 cut short: the task ends, like the ffmpeg program, with
// what could be read.
TEST_F(WrittenFilesTest, TruncatedIndexFirstMp4Ends) {
    const std::string whole = ReadBytes(bframes_);
    for (const int percent : {30, 70}) {
        SCOPED_TRACE(percent);
        const fs::path cut = Path("cut" + std::to_string(percent) + ".mp4");
        // Keeps the first 30 or 70 percent of the bytes, e.g. 30000 of 100000. The front index
        // survives, but the samples it points to are partly gone.
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * percent / 100);
        const fs::path ours = Path("from-cut" + std::to_string(percent) + ".mkv");
        const fs::path theirs = Path("ffmpeg-from-cut" + std::to_string(percent) + ".mkv");
        const std::string options = " -c:v mpeg4 -c:a aac ";
        const ProgramRun run = Transcode("-i " + Q(cut) + options + Q(ours));
        ASSERT_EQ(run.status, 0) << run.log;
        ASSERT_EQ(Ffmpeg("-i " + Q(cut) + options + Q(theirs)).status, 0);
        const double our_seconds = Seconds(Entry(ours, "format=duration"));
        EXPECT_GT(our_seconds, 0.2);
        // Our duration must be within 0.05 s of ffmpeg's for the same cut file.
        EXPECT_NEAR(our_seconds, Seconds(Entry(theirs, "format=duration")), 0.05);
        EXPECT_TRUE(OpenWithDecoder(ours).ok);

        const fs::path folder = Path("merged" + std::to_string(percent));
        const ProgramRun merge =
            RunProgram("tavrin-merge",
                       "--format MKV --no-quality --out " + Q(folder) + " " + Q(cut) + " " + Q(cut),
                       MergeEnvironment());
        // Either result is accepted; the point is that merging a cut file ends, rather than
        // hanging into timeout's 124 or crashing.
        EXPECT_TRUE(merge.status == 0 || merge.status == 1) << merge.log;
    }
}

// Ctrl-C while an input blocks in its open (a named pipe with no writer)
// stops the program with 130, and nothing is written.
TEST_F(WrittenFilesTest, StopWhileAnInputOpensExitsWith130) {
    const fs::path fifo = Path("pipe-in");
    // 0600 lets only the test's user open the pipe. If the pipe cannot be made, the test stops.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path output = Path("from-pipe.mkv");
    const fs::path folder = Path("merged-pipe");
    struct Case {
        const char* program;
        std::string arguments;
    };
    const std::vector<Case> cases = {
        {"tavrin-transcode", "-loglevel error -i " + Q(fifo) + " " + Q(output)},
        {"tavrin-merge", "--format MKV --out " + Q(folder) + " " + Q(clip_) + " " + Q(fifo)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Signal once the program waits for a writer: in an open (in any of
        // its threads) or polling the pipe it opened without waiting. A
        // program that ignored the signal is killed after a minute.
        std::string log;
        // The loop polls for up to 30 s (300 times 0.1 s). It stops when a thread of the program
        // is blocked in the kernel waiting for the pipe's other end, or when one of its
        // descriptors already points at the pipe. The guard kills the program after 60 s, which
        // would give 137, not 130, and is itself killed once wait returns.
        const int status = RunCommand(
            MergeEnvironment() + " " + ShellQuote(kBin + c.program) + " " + c.arguments +
                " 2>&1 & pid=$!; (sleep 60; kill -KILL $pid) >/dev/null 2>&1 & guard=$!; "
                "for i in $(seq 300); do "
                "grep -qsx wait_for_partner /proc/$pid/task/*/wchan && break; "
                "readlink /proc/$pid/fd/* 2>/dev/null | grep -qxF " +
                Q(fifo) +
                " && break; "
                "sleep 0.1; done; kill -INT $pid; wait $pid; status=$?; kill $guard; "
                "exit $status",
            &log);
        // 130 is 128 plus SIGINT's number, 2.
        EXPECT_EQ(status, 130) << log;
        EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    }
    // The transcode case must not have created its output.
    EXPECT_FALSE(fs::exists(output));
}

// A program whose standard output cannot be written fails and says why.
TEST_F(WrittenFilesTest, UnwritableStandardOutputFails) {
    // Writes to /dev/full fail with ENOSPC.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::string& command : {ShellQuote(kBin + "tavrin-probe") + " " + Q(clip_),
                                       ShellQuote(kBin + "tavrin-transcode") + " --help"}) {
        SCOPED_TRACE(command);
        std::string log;
        // The redirections apply left to right: standard error goes to the captured log first, and
        // only then is standard output sent to /dev/full. The failure message is therefore still
        // captured.
        EXPECT_EQ(RunCommand(command + " 2>&1 >/dev/full", &log), 1);
        EXPECT_NE(log.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << log;
        // The same command succeeds when output goes to /dev/null, so the status-1 run failed
        // because of the device, not because of the input.
        EXPECT_EQ(RunCommand(command + " >/dev/null 2>&1"), 0);
    }
}

}  // namespace
}  // namespace tavrin::testing
