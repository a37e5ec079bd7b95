#include "app/core/merge_plan.h"

#include <algorithm>
#include <limits>

#include "app/core/choice_lists.h"
#include "app/core/even_loudness.h"
#include "app/core/format_presets.h"
#include "app/core/original_format.h"
#include "app/core/output_file_name.h"
#include "app/core/path_text.h"

namespace tavrin {

namespace {

constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
// A join of more inputs than this would open as many files at once; songs
// that short repeat only as far as this goes.
constexpr std::size_t kMaxJoinInputs = 1000;

// Thousandths as a decimal: milliseconds as seconds for " -t " ("5.96", "0.2",
// "20"), or a volume factor.
std::string SecondsText(std::int64_t milliseconds) {
    std::string text = std::to_string(milliseconds / kMillisecondsPerSecond);
    if (const std::int64_t fraction = milliseconds % kMillisecondsPerSecond; fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 3 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

// Saturating: a damaged file may report a duration near the 64-bit limit.
// Unknown (negative) durations count as 0.
std::int64_t TotalDuration(std::span<const std::int64_t> durations) {
    std::int64_t total = 0;
    for (const std::int64_t duration : durations) {
        if (duration > 0) {
            total = duration > std::numeric_limits<std::int64_t>::max() - total
                        ? std::numeric_limits<std::int64_t>::max()
                        : total + duration;
        }
    }
    return total;
}

std::string AudioCodecOf(const TFormatPreset& preset, const EncoderTest& hasEncoder) {
    switch (preset.AudioRule) {
        case TAudioCodecRule::Aac:
            return DefaultAacEncoder(hasEncoder);
        case TAudioCodecRule::AacWithoutAmrNb:
            if (hasEncoder && hasEncoder("libopencore_amrnb")) {
                return {};
            }
            return DefaultAacEncoder(hasEncoder);
        case TAudioCodecRule::Fixed:
            break;
    }
    return std::string(preset.AudioCodec);
}

const TFormatPreset* SelectedPreset(int formatIndex) {
    return FindFormatPreset(FormatNameAt(formatIndex));
}

// Why a format whose row needs its encoders cannot be written here; "" when
// it can.
std::string MissingEncoderText(const TFormatPreset& preset, std::string_view audioCodec,
                               const EncoderTest& hasEncoder) {
    if (!preset.NeedsItsEncoders || !hasEncoder) {
        return {};
    }
    for (const std::string_view encoder : {preset.VideoCodec, audioCodec}) {
        if (!encoder.empty() && !hasEncoder(encoder)) {
            return "The format " + std::string(preset.Name) + " needs the " + std::string(encoder) +
                   " encoder, which the media libraries in use do not have. Choose "
                   "another format.";
        }
    }
    return {};
}

}  // namespace

void AddOption(std::string& options, std::string_view text) {
    options += ' ';
    options += text;
}

std::string DefaultAacEncoder(const EncoderTest& hasEncoder) {
    return hasEncoder && hasEncoder("libfaac") ? "libfaac" : "aac";
}

namespace {

// The preset's options up to the map; nullopt when no preset is selected.
std::optional<std::string> PresetOptions(const TOutputChoices& choices,
                                         const EncoderTest& hasEncoder) {
    const TFormatPreset* preset = SelectedPreset(choices.FormatIndex);
    if (preset == nullptr) {
        return std::nullopt;
    }
    std::string options;
    for (const auto extra : preset->ExtraOptions) {
        if (!extra.empty()) {
            AddOption(options, extra);
        }
    }
    if (!preset->Channels.empty()) {
        AddOption(options, "-ac " + std::string(preset->Channels));
    }
    if (!preset->SampleRate.empty()) {
        AddOption(options, "-ar " + std::string(preset->SampleRate));
    }
    if (!preset->FrameRate.empty()) {
        AddOption(options, "-r " + std::string(preset->FrameRate));
    }
    std::string audioCodec = AudioCodecOf(*preset, hasEncoder);
    if (audioCodec == "mp3") {
        audioCodec = "libmp3lame";
    }
    if (!audioCodec.empty()) {
        AddOption(options, "-c:a " + audioCodec);
    }
    if (audioCodec == "aac") {
        AddOption(options, "-astrict experimental");
    }
    if (preset->Yuv420) {
        AddOption(options, " -pix_fmt yuv420p ");
    }
    if (!preset->VideoCodec.empty()) {
        AddOption(options, "-c:v " + std::string(preset->VideoCodec));
    }
    if (!preset->EncoderOptions.empty()) {
        AddOption(options, preset->EncoderOptions);
    }

    // The 3GP list has no "Auto - Original" entry, so its first entry is a size too.
    const auto sizes = FrameSizeNames(preset->Name);
    const int size = ListSelection(sizes.size(), choices.FrameSizeIndex);
    const int firstSize = IsThreeGpFormat(preset->Name) ? 0 : 1;
    if (size >= firstSize) {
        const std::string_view entry = sizes[static_cast<std::size_t>(size)];
        AddOption(options, " -s " + std::string(entry.substr(0, entry.find(' '))));
    } else if (size == 0 && preset->Yuv420) {
        // The video's own size, rounded down to even for every 4:2:0 encoder:
        // libx264, libx265 and SVT-AV1 refuse odd widths and heights (every
        // size of the lists is even). A size that is even already passes
        // unchanged.
        AddOption(options, "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2");
    }

    const int quality = ListSelection(QualityNames().size(), choices.QualityIndex);
    if (choices.UseVideoQuality && quality >= 0 && !preset->Quality.Options.empty()) {
        // Each encoder's own scale: position 0 is always the best picture.
        std::string text = QualityOptions(preset->Quality, quality);
        if (choices.ProcessorCount >= 2) {
            text += " -threads " + std::to_string(choices.ProcessorCount);
        }
        AddOption(options, text);
    }
    return options;
}

std::string MapOptions(int firstVideoStreamIndex, const std::string& audio) {
    return "-map 0:" + std::to_string(firstVideoStreamIndex) + " -map " + audio;
}

}  // namespace

std::optional<std::string> BuildFinalOutputOptions(const TOutputChoices& choices,
                                                   int firstVideoStreamIndex,
                                                   const EncoderTest& hasEncoder,
                                                   int firstAudioStreamIndex) {
    auto options = PresetOptions(choices, hasEncoder);
    if (options) {
        AddOption(*options,
                  MapOptions(firstVideoStreamIndex, "1:" + std::to_string(firstAudioStreamIndex)));
    }
    return options;
}

std::optional<std::string> FinalOutputSuffix(int formatIndex) {
    const TFormatPreset* preset = SelectedPreset(formatIndex);
    if (preset == nullptr) {
        return std::nullopt;
    }
    return OutputSuffix(*preset);
}

std::optional<TJoinOutput> BuildJoinOutputOptions(std::int64_t videoDuration,
                                                  std::span<const std::int64_t> audioDurations,
                                                  TJoinCodec codec, std::int64_t overlaps) {
    if (audioDurations.empty()) {
        return std::nullopt;
    }
    const std::int64_t total = std::max<std::int64_t>(0, TotalDuration(audioDurations) - overlaps);
    const bool longerThanVideo = videoDuration >= 0 && total > videoDuration;
    const bool several = audioDurations.size() > 1;
    if (!longerThanVideo && !several) {
        return std::nullopt;
    }
    TJoinOutput join;
    if (longerThanVideo) {
        // Whole seconds would cut a 5.96 s video's sound to 5 s, and a video
        // shorter than a second to nothing.
        join.Options = " -t " + SecondsText(videoDuration / kMicrosecondsPerMillisecond);
    }
    if (codec == TJoinCodec::Pcm) {
        join.Options += " -c:a pcm_s16le  -ac 2 -ar 44100  -vn -f wav";
        join.FileSuffix = ".wav";
        join.Join = several;
        return join;
    }
    join.Options += " -c:a libmp3lame ";
    join.Options += " -ac 2 -ab 128000 -ar 44100 ";
    // Sound only: a cover picture or a video given as a song would otherwise
    // become a picture stream of the temporary file.
    join.Options += " -vn";
    join.Join = several;
    return join;
}

std::string TempAudioFileName(std::string_view outputFolder, std::string_view firstAudioFile) {
    return NameAt(TempAudioPattern(outputFolder, firstAudioFile), 0,
                  FileNameLimit(std::string(outputFolder)));
}

namespace {

// The crossfade in milliseconds that the songs as played allow: as asked, or
// shorter when a song is shorter than it (acrossfade needs the whole fade on
// both sides); 0 without one.
std::int64_t CrossfadeMilliseconds(int seconds, std::span<const std::int64_t> played,
                                   std::vector<std::string>& notes) {
    if (seconds <= 0 || played.size() < 2) {
        return 0;
    }
    const std::int64_t shortest = *std::min_element(played.begin(), played.end());
    if (shortest <= 0) {
        notes.push_back(
            "Crossfade: a song's length is unknown, so the songs follow each other without one.");
        return 0;
    }
    const std::int64_t asked = seconds * kMillisecondsPerSecond;
    // Half the shortest song: it may fade in and out.
    const std::int64_t most = shortest / kMicrosecondsPerMillisecond / 2;
    if (asked <= most) {
        return asked;
    }
    if (most <= 0) {
        notes.push_back(
            "Crossfade: a song is too short to fade, so the songs follow each other "
            "without one.");
        return 0;
    }
    notes.push_back(
        "Crossfade: a song is shorter than twice the crossfade, so the songs fade "
        "into each other over " +
        SecondsText(most) + " s.");
    return most;
}

// The gain of each input of the join (the list, as often as it plays) with
// "Even loudness"; nullopt where a song keeps its level.
using TInputGains = std::vector<std::optional<double>>;

TInputGains PlayedGains(const TMergeRequest& request, std::size_t inputs) {
    TInputGains gains(inputs);
    if (!request.Choices.EvenLoudness || request.AudioFiles.empty()) {
        return gains;
    }
    for (std::size_t i = 0; i < inputs; ++i) {
        const auto& gain = request.AudioFiles[i % request.AudioFiles.size()].LoudnessGainDb;
        if (gain && *gain != 0) {
            gains[i] = gain;
        }
    }
    return gains;
}

bool AnyGain(const TInputGains& gains) {
    return std::any_of(gains.begin(), gains.end(),
                       [](const auto& gain) { return gain.has_value(); });
}

// The join's inputs as a filter graph sees them: "[i:a]", or "[li]" after a
// chain "[i:a]volume=...[li];" (in `chains`) for an input with a gain.
std::vector<std::string> LevelledInputs(const TInputGains& gains, std::string& chains) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const std::string input = "[" + std::to_string(i) + ":a]";
        if (!gains[i]) {
            labels.push_back(input);
            continue;
        }
        labels.push_back("[l" + std::to_string(i) + "]");
        chains += input + VolumeFilter(*gains[i]) + labels.back() + ";";
    }
    return labels;
}

// The songs joined by crossfades: one chain of acrossfade filters over the
// join's inputs, which are then not played one after another but mixed.
std::string CrossfadeOptions(const TInputGains& gains, std::int64_t milliseconds) {
    std::string graph;
    const std::vector<std::string> inputs = LevelledInputs(gains, graph);
    std::string previous = inputs.front();
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const std::string next =
            i + 1 == inputs.size() ? "[songs]" : "[x" + std::to_string(i) + "]";
        graph += (i == 1 ? "" : ";") + previous + inputs[i] +
                 "acrossfade=d=" + SecondsText(milliseconds) + ":c1=tri:c2=tri" + next;
        previous = next;
    }
    return " -filter_complex " + graph + " -map [songs]";
}

// The songs one after another, each at its own gain: a concat filter over the
// join's inputs instead of the join flag, which cannot set a gain per input.
std::string LevelledJoinOptions(const TInputGains& gains) {
    if (gains.size() == 1) {
        return " -filter_complex [0:a]" + VolumeFilter(*gains.front()) + "[songs] -map [songs]";
    }
    std::string graph;
    const std::vector<std::string> inputs = LevelledInputs(gains, graph);
    for (const std::string& input : inputs) {
        graph += input;
    }
    graph += "concat=n=" + std::to_string(inputs.size()) + ":v=0:a=1[songs]";
    return " -filter_complex " + graph + " -map [songs]";
}

// How often the list plays: once, or with "Repeat songs" as often as it takes
// to reach the video's end.
int RepeatPasses(const TMergeRequest& request, std::int64_t total,
                 std::vector<std::string>& notes) {
    if (!request.Choices.RepeatSongs || request.AudioFiles.empty()) {
        return 1;
    }
    if (request.VideoDuration < 0) {
        notes.push_back("Repeat songs: the video's length is unknown, so the songs play once.");
        return 1;
    }
    if (total <= 0) {
        notes.push_back("Repeat songs: the songs have no length, so they play once.");
        return 1;
    }
    if (total >= request.VideoDuration) {
        return 1;
    }
    const std::int64_t needed = (request.VideoDuration + total - 1) / total;
    const std::int64_t most = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(kMaxJoinInputs / request.AudioFiles.size()));
    if (needed > most) {
        notes.push_back("Repeat songs: the songs play " + std::to_string(most) +
                        " times, the most one join takes (" + std::to_string(kMaxJoinInputs) +
                        " files); the rest of the video has no songs.");
        return static_cast<int>(most);
    }
    return static_cast<int>(needed);
}

