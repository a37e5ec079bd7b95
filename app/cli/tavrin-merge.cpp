// tavrin-merge: the merge of the windowed program without its window. The
// video and the audio files are merged with the choices of the settings file,
// or those given on the command line, by the same merge job the window runs.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/merge_arguments.h"
#include "app/cli/merge_dry_run.h"
#include "app/cli/merge_listings.h"
#include "app/cli/private_settings.h"
#include "app/cli/program_version.h"
#include "app/cli/standard_output.h"
#include "app/core/choice_lists.h"
#include "app/core/created_folders.h"
#include "app/core/duration_text.h"
#include "app/core/format_choice.h"
#include "app/core/format_listing.h"
#include "app/core/global_object.h"
#include "app/core/media_components.h"
#include "app/core/merge_job.h"
#include "app/core/settings.h"
#include "media/runtime/loader.h"
#include "media/runtime/logger.h"
#include "media/runtime/main_thread.h"

namespace {

namespace fs = std::filesystem;

// Printed whole on standard output for --help, and on standard error after the reason when the
// arguments cannot be parsed; the exit statuses it lists are kExitFailed, kExitUsage and the value
// StoppedExit computes.
constexpr char kUsage[] =
    "Usage: tavrin-merge [--format NAME] [--size ENTRY] [--quality N | --no-quality]\n"
    "                    [--fade-in S] [--fade-out S] [--crossfade S]\n"
    "                    [--repeat | --no-repeat] [--video-sound PCT]\n"
    "                    [--loudness on|off]\n"
    "                    [--out FOLDER] [--dry-run [--json]] [-q | -v] VIDEO AUDIO...\n"
    "       tavrin-merge --list-formats | --list-sizes FORMAT | --version | --help\n"
    "Merges the video stream of VIDEO with the AUDIO files, played one after\n"
    "another and cut to the video's length, into a new file in the output folder.\n"
    "\n"
    "  --format NAME   output format: 3GP AVI FLV iPod MKV MOV MP4 OGG PSP RM10\n"
    "                  RM20 SWF WMV WebM M1V M2V Original MP4-H264 MP4-H265\n"
    "                  WebM-VP9 MKV-AV1 (see --list-formats); Original copies\n"
    "                  the video as it is into its own container (Matroska when\n"
    "                  that cannot carry it with the sound)\n"
    "  --size ENTRY    frame size such as 640x480, hd720 or Auto (see --list-sizes)\n"
    "  --quality N     video quality from 0 (best, largest) to 10 (smallest),\n"
    "                  6 recommended; the same on every format\n"
    "  --no-quality    leave the video quality to the encoder\n"
    "  --fade-in S     fade the first S seconds of the sound in, 0 (off) to 10\n"
    "  --fade-out S    fade the last S seconds of the sound out, 0 (off) to 10\n"
    "  --crossfade S   fade each song into the next over S seconds, 0 (off) to 10\n"
    "  --repeat        play the songs again, in order, until the video ends\n"
    "  --no-repeat     play the songs once\n"
    "  --video-sound PCT  keep the video's own sound under the songs at PCT\n"
    "                  percent, 0 (off) to 100\n"
    "  --loudness on|off  on: measure each song and bring it to -16 LUFS, its\n"
    "                  true peak at most -1 dBTP; off: the songs as they are\n"
    "  --out FOLDER    output folder (also for the temporary audio file)\n"
    "  --dry-run       print the plan (join, option texts, file names) and stop\n"
    "  --json          with --dry-run: the plan as one JSON object\n"
    "  -q, --quiet     print errors only\n"
    "  -v, --verbose   print the media libraries' log at verbose level\n"
    "  --list-formats  print every format with its container and encoders\n"
    "  --list-sizes FORMAT  print the frame sizes of a format\n"
    "  --version       print the program's version\n"
    "  -h, --help      print this help\n"
    "\n"
    "Unset choices come from the settings of the windowed program; with no\n"
    "format given or stored, MP4 (H.264) is used. The first line on standard\n"
    "error says which format and frame size are used and why. The settings\n"
    "file is never written. Ctrl-C stops the merge; what was written so far\n"
    "stays a playable file.\n"
    "Exit status: 0 when the merge finished, 1 when it failed, 2 on a usage\n"
    "error, 128 + the signal's number when it was stopped (130 for Ctrl-C).\n";

// Returned for any failure after the arguments were accepted: libraries, temporary folder, output
// folder, probe or merge.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The running job, for the signal handler; its RequestStop only stores flags.
std::atomic<tavrin::TMergeJob*> g_running_job{nullptr};
// The signal that asked for a stop, 0 while none did. Whatever the program
// is doing then, it ends through the destructors that remove its temporary
// folder, with the stop's exit status.
std::atomic<int> g_stop_signal{0};
// The dry run's probes, which run before any job does: a named pipe without
// a writer holds them until their interrupt check sees the stop.
std::atomic<tavrin::TDecoder*> g_probing_decoder{nullptr};

// Runs as the SIGINT and SIGTERM handler. It stores the signal first, so the main thread's
// StopSignalled checks see it, then asks whichever of the job and the probing decoder is published
// to stop. Both pointers are null outside their windows, and nothing here does more than atomic
// accesses and those two calls.
void MergeStopSignal(int signal) {
    g_stop_signal = signal;
    if (tavrin::TMergeJob* job = g_running_job.load()) {
        job->RequestStop();
    }
    if (tavrin::TDecoder* decoder = g_probing_decoder.load()) {
        decoder->SetCanceled(true);
    }
}

// sa_flags stays zero, so SA_RESTART is not set and a blocking system call that the signal
// interrupts fails with EINTR instead of being restarted; the empty sa_mask blocks no further
// signal while the handler runs.
void InstallStopSignals() {
    struct sigaction action = {};
    action.sa_handler = MergeStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopSignalled() {
    return g_stop_signal.load() != 0;
}

// Prints the stop message and returns 128 plus the stored signal: SIGINT (2) gives 130, SIGTERM
// (15) gives 143. It is meant for after StopSignalled is true; before that it would return 128.
int StoppedExit() {
    std::fprintf(stderr, "tavrin-merge: stopped\n");
    return 128 + g_stop_signal.load();
}

// The progress line on a terminal: percent, output time and size.
class ProgressBar {
public:
    // The bar is drawn only when output is not quiet and standard error is a terminal, so
    // redirected error output gets no carriage-return lines.
    explicit ProgressBar(bool quiet) : enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

    void Show(tavrin::TMergeStage stage, std::int64_t percent, const tavrin::TProgressInfo& info) {
        if (!enabled_) {
            return;
        }
        // The percent is clamped to 0..100 before drawing, e.g. -3 shows 0 and 104 shows 100.
        const std::int64_t shown = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
        constexpr int kWidth = 30;
        // Integer division rounds the filled part down: 47 percent gives 47 * 30 / 100 = 14 hashes
        // and 16 dots.
        const int filled = static_cast<int>(shown * kWidth / 100);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        // The leading carriage return makes each call overwrite the previous bar on the same line
        // instead of adding a new one.
        std::fprintf(stderr, "\r%-5s [%s] %3lld%%  %s  %.1f MiB ",
                     stage == tavrin::TMergeStage::Join ? "join" : "merge", bar.c_str(),
                     static_cast<long long>(shown),
                     tavrin::FormatDuration(info.CurrentDuration).c_str(),
                     static_cast<double>(info.CurrentSize) / (1024.0 * 1024.0));
        std::fflush(stderr);
        // Marks an open bar line, so the next Break ends it before other text is written.
        visible_ = true;
    }
    // Ends the bar's line before other text is printed.
    void Break() {
        if (visible_) {
            std::fputc('\n', stderr);
            visible_ = false;
        }
    }

private:
    bool enabled_;
    bool visible_ = false;
};

// Log callback for the media libraries; sender and thread are ignored. Text already ending in a
// newline is written as it is; other non-empty text gets the level's name in front and a newline,
// e.g. "x" becomes "<level name>: x" and a line end. Empty text writes nothing.
void PrintLibraryLine(const void* /*sender*/, std::uint32_t /*thread*/, tavrin::TLogLevel level,
                      const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() != '\n') {
        line = std::string(tavrin::LogLevelName(level)) + ": " + line + "\n";
    }
    std::fputs(line.c_str(), stderr);
}

// --list-formats needs the libraries for the containers' codecs and the
// encoders this machine has.
int ListFormats() {
    tavrin::TEncoder encoder;
    // On failure the status is kExitFailed and the encoder's error text is shown with the folder
    // tried.
    if (!encoder.LoadLibraries(tavrin::DefaultLibraryFolder())) {
        std::fprintf(stderr,
                     "tavrin-merge: the media libraries could not be loaded (looked in %s, then "
                     "the system's library path): %s\n",
                     tavrin::DefaultLibraryFolder().c_str(), encoder.LastErrorText().c_str());
        return kExitFailed;
    }
    // The listing is built from two lookups passed in, one for the encoders the loaded libraries
    // have and one for each container's facts, and printed on standard output.
    const auto formats =
        tavrin::DescribeFormats(tavrin::LibraryHasEncoder, tavrin::LibraryContainerFacts);
    std::fputs(tavrin::cli::FormatListText(formats).c_str(), stdout);
    return 0;
}

// The format and frame size of the merge: given, else stored, else the
// first-run default; nullopt after a message when they cannot be used.
std::optional<tavrin::cli::ShownChoices> ChooseOutput(const tavrin::cli::MergeArguments& args,
                                                      const tavrin::TSettings& settings,
                                                      tavrin::TOutputChoices& choices) {
    // ChooseFormat takes the --format index when given, else the stored one, else the default;
    // Source records which, for the messages and the choices line.
    const tavrin::TSourcedChoice format =
        tavrin::ChooseFormat(args.FormatIndex, settings.StoredOutputFormatIndex());
    const std::string_view format_name = tavrin::FormatNameAt(format.Index);
    // An empty name means the index is outside the format list; the message blames the stored
    // setting and points to --format.
    if (format_name.empty()) {
        std::fprintf(stderr,
                     "tavrin-merge: the stored output format %d is not in the list; give one "
                     "with --format\n",
                     format.Index);
        return std::nullopt;
    }
    std::optional<int> given_size;
    if (args.Size) {
        given_size = tavrin::cli::FindFrameSizeIndex(format.Index, *args.Size);
        // A negative index means the entry is not among this format's frame sizes, which ends with
        // a usage error before any choice is written.
        if (*given_size < 0) {
            std::fprintf(stderr, "tavrin-merge: the format %s has no frame size \"%s\"\n",
                         std::string(format_name).c_str(), args.Size->c_str());
            return std::nullopt;
        }
    }
    // Only --size and --quality from the command line are refused for Original; stored values are
    // not checked here. With both given, the message names --size.
    if (tavrin::IsOriginalFormat(format_name) && (args.Size || args.QualityIndex)) {
        std::fprintf(
            stderr,
            "tavrin-merge: %s does not go with the format Original (%s): the video is "
            "copied as it is, at its own size and quality\n",
            args.Size ? "--size" : "--quality",
            tavrin::ChoiceSourceText(format.Source, "--format", settings.IniFileName()).c_str());
        return std::nullopt;
    }
    const tavrin::TSourcedChoice size =
        tavrin::ChooseFrameSize(format_name, given_size, settings.StoredFrameSizeIndex());
    // Only the two indexes are written into the caller's choices; Run sets the rest.
    choices.FormatIndex = format.Index;
    choices.FrameSizeIndex = size.Index;
    const auto sizes = tavrin::FrameSizeNames(format_name);
    tavrin::cli::ShownChoices shown;
    shown.Format = std::string(format_name);
    shown.FormatSource = format.Source;
    // A frame size index outside the format's list shows as an empty name instead of reading past
    // the list.
    shown.FrameSize = tavrin::ListSelection(sizes.size(), size.Index) < 0
                          ? std::string()
                          : std::string(sizes[static_cast<std::size_t>(size.Index)]);
    shown.FrameSizeSource = size.Source;
    shown.SettingsFile = settings.IniFileName();
    return shown;
}

// Help, version and --list-sizes need no libraries, signals or settings and are answered before
// the stop handlers are installed; after that each path checks for a stop before reporting its own
// result.
int Run(int argc, char** argv) {
    const std::vector<std::string> raw(argv + 1, argv + argc);
    std::string error;
    const auto args = tavrin::cli::ParseMergeArguments(raw, error);
    if (!args) {
        std::fprintf(stderr, "tavrin-merge: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (args->Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args->Version) {
        std::printf("%s\n", tavrin::cli::VersionLine("tavrin-merge").c_str());
        return 0;
    }
    if (args->ListSizesOf) {
        if (tavrin::IsOriginalFormat(tavrin::FormatNameAt(*args->ListSizesOf))) {
            // Nothing on standard output: the completion offers no size.
            std::fprintf(stderr,
                         "tavrin-merge: Original copies the video at its own size; it has no "
                         "frame sizes\n");
            return 0;
        }
        std::fputs(tavrin::cli::SizeListText(*args->ListSizesOf).c_str(), stdout);
        return 0;
    }

    // From the start, so that a stop at any moment ends the program through
    // its destructors, leaving nothing behind.
    InstallStopSignals();
    tavrin::InitMainThread();
    tavrin::TREVaduzi logger;
    logger.SetTriggerEventInMainThread(false);
    // The libraries' log is printed at verbose level only with -v; otherwise only errors reach
    // PrintLibraryLine.
    logger.SetLogLevel(args->Verbose ? tavrin::llVerbose : tavrin::llError);
    logger.SetOnLog(PrintLibraryLine);
    if (args->ListFormats) {
        const int status = ListFormats();
        // A stop that came while the libraries loaded wins over the listing's own status.
        return StopSignalled() ? StoppedExit() : status;
    }

    // What the command line says, else the user's stored choices, else the
    // first-run default.
    // Only read: the run's own choices go to its private settings file, so
    // nothing is created in the user's configuration folder.
    tavrin::TSettings user_settings(tavrin::SettingsFilePath());
    // RestoreChoices supplies the quality values; fades, crossfade, repeat, video sound, loudness
    // and the output folder are read straight from the user's settings below.
    const tavrin::TChoiceState stored = tavrin::RestoreChoices(user_settings);
    tavrin::TMergeSource source;
    source.VideoFile = args->VideoFile;
    source.AudioFiles = args->AudioFiles;
    tavrin::TOutputChoices& choices = source.Choices;
    auto shown = ChooseOutput(*args, user_settings, choices);
    if (!shown) {
        return kExitUsage;
    }
    // Each choice is the command-line value when given, else the stored one; the processor count
    // is not an option and always comes from the machine.
    choices.QualityIndex = args->QualityIndex.value_or(stored.QualityIndex);
    choices.UseVideoQuality = args->UseQuality.value_or(stored.UseVideoQuality);
    choices.ProcessorCount = tavrin::GetProcessorCount();
    choices.FadeOutSeconds = args->FadeOutSeconds.value_or(user_settings.FadeOutSeconds());
    choices.FadeInSeconds = args->FadeInSeconds.value_or(user_settings.FadeInSeconds());
    choices.CrossfadeSeconds = args->CrossfadeSeconds.value_or(user_settings.CrossfadeSeconds());
    choices.RepeatSongs = args->RepeatSongs.value_or(user_settings.RepeatSongs());
    choices.VideoSoundPercent = args->VideoSoundPercent.value_or(user_settings.VideoSoundPercent());
    choices.EvenLoudness = args->EvenLoudness.value_or(user_settings.EvenLoudness());
    // The merge choices are turned into text once, here, and kept with the format and size for
    // later printing.
    shown->MergeChoices = tavrin::cli::MergeChoicesText(choices);
    // The dry run's plan carries the same line.
    if (!args->Quiet && !args->DryRun) {
        std::fprintf(stderr, "tavrin-merge: %s\n", tavrin::cli::ChoicesLine(*shown).c_str());
    }

    tavrin::cli::PrivateSettings private_settings;
    // Without the temporary folder the job has no settings file of its own, so the run ends with
    // kExitFailed before anything else is made.
    if (!private_settings.Ready()) {
        std::fprintf(stderr, "tavrin-merge: cannot create a temporary folder\n");
        return kExitFailed;
    }
    tavrin::TSettings settings(private_settings.IniFileName());
    // --out wins over the user's stored output folder; SetOutputDir may refuse it, which ends the
    // run with the settings' error text.
    const std::string folder = args->OutputFolder.value_or(user_settings.OutputDir());
    if (!settings.SetOutputDir(folder)) {
        std::fprintf(stderr, "tavrin-merge: %s\n", settings.LastErrorText().c_str());
        return kExitFailed;
    }

    // The encoder, decoder, settings, bar and callbacks are declared before the job, so they are
    // destroyed after it.
    tavrin::TEncoder encoder;
    tavrin::TDecoder decoder;
    ProgressBar bar(args->Quiet);
    tavrin::TMergeJobCallbacks callbacks;
    // Each line ends an open progress bar first, so the message starts on a line of its own
    // instead of after the bar.
    callbacks.LogLine = [&bar, quiet = args->Quiet](const std::string& line) {
        if (quiet) {
            return;
        }
        bar.Break();
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    callbacks.Progress = [&bar](tavrin::TMergeStage stage, std::int64_t percent,
                                const tavrin::TProgressInfo& info) {
        bar.Show(stage, percent, info);
    };
    // A task's error is not printed when it comes: the merge then fails, and
    // its last line gives the reason once.
    callbacks.Warn = [&bar, quiet = args->Quiet](const std::string& title,
                                                 const std::string& text) {
        if (quiet) {
            return;
        }
        bar.Break();
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    };
    tavrin::TMergeJob job(encoder, decoder, settings, callbacks);

    if (args->DryRun) {
        // The decoder is published only for the length of the probe, so the handler can cancel it,
        // and cleared before the function can return and destroy it.
        g_probing_decoder = &decoder;
        // A stop before this point skips the probe; one during it cancels the decoder through the
        // handler.
        const auto preview = StopSignalled() ? std::nullopt : job.Preview(source, error);
        g_probing_decoder = nullptr;
        // The stop is checked before the probe's result, so a probe that failed because it was
        // cancelled reports the stop, not a failure.
        if (StopSignalled()) {
            return StoppedExit();
        }
        if (!preview) {
            std::fprintf(stderr, "tavrin-merge: %s\n", error.c_str());
            return kExitFailed;
        }
        // The plan goes to standard output with status 0; the output folder is never created on
        // this path, since that happens only below.
        const std::string plan = args->Json ? tavrin::cli::DryRunJson(*preview, *shown)
                                            : tavrin::cli::DryRunText(*preview, *shown);
        std::fputs(plan.c_str(), stdout);
        return 0;
    }

    std::error_code folder_error;
    tavrin::TCreatedFolders created_folders;
    // When creation fails part way, the folders it did make and left empty are removed before the
    // error is shown.
    if (!created_folders.Create(folder, folder_error)) {
        created_folders.RemoveEmpty();
        std::fprintf(stderr, "tavrin-merge: the output folder %s cannot be created: %s\n",
                     folder.c_str(), folder_error.message().c_str());
        return kExitFailed;
    }

    // The job is published before the flag is checked: a signal after the store reaches the job
    // through the handler, and one before it is seen here, so no stop falls between the two.
    g_running_job = &job;
    if (StopSignalled()) {
        g_running_job = nullptr;
        created_folders.RemoveEmpty();
        return StoppedExit();
    }
    // This merge is the program's main loop. A stop signal breaks off an open
    // from its handler; a running task is stopped from here.
    job.Start(source);
    // The wait returns at least every 100 ms to look at the flag; Stop is then called on every
    // pass until the job is no longer running.
    while (job.Running()) {
        tavrin::WaitForMessages(std::chrono::milliseconds(100));
        if (StopSignalled()) {
            job.Stop();
        }
    }
    // Unpublished before the job goes out of scope, so the handler cannot reach a destroyed job.
    g_running_job = nullptr;
    const tavrin::TMergeResult result = job.LastResult();
    // A merge that wrote nothing leaves no folder it made.
    created_folders.RemoveEmpty();
    bar.Break();
    // Library log lines are no longer printed once the result is about to be reported.
    logger.SetOnLog(nullptr);

    switch (result.Outcome) {
        case tavrin::TMergeOutcome::Finished:
            // On success the new file's path is the only thing written to standard output.
            std::printf("%s\n", result.OutputFile.c_str());
            return 0;
        case tavrin::TMergeOutcome::Stopped: {
            const int status = StoppedExit();
            // The partial file is named only when the job reported a path and that file exists.
            if (!result.OutputFile.empty() && fs::exists(result.OutputFile)) {
                std::fprintf(stderr, "tavrin-merge: partial output: %s\n",
                             result.OutputFile.c_str());
            }
            return status;
        }
        case tavrin::TMergeOutcome::NoLibraries:
            std::fprintf(stderr, "tavrin-merge: %s\n", result.ErrorText.c_str());
            return kExitFailed;
        case tavrin::TMergeOutcome::NotStarted:
            std::fprintf(stderr, "tavrin-merge: cannot open the video file %s: %s\n",
                         source.VideoFile.c_str(), result.ErrorText.c_str());
            return kExitFailed;
        case tavrin::TMergeOutcome::Failed:
            std::fprintf(stderr, "tavrin-merge: the merge failed: %s\n", result.ErrorText.c_str());
            return kExitFailed;
    }
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Status 0 and a status already equal to 128 plus the signal are kept; any other status
        // after a signal becomes the stop's, e.g. SIGINT during the video's open turns
        // NotStarted's 1 into 130.
        const int status = Run(argc, argv);
        // A failure after a stop signal, such as an open the signal broke
        // off, is the stop.
        return tavrin::cli::WithStandardOutputFlushed(
            "tavrin-merge", status != 0 && status != 128 + g_stop_signal.load() && StopSignalled()
                                ? StoppedExit()
                                : status);
    } catch (const std::exception& error) {
        // An exception from anything Run calls ends the program with kExitFailed after its text.
        std::fprintf(stderr, "tavrin-merge: %s\n", error.what());
        return kExitFailed;
    }
}
