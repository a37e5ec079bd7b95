// tavrin-merge end to end on generated files: the songs joined in order and
// cut to the video for several formats, a song used directly, the dry run,
// bad input and Ctrl-C during the final task. Written files are checked with
// ffprobe and by the tone each song plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_test_support.h"
#include "core/merge_test_support.h"
#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = ProgramPath("tavrin-merge");

// Holds the generated merge media; Get() builds it in a function-local static on first use, so
// every test in the process shares one set and its TempDir lives until the program exits.
class MergeCliMedia {
public:
    static MergeCliMedia& Get() {
        static MergeCliMedia media;
        return media;
    }
    // Unlike the choices test's media, the path comes back unquoted: callers wrap it in ShellQuote
    // themselves, and tests that compare paths in messages use it as it is.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    MergeCliMedia() { MakeMergeMediaSet(dir_); }
    TempDir dir_;
};

class MergeCliTest : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir as its home, so out_ starts out missing and empty; tests that
    // check FolderEntries(out_) depend on that.
    void SetUp() override {
        media_ = &MergeCliMedia::Get();
        out_ = dir_.path() / "out";
    }

    // Runs the program with its own home folder (the settings file lands
    // there); the exit status, stdout in `out` and stderr in `err`.
    int Merge(const std::string& arguments, std::string* out = nullptr,
              std::string* err = nullptr) const {
        return RunWithOwnHome(dir_.path(), "tavrin-merge", arguments, out, err);
    }

    // The order matters: the first song names the output (…-tempaudio-song440…), and the tones are
    // expected to play 440, then 880, then 1320.
    std::string Songs() const {
        return ShellQuote(media_->Path("song440.mp3")) + " " +
               ShellQuote(media_->Path("song880.mp3")) + " " +
               ShellQuote(media_->Path("song1320.mp3"));
    }
    // Shared by every run so written files land in the test's own folder, never next to the media.
    std::string OutArg() const { return "--out " + ShellQuote(out_.string()); }

    MergeCliMedia* media_ = nullptr;
    TempDir dir_;
    fs::path out_;
};