// Whether the video's own sound is mixed in, with a note when it cannot be.
bool MixesVideoSound(const TMergeRequest& request, std::vector<std::string>& notes) {
    if (request.Choices.VideoSoundPercent <= 0) {
        return false;
    }
    if (request.Video.FirstAudioStreamIndex < 0) {
        notes.push_back("Video sound: the video has no sound of its own; the songs play alone.");
        return false;
    }
    if (!request.Video.SoundDecodable) {
        notes.push_back(
            "Video sound: the video's own sound cannot be decoded; the songs play alone.");
        return false;
    }
    return true;
}

// "afade=..." over the last seconds of the merged sound, which ends at
// soundEnd (microseconds, negative when unknown); "" without a fade.
std::string FadeFilter(int fadeSeconds, std::int64_t soundEnd, std::vector<std::string>& notes,
                       std::int64_t& fadeUsed) {
    fadeUsed = 0;
    if (fadeSeconds <= 0) {
        return {};
    }
    if (soundEnd <= 0) {
        notes.push_back(
            "Fade out: the length of the merged sound is unknown, so it does not fade.");
        return {};
    }
    const std::int64_t end = soundEnd / kMicrosecondsPerMillisecond;
    std::int64_t fade = fadeSeconds * kMillisecondsPerSecond;
    if (fade > end) {
        notes.push_back("Fade out: the sound is shorter than the fade, so all of it fades.");
        fade = end;
    }
    fadeUsed = fade * kMicrosecondsPerMillisecond;
    return "afade=t=out:st=" + SecondsText(end - fade) + ":d=" + SecondsText(fade) + ":curve=qua";
}

