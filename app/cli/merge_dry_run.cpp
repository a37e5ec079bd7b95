/*
 * Renders a merge preview as the dry-run report: the request with its probed files, and the plan
 * built for it. DryRunText writes one "name: value" line per item, and DryRunJson writes one JSON
 * object with the same facts. Both take the choices summary from ShownChoices, whose text line
 * comes from ChoicesLine and MergeChoicesText. A negative duration means unknown: it shows as zero
 * in text and null in JSON. The JsonWriter calls follow a fixed order of Key then value, with each
 * BeginObject or BeginArray closed before its parent ends.
 */
#include "app/cli/merge_dry_run.h"

#include "app/cli/json_writer.h"
#include "app/core/choice_lists.h"
#include "app/core/duration_text.h"
#include "app/core/even_loudness.h"
#include "app/core/join_reason.h"

namespace tavrin::cli {

namespace {

// Unknown durations are shown as zero in the text (and null in JSON).
std::string DurationText(std::int64_t duration) {
    // FormatDuration is never given a negative value here; -1 shows the same as 0.
    return FormatDuration(duration < 0 ? 0 : duration);
}

const char* SourceKey(TChoiceSource source) {
    // Default breaks out of the switch to the shared return, which also covers any value the cases
    // do not name.
    switch (source) {
        case TChoiceSource::CommandLine:
            return "command line";
        case TChoiceSource::Settings:
            return "settings";
        case TChoiceSource::Default:
            break;
    }
    return "default";
}

void AddLine(std::string& text, const std::string& name, const std::string& value) {
    text += name + ": " + value + "\n";
}

// Writes two keys into the open object: the raw number under duration_us (null when below zero)
// and the formatted text under duration.
void Duration(JsonWriter& json, std::int64_t duration) {
    json.Key("duration_us");
    if (duration < 0) {
        json.Null();
    } else {
        json.Integer(duration);
    }
    json.Key("duration").String(DurationText(duration));
}

// What "Even loudness" does in this plan. The dry run measures nothing, so
// its options show every song at its own level.
std::string LoudnessText(const TOutputChoices& choices) {
    if (!choices.EvenLoudness) {
        return "the songs as they are";
    }
    // The constants are cast to int, so any fractional part is dropped from the printed target and
    // ceiling.
    return "even: each song is measured when the merge runs and brought to " +
           std::to_string(static_cast<int>(kLoudnessTargetLufs)) + " LUFS, its true peak at most " +
           std::to_string(static_cast<int>(kTruePeakCeilingDbtp)) +
           " dBTP; the dry run measures nothing, so the options below have no gains";
}

void Choice(JsonWriter& json, const std::string& name, TChoiceSource source) {
    json.BeginObject().Key("name");
    // An empty name, such as no frame size, becomes null so a script can test for it.
    if (name.empty()) {
        json.Null();
    } else {
        json.String(name);
    }
    json.Key("source").String(SourceKey(source)).EndObject();
}

}  // namespace

std::string MergeChoicesText(const TOutputChoices& choices) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        // Parts are joined by ", ", so fade in 2 plus repeat gives "fade in 2 s, repeat songs";
        // with every choice off the result is empty.
        text += (text.empty() ? "" : ", ") + part;
    };
    if (choices.FadeInSeconds > 0) {
        add("fade in " + std::to_string(choices.FadeInSeconds) + " s");
    }
    if (choices.FadeOutSeconds > 0) {
        add("fade out " + std::to_string(choices.FadeOutSeconds) + " s");
    }
    if (choices.CrossfadeSeconds > 0) {
        add("crossfade " + std::to_string(choices.CrossfadeSeconds) + " s");
    }
    if (choices.RepeatSongs) {
        add("repeat songs");
    }
    if (choices.VideoSoundPercent > 0) {
        add("video sound " + std::to_string(choices.VideoSoundPercent) + " %");
    }
    if (choices.EvenLoudness) {
        add("even loudness");
    }
    return text;
}

std::string ChoicesLine(const ShownChoices& choices) {
    // An empty summary adds nothing, not even the "; " separator.
    const std::string extras = choices.MergeChoices.empty() ? "" : "; " + choices.MergeChoices;
    // The Original format copies the video, so its line leaves out the frame size and its source.
    if (IsOriginalFormat(choices.Format)) {
        return "format " + choices.Format + " (" +
               ChoiceSourceText(choices.FormatSource, "--format", choices.SettingsFile) +
               "), the video copied at its own size and quality" + extras;
    }
    return "format " + choices.Format + " (" +
           ChoiceSourceText(choices.FormatSource, "--format", choices.SettingsFile) +
           "), frame size " + (choices.FrameSize.empty() ? "none" : choices.FrameSize) + " (" +
           ChoiceSourceText(choices.FrameSizeSource, "--size", choices.SettingsFile) + ")" + extras;
}

