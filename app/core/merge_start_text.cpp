/*
 * Builds the one log line that opens a merge from a TMergeSource and the output folder: the video,
 * the song count and folder, then the selected format, its frame size and quality when it is not
 * the original format, and each audio choice that is on.
 */
#include "app/core/merge_start_text.h"

#include "app/core/choice_lists.h"

namespace tavrin {

namespace {

// The list's entry at the position, "" when none is selected.
std::string EntryAt(std::span<const std::string_view> entries, int index) {
    // A negative position from ListSelection means no entry is selected, and the empty result lets
    // the caller leave the entry out.
    const int at = ListSelection(entries.size(), index);
    return at < 0 ? std::string() : std::string(entries[static_cast<std::size_t>(at)]);
}

// Only positive seconds are written, so choices left at 0 stay out of the line; fade in 2 adds ",
// fade in 2 s".
void AddSeconds(std::string& line, const char* what, int seconds) {
    if (seconds > 0) {
        line += std::string(", ") + what + " " + std::to_string(seconds) + " s";
    }
}

}  // namespace

std::string MergeStartLine(const TMergeSource& source, const std::string& outputFolder) {
    const TOutputChoices& choices = source.Choices;
    const std::size_t songs = source.AudioFiles.size();
    std::string line = "Merging " + source.VideoFile + " with " + std::to_string(songs) +
                       (songs == 1 ? " song" : " songs") + " into " + outputFolder + ": ";
    const std::string format = EntryAt(FormatNames(), choices.FormatIndex);
    line += format.empty() ? "no format" : format;
    if (!IsOriginalFormat(format)) {
        // The frame-size list belongs to the chosen format, so it is looked up by that format's
        // name.
        const std::string size = EntryAt(FrameSizeNames(format), choices.FrameSizeIndex);
        if (!size.empty()) {
            line += ", " + size;
        }
        const std::string quality = EntryAt(QualityNames(), choices.QualityIndex);
        // With video quality off, or with no quality entry selected, the line names the encoder's
        // own quality instead.
        line += choices.UseVideoQuality && !quality.empty() ? ", quality " + quality
                                                            : ", the encoder's own quality";
    }
    AddSeconds(line, "fade in", choices.FadeInSeconds);
    AddSeconds(line, "fade out", choices.FadeOutSeconds);
    AddSeconds(line, "crossfade", choices.CrossfadeSeconds);
    if (choices.RepeatSongs) {
        line += ", songs repeated";
    }
    if (choices.VideoSoundPercent > 0) {
        line += ", the video's sound at " + std::to_string(choices.VideoSoundPercent) + " %";
    }
    if (choices.EvenLoudness) {
        line += ", even loudness";
    }
    return line;
}

}  // namespace tavrin
