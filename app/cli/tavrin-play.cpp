// tavrin-play: the player component behind a command line. Plays one file;
// space pauses and resumes, q or Esc quits, Left/Right seek 10 s back and
// forward (in the player's window, or on the terminal); a click in the window
// seeks to its place across it. Prints the state changes and, with --verbose,
// the positions. Exits 0 at the end of the file or when told to quit, 1 when
// the file cannot be played, 128 + the signal's number when SIGINT or SIGTERM
// stopped it.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/play_arguments.h"
#include "media/player/custom_player.h"
#include "media/runtime/main_thread.h"

namespace {

constexpr char kUsage[] =
    "Usage: tavrin-play [OPTIONS] FILE\n"
    "Plays a media FILE with its sound.\n"
    "\n"
    "Options:\n"
    "  --no-display, -nodisp   show no pictures (no window)\n"
    "  --no-audio, -an         play no sound\n"
    "  -vn, -sn                play no pictures / no subtitles\n"
    "  --volume N              sound volume, 0 to 128 (default 128)\n"
    "  -volume P               sound volume in percent, 0 to 100\n"
    "  --mute                  play silence\n"
    "  --start-paused          open paused; space starts\n"
    "  --start T, -ss T        start at T (seconds, or [[hh:]mm:]ss[.frac])\n"
    "  --length T, -t T        play T long, then quit\n"
    "  -loop N                 play N times (0: for ever)\n"
    "  -autoexit               quit at the end (always done)\n"
    "  --aspect R              display aspect ratio: R > 0 forced, 0 the picture's,\n"
    "                          R < 0 the window's\n"
    "  -sync audio|video|ext   the master clock (default audio)\n"
    "  -framedrop              drop late pictures even when they are the master\n"
    "  -noframedrop            never drop late pictures\n"
    "  -vf FILTERS             filter the pictures\n"
    "  -af FILTERS             filter the sound\n"
    "  -deinterlace            deinterlace the pictures\n"
    "  -showmode MODE          video, waves or rdft (the scrolling spectrum)\n"
    "  -fs                     start in full screen\n"
    "  -x W -y H               window size\n"
    "  -left X -top Y          window place (default: centred)\n"
    "  -window_title TEXT      window title (default: the file's name)\n"
    "  -f FMT                  force the input format\n"
    "  -codec:v|a|s NAME       force a decoder (also -vcodec, -acodec, -scodec)\n"
    "  -vst N, -ast N, -sst N  play stream N of its kind\n"
    "  -genpts                 generate missing time stamps\n"
    "  -drp N                  picture times: -1 best effort, 0 decoding, 1 presentation\n"
    "  -NAME VALUE             a format, codec or scaler option (e.g. -sws_flags bilinear)\n"
    "  -v, --verbose           print the positions and where seeks land\n"
    "  -h, --help              print this help\n"
    "      --version           print the program's version\n"
    "\n"
    "Keys: space pause/resume, q or Esc quit, Left/Right seek 10 s, Down/Up 60 s,\n"
    "f full screen, m mute, 9/0 volume down/up, w picture, waveform or spectrum, s next\n"
    "picture (then paused); a click in the window seeks to its place across it.\n"
    "The media libraries and SDL are taken from the folder \"LibAV\" next to the\n"
    "program when it holds them, else from the system.\n"
    "Exit status: 0 at the end of the file or on quit, 1 when the file cannot be\n"
    "played, 2 on a usage error or when the libraries cannot be loaded, 130 or 143\n"
    "when SIGINT or SIGTERM stopped it.\n";

// The player's volume runs 0 to 128, so the 9 and 0 keys move it by 8 and sixteen presses cross
// the whole range.
constexpr int kVolumeStep = 8;  // of 128

// The names are read by the state's numeric value, so their order must follow TPlayState's values.
const char* StateName(tavrin::TPlayState state) {
    static const char* const kNames[] = {"play", "pause", "resume", "step", "stop", "end"};
    return kNames[state];
}

// The terminal in single-key mode while the player runs, restored after.
class RawTerminal {
public:
    // Raw mode is set only when standard input is a terminal whose settings could be read; ICANON
    // off hands each key over without waiting for Enter, ECHO off keeps keys off the screen, and
    // VMIN and VTIME of 0 make a read return at once with what is there.
    RawTerminal() {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios raw = saved_;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            // active_ is true only when the change took, so the destructor and Keys do nothing
            // otherwise.
            active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    ~RawTerminal() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // The keys typed since the last call, as SDL key codes.
    std::vector<int> Keys() {
        std::vector<int> keys;
        // poll with a zero timeout never blocks: with nothing typed, or no raw mode, the list is
        // empty; otherwise at most 64 bytes are read per call.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (!active_ || ::poll(&input, 1, 0) <= 0) {
            return keys;
        }
        char bytes[64];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        for (ssize_t i = 0; i < count; ++i) {
            // An Escape byte followed by '[' and one more byte in the same read is an arrow: ESC [
            // C gives SDLK_RIGHT and the three bytes are used up; an unknown final byte gives 0,
            // which the key handler ignores.
            if (bytes[i] == 27 && i + 2 < count && bytes[i + 1] == '[') {
                const char arrow = bytes[i + 2];
                keys.push_back(arrow == 'C'   ? int{SDLK_RIGHT}
                               : arrow == 'D' ? int{SDLK_LEFT}
                               : arrow == 'A' ? int{SDLK_UP}
                               : arrow == 'B' ? int{SDLK_DOWN}
                                              : 0);
                i += 2;
            } else {
                // Any other byte is its own character code, e.g. 'q' stays 'q'; an Escape byte not
                // starting such a sequence is SDLK_ESCAPE.
                keys.push_back(bytes[i] == 27 ? int{SDLK_ESCAPE} : int{bytes[i]});
            }
        }
        return keys;
    }

private:
    termios saved_{};
    bool active_ = false;
};

// SIGINT and SIGTERM, taken by a thread of their own (the others block
// them): each asks the main thread to stop the player, again every 200 ms
// until it has, since an open in progress may start its blocking call just
// after a stop was asked.
class StopSignals {
public:
    // The three signals are blocked in the calling thread before the watcher starts; threads it
    // starts later inherit that mask, so only the watcher's sigwait takes them. SIGUSR1 serves
    // only to wake sigwait from the destructor.
    explicit StopSignals(tavrin::TCustomPlayer& player) : player_(player) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGUSR1);  // our own wake-up at exit
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~StopSignals() {
        // exiting_ is set before the wake-up signal, so the woken watcher leaves both of its loops
        // instead of waiting again.
        exiting_ = true;
        pthread_kill(watcher_.native_handle(), SIGUSR1);
        watcher_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that stopped the player, 0 when none.
    int Received() const { return received_.load(); }

private:
    // The first loop waits for SIGINT or SIGTERM, going round again on a SIGUSR1 that came without
    // exit; the second, reached after a stop signal, posts Stop to the main thread every 200 ms
    // until the destructor sets exiting_.
    void Watch() {
        int signal = 0;
        while (sigwait(&signals_, &signal) == 0 && !exiting_.load()) {
            if (signal == SIGINT || signal == SIGTERM) {
                // received_ is stored before the first Stop is posted, so by the time the player
                // stops the main thread can tell a signal did it.
                received_ = signal;
                break;
            }
        }
        while (!exiting_.load()) {
            tavrin::PostToMainThread([this] { player_.Stop(false); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    tavrin::TCustomPlayer& player_;
    sigset_t signals_{};
    std::atomic<bool> exiting_{false};
    std::atomic<int> received_{0};
    std::thread watcher_;
};

// Seeks exactly to target µs and, when verbose, prints the position reached
// once the first picture (or sound) from there is playing.
void SeekAndTell(tavrin::TCustomPlayer& player, int64_t target, bool verbose) {
    using namespace std::chrono;
    // A snapshot of the settled-positions count taken before the seek; a change in it marks the
    // first position reached from the target.
    const int64_t settled = player.PositionsSettled();
    player.Seek(tavrin::kSeekExact, true, target);
    if (!verbose) {
        return;
    }
    // The position is known again once a picture (or sound) from the target
    // plays; a seek that failed leaves it where it was.
    const auto deadline = steady_clock::now() + seconds(2);
    // Messages are handled in 5 ms waits meanwhile, so the player's main-thread work goes on;
    // after 2 seconds, or a stop, the current position is printed as it is.
    while (player.PositionsSettled() == settled && player.PlayState() != tavrin::psStop &&
           steady_clock::now() < deadline) {
        tavrin::WaitForMessages(milliseconds(5));
    }
    const int64_t reached = player.CurrentPosition();
    // A negative position is unknown and prints nothing. The µs split into seconds and a six-digit
    // fraction: 12345678 prints 12.345678, 5000000 prints 5.000000.
    if (reached >= 0) {
        std::printf("seek: %" PRId64 ".%06" PRId64 "\n", reached / 1000000, reached % 1000000);
        std::fflush(stdout);
    }
}

}  // namespace

// Help, version and usage errors are answered before the main thread, player or signal watcher
// exist; after Open fails or play ends, a received signal turns the exit into 128 plus its number.
int main(int argc, char** argv) {
    using namespace tavrin;
    std::string error;
    const auto arguments =
        cli::ParsePlayArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!arguments) {
        std::fprintf(stderr, "tavrin-play: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (arguments->Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments->Version) {
        std::printf("tavrin-play %d.%d.%d.%d\n", TAVRIN_VERSION_MAJOR + 0, TAVRIN_VERSION_MINOR + 0,
                    TAVRIN_VERSION_PATCH + 0, TAVRIN_VERSION_TWEAK + 0);
        return 0;
    }
    InitMainThread();

    TDEDudevo player;
    // Declared after the player, so it is destroyed first: the watcher is joined before the player
    // it posts Stop to goes away.
    const StopSignals stop_signals(player);  // before any other thread starts
    const auto stopped_exit = [&stop_signals] {
        std::fprintf(stderr, "tavrin-play: stopped\n");
        return 128 + stop_signals.Received();
    };
    // A failed library load exits with 2, as the usage text lists, not with the file error 1.
    if (!player.LoadLibraries(DefaultLibraryFolder(), true)) {
        std::fprintf(stderr, "tavrin-play: %s\n", player.LastErrorText().c_str());
        return 2;
    }
    player.SetDisableDisplay(arguments->NoDisplay);
    player.SetDisableAudio(arguments->NoAudio);
    player.SetAudioVolume(arguments->Volume);
    player.SetMute(arguments->Mute);
    player.SetAspectRatio(arguments->Aspect);
    player.SetDisableVideo(arguments->NoVideo);
    player.SetDisableSubtitles(arguments->NoSubtitles);
    player.SetSyncMode(static_cast<TSyncMode>(arguments->Sync));
    player.SetFrameDrop(arguments->FrameDrop);
    player.SetVideoFilters(arguments->VideoFilters);
    player.SetAudioFilters(arguments->AudioFilters);
    player.SetDeinterlace(arguments->Deinterlace);
    player.SetFullScreen(arguments->FullScreen);
    // The window size is passed only when both -x and -y are positive; otherwise 0 by 0 is passed.
    player.SetScreenSize(arguments->Width > 0 && arguments->Height > 0 ? arguments->Width : 0,
                         arguments->Width > 0 && arguments->Height > 0 ? arguments->Height : 0);
    player.SetWindowTitle(arguments->WindowTitle);
    player.SetWindowPosition(arguments->Left.value_or(kWindowCentred),
                             arguments->Top.value_or(kWindowCentred));
    player.SetForcedFormat(arguments->Format);
    player.SetDecoderName(AVMEDIA_TYPE_VIDEO, arguments->VideoCodec);
    player.SetDecoderName(AVMEDIA_TYPE_AUDIO, arguments->AudioCodec);
    player.SetDecoderName(AVMEDIA_TYPE_SUBTITLE, arguments->SubtitleCodec);
    player.SetWantedStream(AVMEDIA_TYPE_AUDIO, arguments->AudioStream);
    player.SetWantedStream(AVMEDIA_TYPE_VIDEO, arguments->VideoStream);
    player.SetWantedStream(AVMEDIA_TYPE_SUBTITLE, arguments->SubtitleStream);
    player.SetShowMode(static_cast<TShowMode>(arguments->ShowMode));
    player.SetGenerateTimestamps(arguments->GeneratePts);
    player.SetTimestampChoice(arguments->TimestampChoice);
    // Each -NAME VALUE option is handed to the player's options in turn; the first unknown name is
    // a usage error with the usage text, the first other negative result an invalid value, both
    // exit 2.
    for (const auto& [name, value] : arguments->LibraryOptions) {
        const int taken = player.Options().OptDefault(name, value);
        if (taken == AVERROR_OPTION_NOT_FOUND) {
            std::fprintf(stderr, "tavrin-play: Option %s not found.\n%s", name.c_str(), kUsage);
            return 2;
        }
        if (taken < 0) {
            std::fprintf(stderr, "tavrin-play: Invalid value \"%s\" for option %s.\n",
                         value.c_str(), name.c_str());
            return 2;
        }
    }
    // With a length the range starts at --start, or at no set time, and ends with peStop; with
    // only a start it has no end time and ends with pePauseAndRewind.
    if (arguments->Length) {
        player.SetPlayRange(arguments->Start.value_or(AV_NOPTS_VALUE), *arguments->Length, peStop);
    } else if (arguments->Start) {
        player.SetPlayRange(*arguments->Start, AV_NOPTS_VALUE, pePauseAndRewind);
    }

    bool finished = false;
    // Seeks asked by keys (and the loops) are made by the loop below, one at
    // a time: keys pressed faster than seeks finish add up to one seek.
    std::optional<int64_t> seek_target;
    // The count of plays still to come, the current one included: with -loop 3 the first end turns
    // 3 into 2 and seeks back, the second turns 2 into 1, and the third end finishes. 0 stays 0,
    // so the file repeats until quit.
    int plays_left = arguments->Loop;  // 0: for ever
    bool stopped = false;
    player.SetOnState([&](TCustomPlayer*, TPlayState state) {
        std::printf("state: %s\n", StateName(state));
        std::fflush(stdout);
        // stopped records a psStop even after finished is set, for the wait after the loop.
        stopped = stopped || state == psStop;
        // Any end but the last starts the file again through a seek the main loop makes, and does
        // not finish.
        if (state == psEnd && plays_left != 1) {
            plays_left = plays_left > 1 ? plays_left - 1 : 0;
            seek_target = arguments->Start.value_or(0);  // once more from the start
            return;
        }
        finished = finished || state == psEnd || state == psStop;
    });
    if (arguments->Verbose) {
        player.SetOnPosition([](TCustomPlayer*, int64_t position) {
            std::printf("position: %" PRId64 ".%06" PRId64 "\n", position / 1000000,
                        position % 1000000);
            std::fflush(stdout);
        });
    }
    const auto seek_by = [&](int64_t step) {
        // Steps add to a seek still pending, else to the current position (taken as 0 when
        // negative); the result never goes below 0. At 30 s, Right twice before the loop seeks
        // gives 50 s; Left at 4 s gives 0.
        const int64_t from = seek_target.value_or(std::max<int64_t>(player.CurrentPosition(), 0));
        seek_target = std::max<int64_t>(from + step, 0);
    };
    // Shared by the window's key events and the terminal keys the main loop reads, so both sources
    // act alike; key 0 and any unlisted key do nothing.
    const auto on_key = [&](TCustomPlayer*, int32_t key) {
        switch (key) {
            case ' ':
                player.TogglePause();
                break;
            case 'q':
            case SDLK_ESCAPE:
                player.Stop(false);
                break;
            case SDLK_LEFT:
                seek_by(-10000000);
                break;
            case SDLK_RIGHT:
                seek_by(10000000);
                break;
            case SDLK_DOWN:
                seek_by(-60000000);
                break;
            case SDLK_UP:
                seek_by(60000000);
                break;
            case 'f':
                player.SetFullScreen(!player.FullScreen());
                break;
            case 'm':
                player.SetMute(!player.Mute());
                break;
            case '9':
                player.SetAudioVolume(player.AudioVolume() - kVolumeStep);
                break;
            case '0':
                player.SetAudioVolume(player.AudioVolume() + kVolumeStep);
                break;
            case 'w':
                player.NextShowMode();
                break;
            case 's':
                player.StepFrame();
                break;
            default:
                break;
        }
    };
    player.SetOnKeyDown(on_key);
    int64_t duration = 0;  // µs; a click seeks to its share of it
    // The duration from the file's open, clamped at 0; the callback's other arguments are not
    // used.
    player.SetOnFileOpen([&](TCustomPlayer*, int64_t duration_us, int32_t, int32_t, int32_t&,
                             int32_t&) { duration = std::max<int64_t>(duration_us, 0); });
    player.SetOnClick([&](TCustomPlayer*, double across) {
        // A click seeks to its share of the duration: 0.25 across a 200 s file is 50,000,000 µs;
        // with the duration unknown (0) clicks are ignored.
        if (duration > 0) {
            seek_target = std::llround(across * static_cast<double>(duration));
        }
    });

    // Raw mode is set before opening, and on every return below the destructor restores the
    // terminal.
    RawTerminal terminal;
    if (!player.Open(arguments->File, 0, arguments->StartPaused)) {
        // An open that failed after SIGINT or SIGTERM exits as stopped, not with the file error.
        if (stop_signals.Received() != 0) {
            return stopped_exit();
        }
        std::fprintf(stderr, "tavrin-play: %s\n", player.LastErrorText().c_str());
        return 1;
    }
    // Each pass handles messages for up to 20 ms, applies the terminal's keys, then makes at most
    // one pending seek, and only while not finished.
    while (!finished) {
        WaitForMessages(std::chrono::milliseconds(20));
        for (const int key : terminal.Keys()) {
            on_key(&player, key);
        }
        if (seek_target && !finished) {
            const int64_t target = *seek_target;
            // The target is cleared before seeking, so keys pressed during SeekAndTell's wait
            // start a fresh target.
            seek_target.reset();
            SeekAndTell(player, target, arguments->Verbose);
        }
    }
    player.Stop(true);
    // The stop's own state comes through the main thread too: print it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits at most 2 seconds for the psStop state to arrive, then handles any messages still
    // queued.
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        WaitForMessages(std::chrono::milliseconds(10));
    }
    ProcessMessages();
    // Exit 0 when the file ended or was quit, 128 plus the signal's number when the watcher
    // received one.
    return stop_signals.Received() != 0 ? stopped_exit() : 0;
}