std::string DryRunText(const TMergePreview& preview, const ShownChoices& choices) {
    const TMergeRequest& request = preview.Request;
    const TMergePlan& plan = preview.Plan;
    std::string text;
    // The choices line comes first and the inputs follow in request order, so the video always
    // precedes the audio files.
    AddLine(text, "choices", ChoicesLine(choices));
    AddLine(text, "video",
            request.VideoFile + " (" + DurationText(request.VideoDuration) + ", video stream " +
                std::to_string(request.FirstVideoStreamIndex) + ")");
    for (const auto& audio : request.AudioFiles) {
        AddLine(text, "audio",
                audio.Path + " (" + DurationText(audio.Duration) + ", audio stream " +
                    std::to_string(audio.FirstAudioStreamIndex) + ")");
    }
    AddLine(text, "loudness", LoudnessText(request.Choices));
    AddLine(text, "join", plan.JoinOutput ? "yes" : "no");
    AddLine(text, "join reason", JoinReason(request, plan));
    // Join details are printed only when the plan has a join step, and the pass count appears only
    // when it is above one.
    if (plan.JoinOutput) {
        AddLine(text, "join options", plan.JoinOutput->Options);
        AddLine(text, "join flag", plan.JoinOutput->Join ? "set" : "not set");
        if (plan.JoinOutput->Passes > 1) {
            AddLine(text, "join passes", std::to_string(plan.JoinOutput->Passes));
        }
        AddLine(text, "temporary file", plan.TempAudioFile);
    }
    AddLine(text, "audio input", plan.AudioInput);
    AddLine(text, "final options", plan.FinalOptions);
    AddLine(text, "output file", preview.OutputFile);
    // Each note gets its own line, in plan order.
    for (const auto& note : plan.Notes) {
        AddLine(text, "note", note);
    }
    return text;
}

std::string DryRunJson(const TMergePreview& preview, const ShownChoices& choices) {
    const TMergeRequest& request = preview.Request;
    const TMergePlan& plan = preview.Plan;
    JsonWriter json;
    json.BeginObject();
    json.Key("format");
    Choice(json, choices.Format, choices.FormatSource);
    json.Key("frame_size");
    Choice(json, choices.FrameSize, choices.FrameSizeSource);
    // These values are written from the request even when zero or off, unlike the text summary,
    // which leaves them out.
    json.Key("fade_in_s").Integer(request.Choices.FadeInSeconds);
    json.Key("fade_out_s").Integer(request.Choices.FadeOutSeconds);
    json.Key("crossfade_s").Integer(request.Choices.CrossfadeSeconds);
    json.Key("repeat_songs").Bool(request.Choices.RepeatSongs);
    json.Key("video_sound_percent").Integer(request.Choices.VideoSoundPercent);
    // Nothing is measured by a dry run: "measured" says so to a script.
    json.Key("even_loudness").BeginObject().Key("on").Bool(request.Choices.EvenLoudness);
    json.Key("target_lufs").Integer(static_cast<int>(kLoudnessTargetLufs));
    json.Key("true_peak_ceiling_dbtp").Integer(static_cast<int>(kTruePeakCeilingDbtp));
    json.Key("measured").Bool(false).EndObject();
    json.Key("video").BeginObject().Key("path").String(request.VideoFile);
    Duration(json, request.VideoDuration);
    json.Key("video_stream").Integer(request.FirstVideoStreamIndex).EndObject();
    json.Key("audio").BeginArray();
    for (const auto& audio : request.AudioFiles) {
        json.BeginObject().Key("path").String(audio.Path);
        Duration(json, audio.Duration);
        json.Key("audio_stream").Integer(audio.FirstAudioStreamIndex).EndObject();
    }
    json.EndArray();
    // The join object keeps the same keys whether or not a join runs: options and temporary_file
    // become null, join_flag false and passes 1, so a script need not test for missing keys.
    json.Key("join").BeginObject().Key("runs").Bool(plan.JoinOutput.has_value());
    json.Key("reason").String(JoinReason(request, plan));
    json.Key("options");
    if (plan.JoinOutput) {
        json.String(plan.JoinOutput->Options);
    } else {
        json.Null();
    }
    json.Key("join_flag").Bool(plan.JoinOutput && plan.JoinOutput->Join);
    json.Key("passes").Integer(plan.JoinOutput ? plan.JoinOutput->Passes : 1);
    json.Key("temporary_file");
    if (plan.JoinOutput) {
        json.String(plan.TempAudioFile);
    } else {
        json.Null();
    }
    json.EndObject();
    json.Key("audio_input").String(plan.AudioInput);
    json.Key("final_options").String(plan.FinalOptions);
    json.Key("output_file").String(preview.OutputFile);
    json.Key("notes").BeginArray();
    for (const auto& note : plan.Notes) {
        json.String(note);
    }
    json.EndArray();
    json.EndObject();
    // The trailing newline ends the output like the text report's last line.
    return json.Text() + "\n";
}

}  // namespace tavrin::cli