// "afade=..." over the first seconds of the merged sound, which lasts
// soundEnd (microseconds, negative when unknown); "" without a fade.
std::string FadeInFilter(int fadeSeconds, std::int64_t soundEnd, std::vector<std::string>& notes,
                         std::int64_t& fadeUsed) {
    fadeUsed = 0;
    if (fadeSeconds <= 0) {
        return {};
    }
    std::int64_t fade = fadeSeconds * kMillisecondsPerSecond;
    if (soundEnd > 0 && fade > soundEnd / kMicrosecondsPerMillisecond) {
        notes.push_back("Fade in: the sound is shorter than the fade, so all of it fades in.");
        fade = soundEnd / kMicrosecondsPerMillisecond;
    }
    fadeUsed = fade * kMicrosecondsPerMillisecond;
    return "afade=t=in:st=0:d=" + SecondsText(fade) + ":curve=qua";
}

// Where the merged sound ends: the video's end when its own sound runs
// under the songs, else the end of the songs as played, cut to the video.
std::int64_t SoundEnd(const TMergeRequest& request, std::int64_t played, bool videoSound) {
    if (videoSound) {
        return request.VideoDuration;
    }
    if (played <= 0) {
        return -1;
    }
    return request.VideoDuration >= 0 ? std::min(played, request.VideoDuration) : played;
}