TEST_F(MergeCliTest, JoinsTheSongsInOrderForEveryFormat) {
    const struct {
        const char* format;
        const char* suffix;
        const char* video_codec;
    } cases[] = {
        {"MP4", ".mp4", "mpeg4"},
        {"MKV", ".mkv", "h264"},
        {"WebM", ".webm", "vp8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string out;
        std::string err;
        // Options after the files work as well as before them.
        ASSERT_EQ(Merge(ShellQuote(media_->Path("video.mp4")) + " " + Songs() + " --format " +
                            c.format + " --size Auto --no-quality " + OutArg(),
                        &out, &err),
                  0)
            << err;
        const fs::path file = LastLine(out);
        // The name is "merger-" plus the video's stem, then "tempaudio-" plus the first song's
        // stem and "_(new)". For video.mp4 with song440.mp3 and MKV this gives
        // merger-video-tempaudio-song440_(new).mkv.
        EXPECT_EQ(file, out_ / (std::string("merger-video-tempaudio-song440_(new)") + c.suffix));
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(StreamCodec(file, "v"), c.video_codec);
        // The joined audio is cut to the video's 20 s. The 880 Hz tone at 19 s shows the third
        // song never starts before the cut.
        EXPECT_NEAR(StreamSeconds(file, "a"), 20, 0.3);
        EXPECT_NEAR(ToneAt(file, 5), 440, 15);
        EXPECT_NEAR(ToneAt(file, 15), 880, 15);
        EXPECT_NEAR(ToneAt(file, 19), 880, 15);
        for (const auto& name : FolderEntries(out_)) {
            // rfind(prefix, 0) returns 0 only for a name starting with the prefix, so this expects
            // no joined temporary file to be left behind.
            EXPECT_NE(name.rfind("tempaudio-", 0), 0u) << name;
        }
        EXPECT_NE(err.find("mergeing finished"), std::string::npos) << err;
        fs::remove(file);
    }
}

TEST_F(MergeCliTest, ASongShorterThanTheVideoIsUsedDirectly) {
    std::string out;
    std::string err;
    ASSERT_EQ(Merge("--format MP4 " + OutArg() + " " + ShellQuote(media_->Path("video.mp4")) + " " +
                        ShellQuote(media_->Path("short.mp3")),
                    &out, &err),
              0)
        << err;
    const fs::path file = LastLine(out);
    // With one song there is no join: the name carries the song's own stem, and no tempaudio file
    // is made.
    EXPECT_EQ(file, out_ / "merger-video-short_(new).mp4");
    // The audio keeps the song's 5 s rather than the video's length.
    EXPECT_NEAR(StreamSeconds(file, "a"), 5, 0.3);
    EXPECT_EQ(FolderEntries(out_), (std::vector<std::string>{"merger-video-short_(new).mp4"}));
}

TEST_F(MergeCliTest, ShowsAProgressBarOnATerminal) {
    if (RunCommand("command -v script >/dev/null") != 0) {
        GTEST_SKIP() << "the script program is missing";
    }
    // "script" gives the program a terminal; the bar goes to it.
    std::string output;
    // HOME and XDG_CONFIG_HOME point into the test folder, as RunWithOwnHome would, so no settings
    // file reaches the real home.
    const std::string command =
        "HOME=" + ShellQuote(dir_.path().string()) +
        " XDG_CONFIG_HOME=" + ShellQuote((dir_.path() / "config").string()) + " " + kProgram +
        " --format MP4 " + OutArg() + " " + ShellQuote(media_->Path("video.mp4")) + " " +
        ShellQuote(media_->Path("short.mp3"));
    // script -q -e -c runs the command on a pseudo-terminal, discards the typescript into
    // /dev/null and returns the command's exit status, so the 0 checked here is the merge's own.
    ASSERT_EQ(RunCommand("script -qec " + ShellQuote(command) + " /dev/null", &output), 0)
        << output;
    // The leading carriage return shows the bar is redrawn in place on one terminal line.
    EXPECT_NE(output.find("\rmerge ["), std::string::npos) << output;
    EXPECT_NE(output.find("%  00:00:"), std::string::npos) << output;
    EXPECT_NE(output.find(" MiB"), std::string::npos) << output;
}

TEST_F(MergeCliTest, DryRunPrintsThePlanAndWritesNothing) {
    std::string out;
    std::string err;
    ASSERT_EQ(Merge("--dry-run --format WebM --size 640x480 --quality 3 " + OutArg() + " " +
                        ShellQuote(media_->Path("video.mp4")) + " " + Songs(),
                    &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("join: yes"), std::string::npos) << out;
    // The join is cut to the video's 20 s and re-encoded with libmp3lame at 128 kb/s, 44.1 kHz
    // stereo; the doubled spaces are part of the printed option string.
    EXPECT_NE(out.find("join options:  -t 20 -c:a libmp3lame  -ac 2 -ab 128000 -ar 44100 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("join flag: set"), std::string::npos) << out;
    EXPECT_NE(out.find("temporary file: " + (out_ / "tempaudio-song440.mp3").string()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("-f webm -c:a libvorbis -c:v libvpx  -s 640x480  -qmin 10 -qmax 10 -crf 10"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("-map 0:0 -map 1:0"), std::string::npos) << out;
    EXPECT_NE(
        out.find("output file: " + (out_ / "merger-video-tempaudio-song440_(new).webm").string()),
        std::string::npos)
        << out;
    // A dry run does not even create the output folder.
    EXPECT_FALSE(fs::exists(out_));

    ASSERT_EQ(
        Merge("--dry-run --format MKV " + OutArg() + " " + ShellQuote(media_->Path("video.mp4")) +
                  " " + ShellQuote(media_->Path("short.mp3")),
              &out, &err),
        0)
        << err;
    // A single song is not joined: it is the audio input itself.
    EXPECT_NE(out.find("join: no"), std::string::npos) << out;
    EXPECT_NE(out.find("audio input: " + media_->Path("short.mp3")), std::string::npos) << out;
}

TEST_F(MergeCliTest, BadInputEndsWithAClearMessageAndNoFiles) {
    UnwritableFolder unwritable;
    const std::string video = ShellQuote(media_->Path("video.mp4"));
    const std::string text = ShellQuote(media_->Path("notes.txt"));
    // Random bytes that the MP3 reader takes for a stream of no known sound.
    const fs::path noise = dir_.path() / "noise.mp3";
    {
        std::string bytes(200000, '\0');
        // A fixed seed makes the xorshift bytes below the same on every run, so the case is
        // repeatable.
        std::uint32_t state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state & 0xff);
        }
        std::ofstream(noise, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::string no_sound = noise.string() + ": the file has no decodable audio";
    // A video cut off before its index (at the end): nothing to go by.
    const fs::path cut_video = dir_.path() / "cut.mp4";
    {
        const std::string whole = ReadWholeFile(media_->Path("video.mp4"));
        // Only the first half is written, which drops what sits at the end of the file.
        std::ofstream(cut_video, std::ios::binary)
            .write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    }
    // Status 2 marks usage errors, found before any file is opened; status 1 marks failures met
    // while reading or writing media.
    const struct {
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"video not media", "--format MP4 " + OutArg() + " " + text + " " + Songs(), 1,
         "cannot open the video file"},
        {"text file among the songs",
         "--format MP4 " + OutArg() + " " + video + " " + Songs() + " " + text, 1,
         "***Audio file open error: "},
        {"text file as the song", "--format MP4 " + OutArg() + " " + video + " " + text, 1,
         "***Audio file open error: "},
        {"random bytes as the song",
         "--format MP4 " + OutArg() + " " + video + " " + ShellQuote(noise.string()), 1,
         no_sound.c_str()},
        {"random bytes among the songs",
         "--format MP4 " + OutArg() + " " + video + " " + Songs() + " " +
             ShellQuote(noise.string()),
         1, no_sound.c_str()},
        {"cut-off video without its index",
         "--format MP4 " + OutArg() + " " + ShellQuote(cut_video.string()) + " " + Songs(), 1,
         "cannot open the video file"},
        {"a folder as the song",
         "--format MP4 " + OutArg() + " " + video + " " + ShellQuote(dir_.path().string()), 1,
         "***Audio file open error: "},
        {"unwritable output folder",
         "--format MP4 --out " + ShellQuote(unwritable.path()) + " " + video + " " + Songs(), 1,
         "***Cannot do convert, error: "},
        {"unknown format", "--format DivX " + OutArg() + " " + video + " " + Songs(), 2,
         "unknown format \"DivX\""},
        {"no audio file", "--format MP4 " + OutArg() + " " + video, 2, "no audio file given"},
        {"size the format lacks",
         "--format 3GP --size 640x480 " + OutArg() + " " + video + " " + Songs(), 2,
         "has no frame size"},
        {"quality out of range", "--quality 11 " + OutArg() + " " + video + " " + Songs(), 2,
         "--quality takes"},
        {"both quality options",
         "--quality 2 --no-quality " + OutArg() + " " + video + " " + Songs(), 2,
         "exclude each other"},
        {"unknown option", "--fast " + OutArg() + " " + video + " " + Songs(), 2,
         "unknown option --fast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string err;
        EXPECT_EQ(Merge(c.arguments, &out, &err), c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Neither kind of failure prints a result path on standard output or leaves any file in
        // the output folder.
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_TRUE(FolderEntries(out_).empty());
        // Usage errors print their own message, so only processing failures are checked for the
        // one-line summary.
        if (c.status == 1) {
            // The last line gives the reason once, without the log's prefixes
            // or the engine's names.
            const std::string summary = LastLine(err);
            EXPECT_EQ(summary.rfind("tavrin-merge: ", 0), 0u) << err;
            EXPECT_EQ(summary.find("***"), std::string::npos) << err;
            EXPECT_EQ(summary.find("REVaduzi"), std::string::npos) << err;
            EXPECT_EQ(summary.find("transcode_init()"), std::string::npos) << err;
        }
    }
}

TEST_F(MergeCliTest, TheDryRunAndTheListingsWriteNothing) {
    const std::string video = ShellQuote(media_->Path("video.mp4"));
    // A dry run with --json and the listings must leave the home folder as untouched as a plain
    // dry run.
    const std::string runs[] = {
        "--dry-run --format MP4 " + video + " " + Songs(),
        "--dry-run --json " + video + " " + ShellQuote(media_->Path("short.mp3")),
        "--list-formats",
        "--list-sizes MP4",
        "--help",
    };
    for (const std::string& arguments : runs) {
        SCOPED_TRACE(arguments);
        std::string err;
        EXPECT_EQ(Merge(arguments, nullptr, &err), 0) << err;
        // The home folder is the test's own; it holds only the captured
        // standard error.
        EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"stderr.txt"});
    }
}

TEST_F(MergeCliTest, ASongUsedDirectlyIsConvertedToWhatTheFormatsEncoderTakes) {
    // Six channels at 96 kHz: more than WMA, MP2 or MP3 encoders take.
    const fs::path song = dir_.path() / "surround.flac";
    // The FLAC source keeps the 6 channels and 96 kHz it was made with, which the listed audio
    // encoders must convert down from.
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=96000:duration=2 -ac 6 " +
                          ShellQuote(song.string())));
    // 2.1 at 8 kHz: a layout Opus refuses (and AV1's encoder then had to be
    // closed before its first picture), a rate it must be raised from.
    const fs::path wide = dir_.path() / "wide.wav";
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 -af "
                  "aformat=channel_layouts=2.1 " +
                  ShellQuote(wide.string())));
    const struct {
        const char* format;
        fs::path song;
    } cases[] = {
        {"WMV", song},      {"M2V", song},     {"FLV", song},
        {"MP4", song},      {"OGG", song},     {"WebM-VP9", song},
        {"WebM-VP9", wide}, {"MKV-AV1", wide}, {"MP4-H264", wide},
    };
    // Each case pairs a format with a source whose channels or rate that format's audio encoder
    // cannot take as they are.
    for (const auto& [format, input] : cases) {
        SCOPED_TRACE(std::string(format) + " " + input.filename().string());
        std::string out;
        std::string err;
        ASSERT_EQ(
            Merge("--format " + std::string(format) + " " + OutArg() + " " +
                      ShellQuote(media_->Path("video.mp4")) + " " + ShellQuote(input.string()),
                  &out, &err),
            0)
            << err;
        const fs::path written = LastLine(out);
        // A single "audio" line means exactly one audio stream was written.
        EXPECT_EQ(RunFfprobe("-v error -select_streams a -show_entries stream=codec_type -of "
                             "csv=p=0 " +
                             ShellQuote(written.string())),
                  "audio\n");
        std::string errors;
        // Decoding the whole file to the null muxer, with errors folded into the captured output,
        // catches broken packets that ffprobe's header check would miss.
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(written.string()) +
                                 " -f null - 2>&1",
                             &errors),
                  0);
        EXPECT_TRUE(errors.empty()) << errors;
        fs::remove(written);
    }
}

