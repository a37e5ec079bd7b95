// tavrin-probe prints what the decoder component reports and fails with the
// component's LastErrorText for a file it cannot open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"
#include "media/probe/decoder_component.h"

namespace tavrin::testing {
namespace {

// This is the path of the built tavrin-probe; SetUp checks that it exists before each test.
const std::string kProgram = ProgramPath("tavrin-probe");

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The probe runs under `timeout 60`. Standard output is captured by RunCommand, and standard error
// goes through stderr.txt in `dir`, which the `2>` redirection truncates on each run. `arguments`
// is pasted unquoted, so callers quote their own paths.
ProgramRun RunProbe(const TempDir& dir, const std::string& arguments) {
    ProgramRun run;
    const auto err_file = dir / "stderr.txt";
    run.status = RunCommand("timeout 60 " + ShellQuote(kProgram) + " " + arguments + " 2>" +
                                ShellQuote(err_file.string()),
                            &run.out);
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    run.err = text.str();
    return run;
}

class ProbeCliTest : public ::testing::Test {
protected:
    // Each test stops here with a plain message when the binary was not built, before any command
    // is run.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
    }
    // gtest builds a new fixture for each test, so every test gets its own temporary folder.
    TempDir dir_;
};

// Both files are described in one run. The output must start with the video's FileInfoText, then
// hold a blank line and the tone's text, where each text comes from the decoder component loading
// the same file itself. Stream numbers restart at #0 for each file, and the MP3 part holds no
// video stream.
TEST_F(ProbeCliTest, PrintsTheComponentsTextAndRecordsForEveryFile) {
    const auto video = MakeVideoWithAudio(dir_, "clip.mp4", 1.0);
    const auto tone = MakeTone(dir_, "tone.mp3", 1.0);
    const ProgramRun run =
        RunProbe(dir_, ShellQuote(video.string()) + " " + ShellQuote(tone.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    TVEVarazez decoder;
    ASSERT_TRUE(decoder.LoadLibraries(""));
    ASSERT_TRUE(decoder.LoadFile(video.string()));
    const std::string video_text = decoder.FileInfoText();
    TVideoStreamInfo video_info;
    decoder.GetVideoStreamInfo(video_info);
    ASSERT_TRUE(decoder.LoadFile(tone.string()));
    const std::string tone_text = decoder.FileInfoText();
    TAudioStreamInfo tone_info;
    decoder.GetAudioStreamInfo(-1, tone_info);

    // rfind with position 0 only matches at the start, so this is a prefix test.
    ASSERT_EQ(run.out.rfind(video_text, 0), 0u) << run.out;
    const size_t second = run.out.find("\n\n" + tone_text);
    ASSERT_NE(second, std::string::npos) << run.out;
    // first_part ends before the blank line between files, and second_part begins with it.
    const std::string first_part = run.out.substr(0, second);
    const std::string second_part = run.out.substr(second);

    EXPECT_NE(first_part.find("Video stream #0\n"), std::string::npos);
    EXPECT_NE(first_part.find("  Width: 160\n  "), std::string::npos);
    EXPECT_NE(first_part.find("  Duration: " + std::to_string(video_info.Duration) + "\n"),
              std::string::npos);
    EXPECT_NE(first_part.find("Audio stream #1\n"), std::string::npos);
    EXPECT_NE(second_part.find("Audio stream #0\n"), std::string::npos);
    EXPECT_NE(second_part.find("  CodecName: " + tone_info.CodecName + "\n"), std::string::npos);
    EXPECT_NE(second_part.find("  SampleRate: 44100\n"), std::string::npos);
    EXPECT_EQ(second_part.find("Video stream"), std::string::npos);
}

// A missing first file does not stop the second from being described. The status is still 1, and
// stderr holds only the path and the system's reason.
TEST_F(ProbeCliTest, MissingFileIsReportedAndTheOthersStillDescribed) {
    const auto tone = MakeTone(dir_, "tone.wav", 0.5);
    const std::string missing = (dir_ / "missing.mp4").string();
    const ProgramRun run = RunProbe(dir_, ShellQuote(missing) + " " + ShellQuote(tone.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, missing + ": No such file or directory\n");
    EXPECT_NE(run.out.find("File Name: " + tone.string() + "\n"), std::string::npos) << run.out;
}

// --help prints usage at the start of stdout with status 0. --versions names each FFmpeg library
// with the major version shown. No arguments, or an unknown option, is a usage error with status
// 2. An unknown input format is a failure to read, with status 1.
TEST_F(ProbeCliTest, HelpVersionsAndUsageErrors) {
    ProgramRun run = RunProbe(dir_, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: tavrin-probe [OPTIONS] FILE...\n", 0), 0u) << run.out;

    run = RunProbe(dir_, "--versions");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* library :
         {"avcodec 59.", "avformat 59.", "avutil 57.", "swresample 4.", "swscale 6."}) {
        EXPECT_NE(run.out.find(library), std::string::npos) << library << "\n" << run.out;
    }

    run = RunProbe(dir_, "");
    EXPECT_EQ(run.status, 2);
    run = RunProbe(dir_, "--no-such-option x");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unknown option \"--no-such-option\""), std::string::npos) << run.err;

    const auto tone = MakeTone(dir_, "tone.mp3", 0.5);
    run = RunProbe(dir_, "-f no-such-format " + ShellQuote(tone.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unknown input format: no-such-format\n");
}

// The FIFO is created with mode 0600 and is never written in the first run. With -t 500 the open
// gives up with the library's "connecting/reading timeout" and status 1. With -t 10000, a writer
// that starts 0.3 s later is waited for, and the file's audio stream is described.
TEST_F(ProbeCliTest, ANamedPipeIsWaitedForOnlyUntilTheTimeout) {
    const auto pipe = dir_ / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Nobody writes: the open ends at the timeout (`timeout` ends a hang).
    const ProgramRun alone = RunProbe(dir_, "-t 500 " + ShellQuote(pipe.string()));
    EXPECT_EQ(alone.status, 1) << alone.err;
    EXPECT_NE(alone.err.find(pipe.string() + ": connecting/reading timeout"), std::string::npos)
        << alone.err;
    // A writer that comes in time is waited for and read.
    const auto tone = MakeTone(dir_, "tone.wav", 0.5, 440);
    std::string out;
    // The probe's status is saved before `wait` reaps the background writer, so the command exits
    // with the probe's status, not the writer's.
    EXPECT_EQ(
        RunCommand("(sleep 0.3; cat " + ShellQuote(tone.string()) + " > " +
                       ShellQuote(pipe.string()) + ") & timeout 20 " + ShellQuote(kProgram) +
                       " -t 10000 " + ShellQuote(pipe.string()) + "; status=$?; wait; exit $status",
                   &out),
        0);
    EXPECT_NE(out.find("Audio stream #0"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavrin::testing