// The options of "Original" up to the sound choices and the map.
std::string OriginalOptions(const TOriginalOutput& output) {
    std::string options;
    AddOption(options, "-f " + output.Muxer);
    AddOption(options, "-c:v copy");
    AddOption(options, "-c:a " + output.AudioEncoder);
    if (output.AudioEncoder == "aac") {
        AddOption(options, "-astrict experimental");
    }
    return options;
}

// The fade and the video's sound as a filter of the final task's sound, and
// the map: audio input stream audioStream under, or with, the video's own.
// songGain: of a song the final task takes as it is (no join), with "Even
// loudness".
void AddSoundAndMap(std::string& options, const TMergeRequest& request, std::int64_t played,
                    int audioStream, const std::optional<double>& songGain,
                    std::vector<std::string>& notes, TSoundTimeline& timeline) {
    const TOutputChoices& choices = request.Choices;
    const std::string songs = "1:" + std::to_string(audioStream);
    const bool videoSound = !request.AudioFiles.empty() && MixesVideoSound(request, notes);
    std::string fade;
    if (!request.AudioFiles.empty()) {
        const std::int64_t end = SoundEnd(request, played, videoSound);
        const std::string in = FadeInFilter(choices.FadeInSeconds, end, notes, timeline.FadeIn);
        const std::string out = FadeFilter(choices.FadeOutSeconds, end, notes, timeline.FadeOut);
        fade = in.empty() || out.empty() ? in + out : in + "," + out;
        timeline.SoundEnd = end;
    }
    if (videoSound) {
        timeline.VideoSoundPercent = std::min(choices.VideoSoundPercent, kMaxVideoSoundPercent);
    }
    const std::string level = songGain ? VolumeFilter(*songGain) : "";
    if (videoSound) {
        // normalize=0: amix would otherwise halve the songs while both play.
        const int percent = std::min(choices.VideoSoundPercent, kMaxVideoSoundPercent);
        const std::string levelled =
            level.empty() ? "[" + songs + "]" : "[" + songs + "]" + level + "[songs];[songs]";
        AddOption(options,
                  "-filter_complex [0:" + std::to_string(request.Video.FirstAudioStreamIndex) +
                      "]volume=" + SecondsText(percent * 10) + "[videosound];" + levelled +
                      "[videosound]amix=inputs=2:duration=longest:normalize=0" +
                      (fade.empty() ? "" : "," + fade) + "[sound]");
        AddOption(options, MapOptions(request.FirstVideoStreamIndex, "[sound]"));
        return;
    }
    if (!level.empty() || !fade.empty()) {
        AddOption(options,
                  "-af " + (level.empty() || fade.empty() ? level + fade : level + "," + fade));
    }
    AddOption(options, MapOptions(request.FirstVideoStreamIndex, songs));
}