TEST_F(MergeCliTest, AFrameSizeIsNamedByItsNameItsDimensionsOrItsWholeEntry) {
    const struct {
        const char* format;
        const char* size;
        const char* option;
    } cases[] = {
        {"MP4", "hd720", "-s 1280x720"},
        {"MP4", "HD1080", "-s 1920x1080"},
        {"3GP", "qcif", "-s 176x144"},
        {"MKV", "640x480", "-s 640x480"},
        {"MKV", "1280x720 - hd720", "-s 1280x720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string out;
        std::string err;
        ASSERT_EQ(
            Merge("--dry-run --format " + std::string(c.format) + " --size " + ShellQuote(c.size) +
                      " " + OutArg() + " " + ShellQuote(media_->Path("video.mp4")) + " " +
                      ShellQuote(media_->Path("short.mp3")),
                  &out, &err),
            0)
            << err;
        // Only the -s option in the printed plan is compared; every form must resolve to the same
        // dimensions.
        EXPECT_NE(out.find(c.option), std::string::npos) << out;
    }
}

TEST_F(MergeCliTest, LibrariesThatCannotBeLoadedAreReportedAsSuch) {
    // A copy of the program whose "LibAV" folder holds a broken library.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin / "LibAV");
    // The copy is used so that the LibAV folder next to it, not the build's libraries, is what the
    // program finds.
    fs::copy_file(kProgram, bin / "tavrin-merge");
    std::ofstream(bin / "LibAV" / "libavutil.so.57") << "not a library\n";
    for (const char* mode : {"", "--dry-run "}) {
        SCOPED_TRACE(mode);
        std::string err;
        const int status = RunCommand(
            "HOME=" + ShellQuote(dir_.path().string()) +
                " XDG_CONFIG_HOME=" + ShellQuote((dir_.path() / "config").string()) + " " +
                ShellQuote((bin / "tavrin-merge").string()) + " " + mode + "--format MP4 " +
                OutArg() + " " + ShellQuote(media_->Path("video.mp4")) + " " +
                ShellQuote(media_->Path("short.mp3")) + " 2>&1 >/dev/null",
            &err);
        // Both a real run and a dry run must stop at loading, before the video is opened.
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find("media libraries could not be loaded"), std::string::npos) << err;
        EXPECT_NE(err.find((bin / "LibAV").string()), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot open the video file"), std::string::npos) << err;
        EXPECT_TRUE(FolderEntries(out_).empty());
    }
}

TEST_F(MergeCliTest, CtrlCDuringTheFinalTaskKeepsAPlayablePartialFile) {
    // Long and large enough for the final task to be caught running.
    const fs::path video = MakeMergeVideo(dir_, "long.mp4", 60, "640x480");
    std::string songs;
    // Three 25 s songs make 75 s, longer than the video, so they are joined and the final task
    // encodes the cut result.
    for (const int frequency : {330, 550, 770}) {
        songs += " " + ShellQuote(MakeSong(dir_, "long" + std::to_string(frequency) + ".mp3", 25,
                                           frequency)
                                      .string());
    }
    // Wait until the final task's file (under its hidden name while it is
    // written) holds data, then send SIGINT.
    const std::string script =
        "cd " + ShellQuote(dir_.path().string()) + " && HOME=. XDG_CONFIG_HOME=./config " +
        kProgram + " --format MKV " + OutArg() + " " + ShellQuote(video.string()) + songs +
        " >merge.out 2>merge.err & pid=$!; "
        "for i in $(seq 1 1200); do "
        "  f=$(ls " +
        ShellQuote(out_.string()) +
        "/.tavrin-partial-* 2>/dev/null | head -n1); "
        "  if [ -n \"$f\" ] && [ $(stat -c %s \"$f\") -gt 50000 ]; then break; fi; "
        "  sleep 0.05; "
        "done; kill -INT $pid; wait $pid; echo $?";
    std::string output;
    // The script ends with echo, so its own status is 0 whatever the program returned; the
    // program's status is the last line printed.
    ASSERT_EQ(RunCommand(script, &output), 0);
    // A shell reports a process ended by SIGINT as 128 + 2 = 130.
    EXPECT_EQ(LastLine(output), "130");
    std::ifstream err_in(dir_.path() / "merge.err");
    std::stringstream err;
    err << err_in.rdbuf();
    EXPECT_NE(err.str().find("stopped"), std::string::npos) << err.str();

    const auto entries = FolderEntries(out_);
    // One entry means the partial file was renamed to the final name and no temporary file stayed.
    ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(entries);
    const fs::path file = out_ / entries.front();
    EXPECT_EQ(entries.front(), "merger-long-tempaudio-long330_(new).mkv");
    // Playable: cut short, and it decodes to its end without an error.
    const double seconds = StreamSeconds(file, "v");
    const std::string duration = RunFfprobe("-v error -show_entries format=duration -of csv=p=0 " +
                                            ShellQuote(file.string()));
    // More than half a second was written, yet less than the 60 s video, so the file really was
    // cut short.
    EXPECT_GT(std::stod(duration), 0.5);
    EXPECT_LT(std::stod(duration), 59);
    (void)seconds;
    std::string decode_errors;
    EXPECT_EQ(
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file.string()) + " -f null - 2>&1",
                   &decode_errors),
        0);
    EXPECT_TRUE(decode_errors.empty()) << decode_errors;
}

}  // namespace
}  // namespace tavrin::testing
