// tavrin-probe: the decoder component behind a command line. For every file it
// prints the component's information text and the file, video and audio
// records; a file that cannot be opened is reported with the component's
// LastErrorText and makes the exit status non-zero.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/program_version.h"
#include "app/cli/standard_output.h"
#include "app/core/media_components.h"

namespace {

// Written to stdout for -h, to stderr when no file is given, and appended after an unknown-option
// message.
constexpr char kUsage[] =
    "Usage: tavrin-probe [OPTIONS] FILE...\n"
    "Prints what each media FILE holds: its format, duration, chapters, programs\n"
    "and streams, then its file record and one record per video and audio stream.\n"
    "\n"
    "Options:\n"
    "  -f, --format NAME   open the files with the input format NAME\n"
    "  -t, --timeout MS    give up connecting or reading after MS milliseconds\n"
    "                      (default 30000; 0 waits for ever)\n"
    "      --versions      print the versions of the media libraries in use\n"
    "  -h, --help          print this help\n"
    "      --version       print the program's version\n"
    "\n"
    "The media libraries are taken from the folder \"LibAV\" next to the program\n"
    "when it holds them, else from the system.\n"
    "Exit status: 0 when every file was described, 1 when a file could not be\n"
    "opened, 2 on a usage error or when the libraries cannot be loaded.\n";

// `AV_NOPTS_VALUE` marks a missing timestamp. It is printed as "N/A" instead of its raw, very
// negative number.
std::string TimeText(int64_t value) {
    return value == AV_NOPTS_VALUE ? std::string("N/A") : std::to_string(value);
}

// Only `StartTime` goes through `TimeText`; `Duration` is printed as the raw number.
void PrintFileRecord(const tavrin::TFileStreamInfo& info) {
    std::printf("File record\n");
    std::printf("  StartTime: %s\n", TimeText(info.StartTime).c_str());
    std::printf("  Duration: %" PRId64 "\n", info.Duration);
    std::printf("  BitRate: %d\n", info.BitRate);
    std::printf("  Year: %d\n", info.Year);
    std::printf("  Track: %d\n", info.Track);
    std::printf("  Title: %s\n", info.Title.c_str());
    std::printf("  Author: %s\n", info.Author.c_str());
    std::printf("  Copyright: %s\n", info.Copyright.c_str());
    std::printf("  Comment: %s\n", info.Comment.c_str());
    std::printf("  Album: %s\n", info.Album.c_str());
    std::printf("  Genre: %s\n", info.Genre.c_str());
}

// The lines every stream record starts with.
void PrintCommonFields(const tavrin::TStreamInfoCommon& info) {
    std::printf("  Language: %s\n", info.Language.c_str());
    std::printf("  CodecName: %s\n", info.CodecName.c_str());
    // Only the stream's own start time and duration can be unset; `StartTime` and `Duration` are
    // printed as raw numbers.
    std::printf("  StreamStartTime: %s\n", TimeText(info.StreamStartTime).c_str());
    std::printf("  StartTime: %" PRId64 "\n", info.StartTime);
    std::printf("  StreamDuration: %s\n", TimeText(info.StreamDuration).c_str());
    std::printf("  Duration: %" PRId64 "\n", info.Duration);
    std::printf("  BitRate: %d\n", info.BitRate);
}

// `index` is the decoder's stream index, so the numbers skip streams that are neither video nor
// audio.
void PrintVideoRecord(int index, const tavrin::TVideoStreamInfo& info) {
    std::printf("Video stream #%d\n", index);
    PrintCommonFields(info);
    std::printf("  Height: %d\n", info.Height);
    std::printf("  Width: %d\n", info.Width);
    // Each ratio is shown as the numerator:denominator pair next to the decoder's own value with
    // three decimals.
    std::printf("  SampleAspectRatio: %d:%d (%.3f)\n", info.SampleAspectRatio.num,
                info.SampleAspectRatio.den, info.SampleAspectRatioValue);
    std::printf("  DisplayAspectRatio: %d:%d (%.3f)\n", info.DisplayAspectRatio.num,
                info.DisplayAspectRatio.den, info.DisplayAspectRatioValue);
    std::printf("  PixelFormat: %d\n", info.PixelFormat);
    std::printf("  FrameRate: %d/%d\n", info.FrameRate.num, info.FrameRate.den);
}

void PrintAudioRecord(int index, const tavrin::TAudioStreamInfo& info) {
    std::printf("Audio stream #%d\n", index);
    PrintCommonFields(info);
    std::printf("  Channels: %d\n", info.Channels);
    std::printf("  SampleRate: %d\n", info.SampleRate);
    std::printf("  SampleFormat: %d\n", info.SampleFormat);
}

// Prints one file; false when it cannot be opened.
bool Describe(tavrin::TDecoder& decoder, const std::string& file, const std::string& format) {
    // Flushing stdout first puts the error after everything earlier files printed when both
    // streams go to the same place.
    if (!decoder.LoadFile(file, format)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", decoder.LastErrorText().c_str());
        return false;
    }
    std::fputs(decoder.FileInfoText().c_str(), stdout);
    tavrin::TFileStreamInfo file_info;
    decoder.GetFileStreamInfo(file_info);
    PrintFileRecord(file_info);
    // Streams that are neither video nor audio get no record.
    for (int i = 0; i < decoder.StreamCount(); ++i) {
        if (decoder.IsVideoStream(i)) {
            tavrin::TVideoStreamInfo info;
            decoder.GetVideoStreamInfo(i, info);
            PrintVideoRecord(i, info);
        } else if (decoder.IsAudioStream(i)) {
            tavrin::TAudioStreamInfo info;
            decoder.GetAudioStreamInfo(i, info);
            PrintAudioRecord(i, info);
        }
    }
    // Closed only after a successful load; the same decoder opens the next file.
    decoder.CloseFile();
    return true;
}

// Returns the exit status described in `kUsage`.
int Run(int argc, char** argv) {
    if (tavrin::cli::PrintVersionIfAsked("tavrin-probe", argc, argv)) {
        return 0;
    }
    std::vector<std::string> files;
    std::string format;
    long timeout = tavrin::kDefaultTimeoutMs;
    bool versions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value by advancing `i`. It returns null, after
        // an error message, when the option is the last argument.
        const auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavrin-probe: %s needs a value\n", option);
                return nullptr;
            }
            return argv[++i];
        };
        // Arguments are handled in order, so an earlier usage error ends the program before -h is
        // reached.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--versions") {
            versions = true;
        } else if (arg == "-f" || arg == "--format") {
            const char* name = value(arg.c_str());
            if (name == nullptr) {
                return 2;
            }
            format = name;
        } else if (arg == "-t" || arg == "--timeout") {
            const char* text = value(arg.c_str());
            if (text == nullptr) {
                return 2;
            }
            char* end = nullptr;
            // Rejected inputs: an empty value, trailing characters (end points at 's' in "30s"),
            // negatives, and values above INT32_MAX. The last check makes the cast to int32_t
            // below lossless.
            timeout = std::strtol(text, &end, 10);
            if (*text == '\0' || *end != '\0' || timeout < 0 || timeout > INT32_MAX) {
                std::fprintf(stderr, "tavrin-probe: invalid timeout \"%s\"\n", text);
                return 2;
            }
        } else if (arg == "--") {
            // Everything after "--" is a file, even a name that starts with '-'.
            for (++i; i < argc; ++i) {
                files.emplace_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tavrin-probe: unknown option \"%s\"\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    // --versions alone is a valid call without files.
    if (files.empty() && !versions) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    tavrin::TDecoder decoder;
    // The timeout is set before the libraries are loaded and applies to every file.
    decoder.SetTimeout(static_cast<int32_t>(timeout));
    if (!decoder.LoadLibraries()) {
        std::fprintf(stderr, "tavrin-probe: %s\n", decoder.LastErrorText().c_str());
        return 2;
    }
    if (versions) {
        for (const std::string& line : decoder.LibraryVersions()) {
            std::printf("%s\n", line.c_str());
        }
    }
    int status = 0;
    // A blank line separates the files. A failed file does not stop the later ones, but it leaves
    // the status at 1.
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            std::printf("\n");
        }
        if (!Describe(decoder, files[i], format)) {
            status = 1;
        }
    }
    return status;
}

}  // namespace

// `Run` completes before the flush helper is called. Any `std::exception` it throws ends the
// program with status 2.
int main(int argc, char** argv) {
    try {
        return tavrin::cli::WithStandardOutputFlushed("tavrin-probe", Run(argc, argv));
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavrin-probe: %s\n", error.what());
        return 2;
    }
}
