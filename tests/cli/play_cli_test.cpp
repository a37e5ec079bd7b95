// tavrin-play: its arguments, and playing a file to the end with SDL's disk
// audio driver and no display.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/play_arguments.h"
#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"

namespace tavrin::testing {
namespace {

// Times are kept in microseconds. "1:02.5" is read as 1 minute plus 2.5 seconds, 62.5 s, so Start
// is 62500000. "--length 3" gives 3000000. The table of refused lines reuses the same `error`
// string, and each failing call must replace it with its own message.
TEST(PlayArguments, ReadsEveryOptionAndRefusesBadOnes) {
    std::string error;
    // Options may come before the file name. The single dash-less word "clip.mp4" is taken as the
    // file.
    const auto all = cli::ParsePlayArguments(
        {"--no-display", "--no-audio", "--volume", "64", "--mute", "--start-paused", "--start",
         "1:02.5", "--length", "3", "--aspect", "1.78", "-v", "clip.mp4"},
        error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->File, "clip.mp4");
    EXPECT_TRUE(all->NoDisplay && all->NoAudio && all->Mute && all->StartPaused && all->Verbose);
    EXPECT_EQ(all->Volume, 64);
    EXPECT_EQ(all->Start, 62500000);
    EXPECT_EQ(all->Length, 3000000);
    EXPECT_FLOAT_EQ(all->Aspect, 1.78f);

    // After "--" a word that starts with a dash is still the file name, not an option. With no
    // options given, Volume falls back to 128, the top of its 0 to 128 range, and Start stays 0.
    const auto plain = cli::ParsePlayArguments({"--", "-odd name.wav"}, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->File, "-odd name.wav");
    EXPECT_EQ(plain->Volume, 128);
    EXPECT_FALSE(plain->Start);

    // Each line must fail with exactly this text. "129" and "-1" fall outside 0 to 128. In "1:75"
    // the seconds after a colon must stay below 60. An option at the end with no value after it
    // gives "Missing value".
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{}, "No file to play."},
        {{"a.wav", "b.wav"}, "Only one file can be played."},
        {{"--volume", "129", "a.wav"}, "Invalid volume \"129\": give 0 to 128."},
        {{"--volume", "-1", "a.wav"}, "Invalid volume \"-1\": give 0 to 128."},
        {{"--start", "1:75", "a.wav"}, "Invalid time \"1:75\" for --start."},
        {{"--length", "x", "a.wav"}, "Invalid time \"x\" for --length."},
        {{"--aspect", "wide", "a.wav"}, "Invalid aspect ratio \"wide\"."},
        {{"a.wav", "--start"}, "Missing value for --start."},
        {{"--loud", "a.wav"}, "Unknown option --loud."},
    };
    // `error` is shared by every case, so each refusal must overwrite the message left by the one
    // before.
    for (const auto& [args, message] : bad) {
        EXPECT_FALSE(cli::ParsePlayArguments(args, error)) << message;
        EXPECT_EQ(error, message);
    }

    // Each colon multiplies the fields to its left by 60. "1:00:00" is 3600 s, or 3600000000 µs.
    // "2:03" is 2×60+3 = 123 s.
    const std::pair<const char*, int64_t> times[] = {
        {"0", 0}, {"12.5", 12500000}, {"1:00:00", 3600000000}, {"2:03", 123000000}};
    for (const auto& [text, value] : times) {
        EXPECT_EQ(cli::ParsePlayTime(text), value) << text;
    }
    // These are refused: empty text, a colon with no digits on one side, a negative time, a
    // fraction in a field followed by a colon ("1.5:00"), a field of 60 after a colon, "nan", and
    // "1e400", which is beyond a double's range.
    for (const char* text : {"", ":", "1:", "-3", "1.5:00", "1:60", "nan", "1e400"}) {
        EXPECT_FALSE(cli::ParsePlayTime(text)) << text;
    }
}

