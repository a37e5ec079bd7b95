/*
 * Parses the tavrin-play command line into PlayArguments, taking both long options and the short
 * ones of a command-line player, and passes any other "-name value" pair on as a library option.
 * Inside ParsePlayArguments, small lambdas read the next argument as text, a bounded integer, a
 * time or one of a list of names. Each lambda writes its message to error and reports failure, so
 * the loop stops at the first bad argument. Times go through ParsePlayTime, which builds seconds
 * from colon-separated parts with ParseNumber and returns microseconds.
 */
#include "app/cli/play_arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tavrin::cli {

namespace {

// A non-negative decimal number, the whole text.
std::optional<double> ParseNumber(const std::string& text) {
    // Requiring a digit or '.' first rejects signs, blanks, "inf" and "nan" before strtod, which
    // would otherwise accept them.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "12s" fails; isfinite drops an overflow such as "1e999",
    // which strtod returns as infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int64_t> ParsePlayTime(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    // getline yields an empty part for "1::2", which ParseNumber then rejects, but it yields no
    // part after a trailing colon, hence the separate back() check.
    for (std::string part; std::getline(stream, part, ':');) {
        parts.push_back(part);
    }
    // parts is empty exactly when text is empty, so the short-circuit keeps back() from being
    // called on an empty string.
    if (parts.empty() || parts.size() > 3 || text.back() == ':') {
        return std::nullopt;
    }
    double seconds = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = ParseNumber(parts[i]);
        const bool last = i + 1 == parts.size();
        // Hours and minutes are whole numbers; minutes and seconds below 60
        // once a larger unit is given.
        if (!value || (!last && *value != std::floor(*value)) || (i > 0 && *value >= 60)) {
            return std::nullopt;
        }
        // Each step multiplies by 60, so "1:02.5" gives 1 and then 1 * 60 + 2.5 = 62.5 seconds,
        // and "1:00:00" gives 3600; the first part has no upper bound, so "90" alone is 90
        // seconds.
        seconds = seconds * 60 + *value;
    }
    // The cap keeps seconds * 1000000 at or below 1e16, well inside int64_t, before llround.
    if (seconds > 1e10) {
        return std::nullopt;
    }
    // Rounds to the nearest whole microsecond.
    return std::llround(seconds * 1000000.0);
}

