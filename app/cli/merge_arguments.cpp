/*
 * Turns the tavrin-merge argument list into a MergeArguments. ParseMergeArguments walks the
 * arguments once: valueless flags go through FlagOf, and values are read inline or from the next
 * argument. Each value is checked against the format list or the range constants as it is read.
 * Rules that span several options (exclusive pairs, --json with --dry-run, Original with --size or
 * --quality, size against format) are checked only after the loop, so options may come in any
 * order. FindFormatIndex and FindFrameSizeIndex turn names into list positions, and any failure
 * returns nullopt with one message in error.
 */
#include "app/cli/merge_arguments.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/core/choice_lists.h"
#include "app/core/merge_plan.h"

namespace tavrin::cli {

namespace {

// Copies the text and lower-cases it byte by byte; the cast to unsigned char keeps std::tolower
// defined for bytes above 127.
std::string Lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The name in lower case without anything but letters and digits.
std::string LettersAndDigits(std::string_view text) {
    std::string result;
    // Each byte is read as unsigned char so std::isalnum gets a valid argument; "MP4 (H.264)"
    // yields "mp4h264".
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            result += static_cast<char>(std::tolower(c));
        }
    }
    return result;
}

// A whole number from 0 to highest, digits only.
std::optional<int> ParseWholeNumber(const std::string& text, int highest) {
    // At most three digits keeps std::stoi far from overflow, and the digit test rejects signs and
    // blanks; "007" passes and reads as 7, while "1000" fails before any conversion.
    if (text.empty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    // Only the upper bound needs a check, since digits alone cannot give a negative value.
    if (value > highest) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> ParseQuality(const std::string& text) {
    // Two digits at most, and the highest accepted value is the last position of the quality-name
    // list; "05" passes as 5.
    return text.size() > 2 ? std::nullopt
                           : ParseWholeNumber(text, static_cast<int>(QualityNames().size()) - 1);
}

// The options that take no value, by name.
bool* FlagOf(MergeArguments& result, const std::string& arg) {
    // Returns a pointer into result so the caller sets whichever flag matched; nullptr means the
    // option takes a value or is unknown.
    if (arg == "-h" || arg == "--help") {
        return &result.Help;
    }
    if (arg == "--version") {
        return &result.Version;
    }
    if (arg == "--list-formats") {
        return &result.ListFormats;
    }
    if (arg == "--dry-run") {
        return &result.DryRun;
    }
    if (arg == "--json") {
        return &result.Json;
    }
    if (arg == "-q" || arg == "--quiet") {
        return &result.Quiet;
    }
    if (arg == "-v" || arg == "--verbose") {
        return &result.Verbose;
    }
    return nullptr;
}

}  // namespace

int FindFormatIndex(const std::string& name) {
    const auto names = FormatNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first pass compares whole names without case, so an exact name always wins over a
        // looser match in the second pass.
        if (Lower(names[i]) == Lower(name)) {
            return static_cast<int>(i);
        }
    }
    // "mp4-h264" for "MP4 (H.264)": a name without blanks or brackets to quote.
    const std::string wanted = LettersAndDigits(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The empty check keeps a name with no letters or digits, such as "()", from matching a
        // list entry that also reduces to nothing.
        if (!wanted.empty() && LettersAndDigits(names[i]) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int FindFrameSizeIndex(int formatIndex, const std::string& entry) {
    // The list depends on the format, so the same entry can resolve to different positions, or to
    // none, for different formats.
    const auto sizes = FrameSizeNames(FormatNameAt(formatIndex));
    const std::string wanted = Lower(entry);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string text = Lower(sizes[i]);
        // "1280x720 - hd720": the dimensions and the name are the entry's words.
        const std::string head = text.substr(0, text.find(' '));
        // With no blank in the entry, find and rfind both give npos; substr(0, npos) keeps the
        // whole text and npos + 1 wraps to 0, so head and name are both the whole entry.
        const std::string name = text.substr(text.rfind(' ') + 1);
        // The loop returns the first match, so an entry that two list lines share resolves to the
        // earlier one.
        if (text == wanted || head == wanted || name == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::optional<MergeArguments> ParseMergeArguments(const std::vector<std::string>& args,
                                                  std::string& error) {
    MergeArguments result;
    std::vector<std::string> files;
    bool options_ended = false;
    bool quality_given = false;
    bool no_quality_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Anything not starting with '-', a lone "-", and everything after "--" is a file, kept in
        // order for the split after the loop.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" or "--name value".
        std::optional<std::string> inline_value;
        // Only long options split at the first '=': "--out=a=b" gives the option "--out" and the
        // value "a=b", while "-q=1" stays whole and is reported as unknown.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.erase(eq);
        }
        // Takes the inline value if there is one, otherwise consumes the next argument whatever it
        // looks like, so "--out -v" uses "-v" as the folder.
        const auto value = [&](std::string& out) {
            if (inline_value) {
                out = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Valueless options reject an inline value, so "--dry-run=yes" fails instead of being read
        // as --dry-run.
        const auto no_value = [&] {
            if (inline_value) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        std::string text;
        if (bool* flag = FlagOf(result, arg)) {
            if (!no_value()) {
                return std::nullopt;
            }
            *flag = true;
        } else if (arg == "--format" || arg == "--list-sizes") {
            if (!value(text)) {
                return std::nullopt;
            }
            const int index = FindFormatIndex(text);
            if (index < 0) {
                error = "unknown format \"" + text + "\" (one of:";
                for (const auto name : FormatNames()) {
                    error += " " + std::string(name);
                }
                error += ")";
                return std::nullopt;
            }
            (arg == "--format" ? result.FormatIndex : result.ListSizesOf) = index;
        } else if (arg == "--size") {
            if (!value(text)) {
                return std::nullopt;
            }
            if (text.empty()) {
                error = "--size needs a frame size such as 640x480";
                return std::nullopt;
            }
            result.Size = text;
        } else if (arg == "--quality") {
            if (!value(text)) {
                return std::nullopt;
            }
            const auto quality = ParseQuality(text);
            if (!quality) {
                error = "--quality takes a whole number from 0 (best) to 10, not \"" + text + "\"";
                return std::nullopt;
            }
            result.QualityIndex = *quality;
            result.UseQuality = true;
            quality_given = true;
        } else if (arg == "--no-quality") {
            if (!no_value()) {
                return std::nullopt;
            }
            result.UseQuality = false;
            // Both quality options are recorded, not just the last one, so the conflict check
            // after the loop catches them in either order.
            no_quality_given = true;
        } else if (arg == "--fade-out" || arg == "--video-sound") {
            if (!value(text)) {
                return std::nullopt;
            }
            const bool fade = arg == "--fade-out";
            const auto number =
                ParseWholeNumber(text, fade ? kMaxFadeOutSeconds : kMaxVideoSoundPercent);
            if (!number) {
                error = fade ? "--fade-out takes whole seconds from 0 (no fade) to " +
                                   std::to_string(kMaxFadeOutSeconds) + ", not \"" + text + "\""
                             : "--video-sound takes a volume in percent from 0 (none) to " +
                                   std::to_string(kMaxVideoSoundPercent) + ", not \"" + text + "\"";
                return std::nullopt;
            }
            (fade ? result.FadeOutSeconds : result.VideoSoundPercent) = *number;
        } else if (arg == "--fade-in" || arg == "--crossfade") {
            if (!value(text)) {
                return std::nullopt;
            }
            const bool in = arg == "--fade-in";
            const int most = in ? kMaxFadeInSeconds : kMaxCrossfadeSeconds;
            const auto number = ParseWholeNumber(text, most);
            if (!number) {
                error = arg + " takes whole seconds from 0 (no fade) to " + std::to_string(most) +
                        ", not \"" + text + "\"";
                return std::nullopt;
            }
            (in ? result.FadeInSeconds : result.CrossfadeSeconds) = *number;
        } else if (arg == "--loudness") {
            if (!value(text)) {
                return std::nullopt;
            }
            const std::string word = Lower(text);
            if (word != "on" && word != "off") {
                error =
                    "--loudness takes on (each song brought to one loudness) or off (the "
                    "songs as they are), not \"" +
                    text + "\"";
                return std::nullopt;
            }
            result.EvenLoudness = word == "on";
        } else if (arg == "--repeat" || arg == "--no-repeat") {
            if (!no_value()) {
                return std::nullopt;
            }
            // Repeating the same option is allowed; only a change of direction fails, and it fails
            // at once.
            if (result.RepeatSongs && *result.RepeatSongs != (arg == "--repeat")) {
                error = "--repeat and --no-repeat exclude each other";
                return std::nullopt;
            }
            result.RepeatSongs = arg == "--repeat";
        } else if (arg == "--out") {
            if (!value(text)) {
                return std::nullopt;
            }
            if (text.empty()) {
                error = "--out needs a folder";
                return std::nullopt;
            }
            result.OutputFolder = text;
        } else {
            // The message quotes args[i], so an unknown "--name=value" is shown together with its
            // value.
            error = "unknown option " + args[i];
            return std::nullopt;
        }
    }
    if (quality_given && no_quality_given) {
        error = "--quality and --no-quality exclude each other";
        return std::nullopt;
    }
    if (result.Quiet && result.Verbose) {
        error = "-q and -v exclude each other";
        return std::nullopt;
    }
    if (result.Json && !result.DryRun) {
        error = "--json only goes with --dry-run";
        return std::nullopt;
    }
    // An optional in a boolean test means has_value, so --list-sizes of the format at position 0
    // still counts; these requests skip the file checks.
    if (result.Help || result.Version || result.ListFormats || result.ListSizesOf) {
        return result;
    }
    if (files.empty()) {
        error = "no video file given";
        return std::nullopt;
    }
    if (files.size() < 2) {
        error = "no audio file given";
        return std::nullopt;
    }
    // The first file is the video and all the others are audio; "a.mp4 b.mp3 c.mp3" gives two
    // audio files.
    result.VideoFile = files.front();
    result.AudioFiles.assign(files.begin() + 1, files.end());
    if (result.FormatIndex && IsOriginalFormat(FormatNameAt(*result.FormatIndex))) {
        // Size is checked before quality, so only one of the two is named when both are given;
        // --no-quality passes because it only turns quality off.
        if (const char* option = result.Size ? "--size" : quality_given ? "--quality" : nullptr) {
            error = std::string(option) +
                    " does not go with --format Original: the video is copied as it is, at its "
                    "own size and quality";
            return std::nullopt;
        }
    }
    // Without --format the size is kept as given and not checked here.
    if (result.Size && result.FormatIndex) {
        if (FindFrameSizeIndex(*result.FormatIndex, *result.Size) < 0) {
            error = "the format " + std::string(FormatNameAt(*result.FormatIndex)) +
                    " has no frame size \"" + *result.Size + "\"";
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace tavrin::cli