// The same parser takes the short options of a command-line player. -volume is a percent scaled
// onto 0 to 128, so 50 becomes 64. -sync ext is 2 and -showmode waves is 1. -framedrop sets
// FrameDrop to 1 and -drp 1 sets TimestampChoice to 1. -sws_flags and -probesize become no field
// of their own. They are kept in LibraryOptions as name/value pairs, in command-line order,
// without the leading dash.
TEST(PlayArguments, ReadsTheShortOptionsOfACommandLinePlayer) {
    std::string error;
    const auto all = cli::ParsePlayArguments({"-ss",
                                              "1.5",
                                              "-t",
                                              "2",
                                              "-an",
                                              "-vn",
                                              "-sn",
                                              "-sync",
                                              "ext",
                                              "-vf",
                                              "hflip,negate",
                                              "-af",
                                              "volume=0.5",
                                              "-fs",
                                              "-x",
                                              "320",
                                              "-y",
                                              "240",
                                              "-left",
                                              "10",
                                              "-top",
                                              "-20",
                                              "-window_title",
                                              "My clip",
                                              "-framedrop",
                                              "-loop",
                                              "3",
                                              "-autoexit",
                                              "-volume",
                                              "50",
                                              "-f",
                                              "mp4",
                                              "-codec:v",
                                              "h264",
                                              "-acodec",
                                              "aac",
                                              "-ast",
                                              "2",
                                              "-vst",
                                              "0",
                                              "-sst",
                                              "4",
                                              "-showmode",
                                              "waves",
                                              "-genpts",
                                              "-drp",
                                              "1",
                                              "-deinterlace",
                                              "-sws_flags",
                                              "bilinear",
                                              "-probesize",
                                              "5000",
                                              "clip.mp4"},
                                             error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->File, "clip.mp4");
    EXPECT_EQ(all->Start, 1500000);
    EXPECT_EQ(all->Length, 2000000);
    EXPECT_TRUE(all->NoAudio && all->NoVideo && all->NoSubtitles && all->FullScreen &&
                all->GeneratePts && all->Deinterlace);
    EXPECT_EQ(all->Sync, 2);
    EXPECT_EQ(all->VideoFilters, "hflip,negate");
    EXPECT_EQ(all->AudioFilters, "volume=0.5");
    EXPECT_EQ(all->Width, 320);
    EXPECT_EQ(all->Height, 240);
    EXPECT_EQ(all->Left, 10);
    // "-20" is taken as the value of -top, not as an option, so a negative offset comes through as
    // written.
    EXPECT_EQ(all->Top, -20);
    EXPECT_EQ(all->WindowTitle, "My clip");
    EXPECT_EQ(all->FrameDrop, 1);
    EXPECT_EQ(all->Loop, 3);
    EXPECT_EQ(all->Volume, 64);  // 50 % of 128
    EXPECT_EQ(all->Format, "mp4");
    EXPECT_EQ(all->VideoCodec, "h264");
    EXPECT_EQ(all->AudioCodec, "aac");
    EXPECT_EQ(all->AudioStream, 2);
    EXPECT_EQ(all->VideoStream, 0);
    EXPECT_EQ(all->SubtitleStream, 4);
    // Show modes count in the order video, waves, rdft, giving 0, 1, 2.
    EXPECT_EQ(all->ShowMode, 1);
    EXPECT_EQ(all->TimestampChoice, 1);
    const std::vector<std::pair<std::string, std::string>> library{{"sws_flags", "bilinear"},
                                                                   {"probesize", "5000"}};
    EXPECT_EQ(all->LibraryOptions, library);

    // Each case gives the Sync, ShowMode and FrameDrop expected for its line. A -1 is what
    // ShowMode and FrameDrop hold when their option is absent.
    struct Case {
        std::vector<std::string> args;
        int sync;
        int show_mode;
        int frame_drop;
    };
    // Sync names map audio to 0, video to 1 and ext to 2, and the number "2" is accepted as it
    // stands. -noframedrop gives 0 where -framedrop gives 1.
    const Case modes[] = {
        {{"-sync", "audio", "a"}, 0, -1, -1},
        {{"-sync", "video", "-showmode", "video", "a"}, 1, 0, -1},
        {{"-sync", "2", "-showmode", "rdft", "-noframedrop", "a"}, 2, 2, 0},
    };
    for (const Case& test : modes) {
        const auto parsed = cli::ParsePlayArguments(test.args, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->Sync, test.sync);
        EXPECT_EQ(parsed->ShowMode, test.show_mode);
        EXPECT_EQ(parsed->FrameDrop, test.frame_drop);
    }

    // Each short option names its own range in the message. -volume takes 0 to 100, -x takes 1 to
    // 16384, -loop takes 0 to 1000000, and stream indexes take -1 to 100000. "1x" is refused
    // because of the trailing character. "-ss -4" is refused as a time, not a number, since
    // negative times fail.
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"-sync", "clock", "a"},
         "Invalid value \"clock\" for -sync: give one of audio, video, ext."},
        {{"-showmode", "bars", "a"},
         "Invalid value \"bars\" for -showmode: give one of video, waves, rdft."},
        {{"-volume", "101", "a"}, "Invalid value \"101\" for -volume: give 0 to 100."},
        {{"-x", "0", "a"}, "Invalid value \"0\" for -x: give 1 to 16384."},
        {{"-loop", "two", "a"}, "Invalid value \"two\" for -loop: give 0 to 1000000."},
        {{"-ast", "1x", "a"}, "Invalid value \"1x\" for -ast: give -1 to 100000."},
        {{"-ss", "-4", "a"}, "Invalid time \"-4\" for -ss."},
        {{"a", "-af"}, "Missing value for -af."},
        {{"a", "-vf"}, "Missing value for -vf."},
        {{"a", "-probesize"}, "Missing value for -probesize."},
    };
    for (const auto& [args, message] : bad) {
        EXPECT_FALSE(cli::ParsePlayArguments(args, error)) << message;
        EXPECT_EQ(error, message);
    }
}