std::optional<PlayArguments> ParsePlayArguments(const std::vector<std::string>& args,
                                                std::string& error) {
    PlayArguments result;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument whatever it is, so "-ss -5" reads "-5" as the time and then
        // fails in ParsePlayTime.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = "Missing value for " + arg + ".";
                return std::nullopt;
            }
            return args[++i];
        };
        // A whole number within [low, high] for the option being read.
        const auto integer = [&](int low, int high) -> std::optional<int> {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            char* end = nullptr;
            // errno is cleared first because strtol sets ERANGE on overflow and otherwise leaves
            // errno as it was.
            errno = 0;
            const long number = std::strtol(text->c_str(), &end, 10);
            if (text->empty() || end != text->c_str() + text->size() || errno != 0 ||
                number < low || number > high) {
                error = "Invalid value \"" + *text + "\" for " + arg + ": give " +
                        std::to_string(low) + " to " + std::to_string(high) + ".";
                return std::nullopt;
            }
            return static_cast<int>(number);
        };
        const auto text_value = [&](std::string& target) {
            const auto text = value();
            if (text) {
                target = *text;
            }
            return text.has_value();
        };
        const auto time_value = [&](std::optional<int64_t>& target) {
            const auto text = value();
            const auto time = text ? ParsePlayTime(*text) : std::nullopt;
            if (!time) {
                // When value() failed, its "Missing value" message is kept instead of being
                // overwritten.
                error = text ? "Invalid time \"" + *text + "\" for " + arg + "." : error;
                return false;
            }
            target = *time;
            return true;
        };
        const auto choice = [&](const std::vector<std::string>& names) -> std::optional<int> {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            for (std::size_t n = 0; n < names.size(); ++n) {
                // A name or its position counts, so "-sync ext" and "-sync 2" both give 2.
                if (*text == names[n] || *text == std::to_string(n)) {
                    return static_cast<int>(n);
                }
            }
            std::string known;
            for (const std::string& name : names) {
                known += (known.empty() ? "" : ", ") + name;
            }
            error = "Invalid value \"" + *text + "\" for " + arg + ": give one of " + known + ".";
            return std::nullopt;
        };
        bool ok = true;
        // A lone "-" is taken as the file, as is anything after "--"; a second file fails at once.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!result.File.empty()) {
                error = "Only one file can be played.";
                return std::nullopt;
            }
            result.File = arg;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--no-display" || arg == "-nodisp") {
            result.NoDisplay = true;
        } else if (arg == "--no-audio" || arg == "-an") {
            result.NoAudio = true;
        } else if (arg == "-vn") {
            result.NoVideo = true;
        } else if (arg == "-sn") {
            result.NoSubtitles = true;
        } else if (arg == "--mute") {
            result.Mute = true;
        } else if (arg == "--start-paused") {
            result.StartPaused = true;
        } else if (arg == "--verbose" || arg == "-v") {
            result.Verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            result.Help = true;
        } else if (arg == "--version") {
            result.Version = true;
        } else if (arg == "-fs") {
            result.FullScreen = true;
        } else if (arg == "-framedrop") {
            result.FrameDrop = 1;
        } else if (arg == "-noframedrop") {
            result.FrameDrop = 0;
        } else if (arg == "-autoexit") {
            // Playback ends at the end of the file anyway.
        } else if (arg == "-genpts") {
            result.GeneratePts = true;
        } else if (arg == "-deinterlace") {
            result.Deinterlace = true;
        } else if (arg == "--volume") {
            const auto text = value();
            const auto number = text ? ParseNumber(*text) : std::nullopt;
            // ParseNumber already rules out negatives, so only the upper bound and a fraction are
            // checked; "64.0" is accepted as 64.
            if (!number || *number > 128 || *number != std::floor(*number)) {
                error = text ? "Invalid volume \"" + *text + "\": give 0 to 128." : error;
                return std::nullopt;
            }
            result.Volume = static_cast<int>(*number);
        } else if (arg == "-volume") {
            // A percentage, as command-line players take it.
            const auto percent = integer(0, 100);
            ok = percent.has_value();
            // Scales a percent to 0..128 and rounds to nearest: 50 gives (6400 + 50) / 100 = 64,
            // and 1 gives 178 / 100 = 1.
            result.Volume = ok ? (*percent * 128 + 50) / 100 : result.Volume;
        } else if (arg == "--start" || arg == "-ss") {
            ok = time_value(result.Start);
        } else if (arg == "--length" || arg == "-t") {
            ok = time_value(result.Length);
        } else if (arg == "--aspect") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            char* end = nullptr;
            const float ratio = std::strtof(text->c_str(), &end);
            if (text->empty() || end != text->c_str() + text->size() || !std::isfinite(ratio)) {
                error = "Invalid aspect ratio \"" + *text + "\".";
                return std::nullopt;
            }
            result.Aspect = ratio;
        } else if (arg == "-sync") {
            const auto mode = choice({"audio", "video", "ext"});
            ok = mode.has_value();
            // When the value is bad, ok is false and the parse returns nullopt below, so the
            // value_or fallback written here never reaches the caller.
            result.Sync = mode.value_or(0);
        } else if (arg == "-showmode") {
            const auto mode = choice({"video", "waves", "rdft"});
            ok = mode.has_value();
            result.ShowMode = mode.value_or(-1);
        } else if (arg == "-loop") {
            const auto count = integer(0, 1000000);
            ok = count.has_value();
            result.Loop = count.value_or(1);
        } else if (arg == "-x" || arg == "-y") {
            const auto size = integer(1, 16384);
            ok = size.has_value();
            (arg == "-x" ? result.Width : result.Height) = size.value_or(0);
        } else if (arg == "-left" || arg == "-top") {
            const auto place = integer(-100000, 100000);
            ok = place.has_value();
            (arg == "-left" ? result.Left : result.Top) = place;
        } else if (arg == "-ast" || arg == "-vst" || arg == "-sst") {
            const auto index = integer(-1, 100000);
            ok = index.has_value();
            (arg == "-ast"   ? result.AudioStream
             : arg == "-vst" ? result.VideoStream
                             : result.SubtitleStream) = index.value_or(-1);
        } else if (arg == "-drp") {
            const auto drp = integer(-1, 1);
            ok = drp.has_value();
            result.TimestampChoice = drp.value_or(-1);
        } else if (arg == "-vf") {
            ok = text_value(result.VideoFilters);
        } else if (arg == "-af") {
            ok = text_value(result.AudioFilters);
        } else if (arg == "-window_title") {
            ok = text_value(result.WindowTitle);
        } else if (arg == "-f") {
            ok = text_value(result.Format);
        } else if (arg == "-codec:v" || arg == "-c:v" || arg == "-vcodec") {
            ok = text_value(result.VideoCodec);
        } else if (arg == "-codec:a" || arg == "-c:a" || arg == "-acodec") {
            ok = text_value(result.AudioCodec);
        } else if (arg == "-codec:s" || arg == "-c:s" || arg == "-scodec") {
            ok = text_value(result.SubtitleCodec);
        } else if (arg.size() > 2 && arg[1] != '-') {
            // The libraries' own options; they say whether they know it.
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            // substr(1) drops the dash, so "-threads 4" is stored as ("threads", "4"). Options
            // reach here only when no named option above matched and they are longer than two
            // characters with a second character other than '-'; "-z" and unknown "--name" options
            // therefore fail below.
            result.LibraryOptions.emplace_back(arg.substr(1), *text);
        } else {
            error = "Unknown option " + arg + ".";
            return std::nullopt;
        }
        // The lambda-based branches only set ok; checking it after the chain stops at the first
        // failing option, with its message already in error.
        if (!ok) {
            return std::nullopt;
        }
    }
    // Help and Version need no file, so they pass without one.
    if (result.File.empty() && !result.Help && !result.Version) {
        error = "No file to play.";
        return std::nullopt;
    }
    return result;
}

}  // namespace tavrin::cli