// The songs as heard: the list once per pass, each starting one crossfade
// before the previous one ends, cut where the video ends. (A merge without a
// join has one song, which the final task takes as it is.)
TSoundTimeline LayOutSongs(const TMergeRequest& request, int passes, std::int64_t crossfade) {
    TSoundTimeline timeline;
    timeline.VideoLength = request.VideoDuration;
    timeline.Crossfade = crossfade;
    const std::size_t rows = request.AudioFiles.size();
    const bool videoKnown = request.VideoDuration >= 0;
    std::int64_t at = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t row = 0; row < rows; ++row) {
            if (videoKnown && at >= request.VideoDuration) {
                return timeline;
            }
            std::int64_t length = request.AudioFiles[row].Duration;
            if (length < 0) {
                timeline.LengthsKnown = false;
                length = 0;
            }
            TTimelineSong song{row, pass, at, at + length, false};
            if (videoKnown && song.End > request.VideoDuration) {
                song.End = request.VideoDuration;
                song.Cut = true;
            }
            timeline.Songs.push_back(song);
            at += std::max<std::int64_t>(0, length - crossfade);
        }
    }
    return timeline;
}

}  // namespace

std::optional<TMergePlan> PlanMerge(const TMergeRequest& request, const EncoderTest& hasEncoder,
                                    std::string* errorText, const MuxerTest& muxerCarries) {
    std::string error;
    const auto refuse = [&](std::string reason) -> std::optional<TMergePlan> {
        if (errorText != nullptr) {
            *errorText = std::move(reason);
        }
        return std::nullopt;
    };
    const bool original = IsOriginalFormat(FormatNameAt(request.Choices.FormatIndex));
    std::vector<std::string> notes;

    std::vector<std::int64_t> durations;
    durations.reserve(request.AudioFiles.size());
    for (const auto& audio : request.AudioFiles) {
        durations.push_back(audio.Duration);
    }
    // The list as the join plays it: once, or repeated. Each crossfade
    // shortens a pass by one fade (at most half its shortest song).
    std::int64_t perPass = TotalDuration(durations);
    if (request.Choices.RepeatSongs && request.Choices.CrossfadeSeconds > 0 && !durations.empty()) {
        const std::int64_t shortest = *std::min_element(durations.begin(), durations.end());
        const std::int64_t fadeEach = std::min<std::int64_t>(
            request.Choices.CrossfadeSeconds * kMillisecondsPerSecond * kMicrosecondsPerMillisecond,
            shortest / 2);
        if (fadeEach > 0) {
            perPass -= static_cast<std::int64_t>(durations.size()) * fadeEach;
        }
    }
    const int passes = RepeatPasses(request, perPass, notes);
    std::vector<std::int64_t> played;
    for (int pass = 0; pass < passes; ++pass) {
        played.insert(played.end(), durations.begin(), durations.end());
    }
    // A single song repeated fades into itself too.
    const std::int64_t fade =
        CrossfadeMilliseconds(request.Choices.CrossfadeSeconds, played, notes);
    const std::int64_t overlaps = played.size() > 1 ? static_cast<std::int64_t>(played.size() - 1) *
                                                          fade * kMicrosecondsPerMillisecond
                                                    : 0;
    auto join = BuildJoinOutputOptions(request.VideoDuration, played,
                                       original ? TJoinCodec::Pcm : TJoinCodec::Mp3, overlaps);
    const TInputGains gains = PlayedGains(request, played.size());
    if (join) {
        join->Passes = passes;
        const bool lengthsKnown = std::all_of(played.begin(), played.end(),
                                              [](std::int64_t duration) { return duration >= 0; });
        if (lengthsKnown) {
            const std::int64_t joined = std::max<std::int64_t>(0, TotalDuration(played) - overlaps);
            join->Length =
                request.VideoDuration >= 0 ? std::min(joined, request.VideoDuration) : joined;
        }
        if (fade > 0) {
            join->Options = CrossfadeOptions(gains, fade) + join->Options;
            join->Join = false;
        } else if (AnyGain(gains)) {
            join->Options = LevelledJoinOptions(gains) + join->Options;
            join->Join = false;
        }
    }
    // The join writes sound only, so its file's audio is stream 0.
    const int audioStream =
        join || request.AudioFiles.empty() ? 0 : request.AudioFiles[0].FirstAudioStreamIndex;

    std::optional<std::string> options;
    std::optional<std::string> suffix;
    if (original) {
        std::string note;
        const auto output =
            ChooseOriginalOutput(request.Video.ContainerName, request.VideoFile,
                                 request.Video.VideoCodec, hasEncoder, muxerCarries, note, error);
        if (!output) {
            return refuse(error);
        }
        if (!note.empty()) {
            notes.push_back(note);
        }
        options = OriginalOptions(*output);
        suffix = output->Suffix;
    } else {
        if (const TFormatPreset* preset = SelectedPreset(request.Choices.FormatIndex)) {
            if (auto missing =
                    MissingEncoderText(*preset, AudioCodecOf(*preset, hasEncoder), hasEncoder);
                !missing.empty()) {
                return refuse(std::move(missing));
            }
        }
        options = PresetOptions(request.Choices, hasEncoder);
        suffix = FinalOutputSuffix(request.Choices.FormatIndex);
    }
    if (!options || !suffix) {
        return refuse("No output format is selected.");
    }
    // Without a join the final task hears the first file only.
    const std::int64_t sound = join                ? TotalDuration(played) - overlaps
                               : durations.empty() ? 0
                                                   : TotalDuration(std::span(durations).first(1));
    // Without a join the final task levels the one song it takes.
    const std::optional<double> songGain = join || gains.empty() ? std::nullopt : gains.front();
    TSoundTimeline timeline = LayOutSongs(request, passes, fade * kMicrosecondsPerMillisecond);
    AddSoundAndMap(*options, request, sound, audioStream, songGain, notes, timeline);

    TMergePlan plan;
    plan.Timeline = std::move(timeline);
    plan.FinalOptions = std::move(*options);
    plan.OutputSuffix = std::move(*suffix);
    plan.Notes = std::move(notes);

    plan.JoinOutput = std::move(join);
    if (plan.JoinOutput) {
        plan.TempAudioFile =
            *FreeFileName(TempAudioPattern(request.OutputFolder, request.AudioFiles.front().Path,
                                           plan.JoinOutput->FileSuffix),
                          TNameUse::Propose);
        plan.AudioInput = plan.TempAudioFile;
    } else if (!request.AudioFiles.empty()) {
        plan.AudioInput = request.AudioFiles[0].Path;
    }
    return plan;
}

}  // namespace tavrin