// This is the path of the built player, resolved once and pasted into every shell command below.
const std::string kProgram = ProgramPath("tavrin-play");

// `status` stays -1 unless RunCommand sets it. `out` is the standard output RunCommand captured.
// `err` is standard error, read back from a file after the run.
struct PlayRun {
    int status = -1;
    std::string out;
    std::string err;
};

PlayRun RunPlay(const TempDir& dir, const std::string& arguments) {
    PlayRun run;
    const auto err_file = dir / "stderr.txt";
    // The `2>` redirection truncates stderr.txt, so each run in the same folder sees only its own
    // messages.
    run.status = RunCommand(
        "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote((dir / "sound.raw").string()) +
            " timeout 30 " + ShellQuote(kProgram) + " " + arguments + " 2>" +
            ShellQuote(err_file.string()) + " </dev/null",
        &run.out);
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    run.err = text.str();
    return run;
}

// A 0.6 s tone is played with --verbose. The output must open with "state: play", show the final
// position 0.600000 directly before "state: end", and close with "state: stop". The raw sound file
// must reach 0.6 × 44100 samples × 2 bytes = 52920 bytes.
TEST(PlayCli, PlaysToTheEndAndReportsStatesAndPositions) {
    TempDir dir;
    const auto tone = MakeTone(dir, "tone.wav", 0.6, 440);
    const PlayRun run = RunPlay(dir, "--no-display --verbose " + ShellQuote(tone.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("state: play\n")) << run.out;
    EXPECT_NE(run.out.find("position: 0.600000\nstate: end\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("state: stop\n")) << run.out;
    // 0.6 s of 16-bit mono at 44100 Hz was sent, give or take a buffer.
    EXPECT_GE(std::filesystem::file_size(dir / "sound.raw"), 52920u);
}

// Starting 1 s into a 3 s tone with a 0.3 s length stops the run by length alone. The output holds
// no "state: end", and without --verbose no positions either. A missing file exits 1 with the
// system's reason. --version prints the four parts of the version joined by dots. A refused option
// exits 2, with the program name in front of the parser's message.
TEST(PlayCli, StopsAtTheEndOfItsLengthAndFailsOnFilesItCannotPlay) {
    TempDir dir;
    const auto tone = MakeTone(dir, "tone.wav", 3.0, 440);
    const PlayRun cut =
        RunPlay(dir, "--no-display --start 1 --length 0.3 " + ShellQuote(tone.string()));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "state: play\nstate: stop\n");

    const PlayRun missing = RunPlay(dir, "--no-display " + ShellQuote((dir / "none.wav").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.wav: No such file or directory"), std::string::npos)
        << missing.err;

    const PlayRun version = RunPlay(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tavrin-play " + std::to_string(TAVRIN_VERSION_MAJOR + 0) + "." +
                               std::to_string(TAVRIN_VERSION_MINOR + 0) + "." +
                               std::to_string(TAVRIN_VERSION_PATCH + 0) + "." +
                               std::to_string(TAVRIN_VERSION_TWEAK + 0) + "\n");

    const PlayRun usage = RunPlay(dir, "--volume 200 x.wav");
    // Status 2 marks a command line the parser refused, while status 1 above marked a file that
    // could not be played.
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.starts_with("tavrin-play: Invalid volume")) << usage.err;
}

// -sws_flags, -probesize and -f wav are not fields of the parsed arguments, yet the tone still
// plays to "state: stop" with them. An unknown option name fails the run, and so does a bad value
// or an unknown format. Each failure is reported with the program name in front.
TEST(PlayCli, LibraryOptionsAreTakenOrNamedWhenUnknown) {
    TempDir dir;
    const auto tone = MakeTone(dir, "tone.wav", 0.3, 440);
    const PlayRun known = RunPlay(
        dir, "-nodisp -sws_flags bilinear -probesize 100000 -f wav " + ShellQuote(tone.string()));
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_TRUE(known.out.ends_with("state: stop\n")) << known.out;

    const std::pair<std::string, std::string> refused[] = {
        {"-no_such_option 1", "tavrin-play: Option no_such_option not found."},
        // Format options are checked when the file is opened with them.
        {"-probesize lots", "tavrin-play: " + tone.string() + ": Invalid argument"},
        {"-f no_such_format", "tavrin-play: Unknown input format: no_such_format"},
    };
    // Only a non-zero status is required. The message is matched as a prefix, so more text may
    // follow it on the line.
    for (const auto& [options, message] : refused) {
        const PlayRun run = RunPlay(dir, "-nodisp " + options + " " + ShellQuote(tone.string()));
        EXPECT_NE(run.status, 0) << options;
        EXPECT_TRUE(run.err.starts_with(message)) << run.err;
    }
}

// The positions printed with -v (in seconds) before and after the seek, and
// where the program says it landed.
struct SeekRun {
    std::vector<double> before;
    // This stays -1 when no "seek: " line was printed, and the EXPECT_NEAR against it then fails.
    double landed = -1;
    std::vector<double> after;
};

// Once one position has gone into `after`, every later one goes there too, so a later small value
// never returns to `before`. For example, with `before` ending at 1.04 a position of 11.10 exceeds
// 1.04+5, starts `after`, and 11.14 follows it. `std::stod` throws on a line whose number cannot
// be read.
SeekRun ReadSeekRun(const std::string& out) {
    SeekRun run;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("seek: ")) {
            // substr(6) drops the "seek: " prefix and keeps the number.
            run.landed = std::stod(line.substr(6));
        } else if (line.starts_with("position: ")) {
            // The first jump forward of more than 5 s is the seek.
            const double position = std::stod(line.substr(10));
            const bool jumped =
                !run.after.empty() || (!run.before.empty() && position > run.before.back() + 5.0);
            (jumped ? run.after : run.before).push_back(position);
        }
    }
    return run;
}

// A 16 s clip with a key frame every 100 frames (4 s at 25 fps) plays in a virtual X display. The
// Right-arrow escape is sent once a position between 1 and 2 s is printed, and q follows 3 s after
// the seek line. The seek must land 10 s past the last position before it, and play must then go
// on at wall-clock speed.
TEST(PlayCli, ARightKeySeeksTenSecondsExactlyAndPlaysOn) {
    TempDir dir;
    const auto clip = dir / "clip.mp4";
    // Key frames 4 s apart: a seek to the key frame before would fall short.
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=16 -f lavfi -i "
                  "sine=frequency=440:duration=16 -c:v libx264 -preset ultrafast -g 100 "
                  "-pix_fmt yuv420p -c:a aac -shortest " +
                  ShellQuote(clip.string())));
    // The keys come through a terminal: Right once it plays past 1 s, q 3 s
    // after it said where the seek landed.
    const std::string printed = ShellQuote((dir / "out.txt").string());
    // This is a shell loop that polls out.txt up to 400 times, 0.1 s apart (40 s in all), for a
    // pattern. It goes on whether or not the pattern turned up. `%s` marks where the quoted
    // pattern goes.
    const std::string wait_for =
        "for i in $(seq 400); do grep -q %s " + printed + " && break; sleep 0.1; done; ";
    // Only the first "%s" is replaced, which is the only one wait_for holds.
    const auto waiting_for = [&wait_for](const std::string& pattern) {
        std::string command = wait_for;
        command.replace(command.find("%s"), 2, ShellQuote(pattern));
        return command;
    };
    // The key writer's output is piped into `script`, which runs the player on a terminal so that
    // it can read keys. `script -f` flushes each write to out.txt, so the greps see lines as they
    // are printed. The player command is quoted twice: once as the -c argument and once for the
    // outer shell. xvfb-run -a takes a free display number, and `timeout -s KILL 60` bounds the
    // whole run.
    const int status = RunCommand(
        "(" + waiting_for("^position: 1\\.") + "printf '\\033[C'; " + waiting_for("^seek: ") +
        "sleep 3; printf q; sleep 1) | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
        ShellQuote((dir / "sound.raw").string()) +
        " timeout -s KILL 60 xvfb-run -a -s '-screen 0 1024x768x24' script -qfc " +
        ShellQuote(ShellQuote(kProgram) + " -v " + ShellQuote(clip.string())) + " /dev/null >" +
        printed + " 2>/dev/null");
    std::ifstream printed_file(dir / "out.txt");
    const std::string out(std::istreambuf_iterator<char>(printed_file), {});
    // The pipeline's status is that of its last command, the timeout/xvfb-run chain, so a killed
    // or failing player shows up here.
    ASSERT_EQ(status, 0) << out;
    const SeekRun run = ReadSeekRun(out);
    ASSERT_FALSE(run.before.empty()) << out;
    ASSERT_FALSE(run.after.empty()) << out;
    // Where it was when the key came, plus 10 s, to within a frame or two
    // (the key reaches the player a refresh or so after that position).
    EXPECT_NEAR(run.landed, run.before.back() + 10.0, 0.1) << out;
    EXPECT_NEAR(run.after.front(), run.landed, 0.1) << out;
    // Then on with the wall clock for the 3 s until q: no picture held.
    EXPECT_GT(run.after.back() - run.landed, 2.0) << out;
    // 3.5 s is the 3 s wait before q plus a margin for the time q takes to stop the player.
    EXPECT_LT(run.after.back() - run.landed, 3.5) << out;
    // A step of 0.5 s or more between two printed positions would mean a picture was held.
    for (std::size_t i = 1; i < run.after.size(); ++i) {
        EXPECT_LT(run.after[i] - run.after[i - 1], 0.5) << "held before " << run.after[i];
    }
}

