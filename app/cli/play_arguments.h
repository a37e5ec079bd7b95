// The command line of tavrin-play:
//   tavrin-play [OPTIONS] FILE
// Long options (--no-display, --start T, ...) and the short ones of a
// command-line player (-ss T, -an, -sync ext, -vf FILTERS, ...); any other
// "-name value" is a format, codec or scaler option handed to the media
// libraries. Times are seconds ("12.5") or [[hh:]mm:]ss[.frac] ("1:02.5").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::cli {

struct PlayArguments {
    std::string File;
    bool NoDisplay = false;
    bool NoAudio = false;
    bool NoVideo = false;
    bool NoSubtitles = false;
    int Volume = 128;  // 0..128
    bool Mute = false;
    bool StartPaused = false;
    std::optional<int64_t> Start;   // µs
    std::optional<int64_t> Length;  // µs
    float Aspect = 0;
    bool Verbose = false;
    bool Help = false;
    bool Version = false;
    int Sync = 0;        // 0 audio, 1 video, 2 external clock
    int FrameDrop = -1;  // -1 when the picture is not the master, 1 always
    int Loop = 1;        // plays this often; 0 for ever
    std::string VideoFilters;
    std::string AudioFilters;
    bool Deinterlace = false;
    bool FullScreen = false;
    int Width = 0;  // 0: the picture's
    int Height = 0;
    std::optional<int> Left;
    std::optional<int> Top;
    std::string WindowTitle;
    std::string Format;
    std::string VideoCodec;
    std::string AudioCodec;
    std::string SubtitleCodec;
    int AudioStream = -1;  // -1 the best
    int VideoStream = -1;
    int SubtitleStream = -1;
    int ShowMode = -1;  // -1 auto, 0 video, 1 waves, 2 rdft
    bool GeneratePts = false;
    int TimestampChoice = -1;  // -1 best effort, 0 decoding, 1 presentation
    // Other "-name value" pairs, for the libraries' option systems.
    std::vector<std::pair<std::string, std::string>> LibraryOptions;
};

// The arguments after the program name; nullopt with the reason in `error`.
std::optional<PlayArguments> ParsePlayArguments(const std::vector<std::string>& args,
                                                std::string& error);

// A time in µs, or nullopt when the text is not one (negative included).
std::optional<int64_t> ParsePlayTime(const std::string& text);

}  // namespace tavrin::cli