// With no writer, opening the FIFO blocks, and the run must still end on SIGINT and on SIGTERM
// sent 1 s after it started. The expected 130 and 143 follow the shell's numbering of 128 plus the
// signal: INT is 2 and TERM is 15. `wait $!` gives the status of the background job, and the echo
// prints it.
TEST(PlayCli, ANamedPipeWithoutWriterEndsOnEitherStopSignal) {
    TempDir dir;
    const auto pipe = dir / "pipe.mp4";
    ASSERT_EQ(RunCommand("mkfifo " + ShellQuote(pipe.string())), 0);
    const std::pair<const char*, int> signals[] = {{"INT", 130}, {"TERM", 143}};
    for (const auto& [name, status] : signals) {
        SCOPED_TRACE(name);
        // The program blocks opening the pipe; the signal must still end it.
        std::string out;
        const int result = RunCommand(
            "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote((dir / "sound.raw").string()) +
                " timeout -s KILL 20 " + ShellQuote(kProgram) + " --no-display " +
                ShellQuote(pipe.string()) + " </dev/null 2>" +
                ShellQuote((dir / "stderr.txt").string()) + " & sleep 1; kill -" + name +
                " $!; wait $!; echo \"exit $?\"",
            &out);
        // RunCommand returns the echo's status, 0 in any case; the player's own status is read
        // from `out`.
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find("exit " + std::to_string(status)), std::string::npos) << out;
    }
}

// A 2 s MP4 with its index at the front (+faststart) is cut to half its bytes and played with a
// display under xvfb-run. The run must reach "state: end", print "state: stop" last and exit 0,
// inside a 30 s kill timeout.
TEST(PlayCli, ATruncatedFileWithADisplayPlaysToItsEndAndQuits) {
    TempDir dir;
    const auto whole = dir / "whole.mp4";
    ASSERT_TRUE(RunFfmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-movflags +faststart " +
        ShellQuote(whole.string())));
    const auto half = dir / "half.mp4";
    std::filesystem::copy_file(whole, half);
    // Integer division: the copy keeps the first floor(size/2) bytes.
    std::filesystem::resize_file(half, std::filesystem::file_size(whole) / 2);
    std::string out;
    const int status = RunCommand(
        "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote((dir / "sound.raw").string()) +
            " timeout -s KILL 30 xvfb-run -a -s '-screen 0 1024x768x24' " + ShellQuote(kProgram) +
            " " + ShellQuote(half.string()) + " </dev/null 2>/dev/null",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("state: end\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("state: stop\n")) << out;
}

}  // namespace
}  // namespace tavrin::testing
