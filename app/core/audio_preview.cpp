/*
 * Plays a list of audio files through a `TCustomPlayer` and keeps `controls_`, a set of button
 * states and captions for a merge view, in step with playback. `Play` loads the player's libraries
 * when needed, stops any encoder and earlier playback, and opens a `TDecoder` probe for every row
 * before it opens the chosen file. Click handlers and the player's state and position callbacks
 * then update `controls_` and `status_text_`.
 */
#include "app/core/audio_preview.h"

#include "app/core/duration_text.h"

namespace tavrin {

TAudioPreview::TAudioPreview(TCustomPlayer& player, Hooks hooks, std::string library_folder)
    : player_(player), hooks_(std::move(hooks)), library_folder_(std::move(library_folder)) {}

// Returns false with `failure_text_` set on any failure. `controls_` changes only after
// `player_.Open` succeeds.
bool TAudioPreview::Play(const std::vector<std::string>& rows, int selected, uintptr_t window) {
    failure_text_.clear();
    // Libraries are loaded again when either the media libraries or SDL are missing.
    if (!player_.LibrariesLoaded() || !player_.SDLLoaded()) {
        if (!player_.LoadLibraries(library_folder_, true)) {
            hooks_.Log(player_.LastErrorText());
            failure_text_ = "Cannot play: " + player_.LastErrorText();
            return false;
        }
    }
    std::string file;
    // An out-of-range `selected` falls back to the first row: with 3 rows, both 5 and -1 pick
    // `rows[0]`. With no rows `file` stays empty, and `OpenAudioProbes` then returns false.
    if (selected >= 0 && static_cast<std::size_t>(selected) < rows.size()) {
        file = rows[static_cast<std::size_t>(selected)];
    } else if (!rows.empty()) {
        file = rows.front();
    }
    // The encoder and the current playback are stopped before the probes and the new file are
    // opened.
    if (hooks_.StopEncoder) {
        hooks_.StopEncoder();
    }
    player_.Stop(true);
    // Every row must open as a probe; a single failure aborts the play.
    if (!OpenAudioProbes(rows)) {
        return false;
    }
    if (!player_.Open(file, window, false)) {
        // Nothing plays, so no stop would switch the merge's buttons back.
        hooks_.Log(player_.LastErrorText());
        failure_text_ = "Cannot play " + file + ": " + player_.LastErrorText();
        return false;
    }
    // While playing, the editing and merge controls are disabled; `OnState` gives them back on
    // `psStop` or `psEnd`.
    controls_.AddVideo = false;
    controls_.AddAudio = false;
    controls_.Merge = false;
    controls_.MergeStop = false;
    controls_.MergePause = false;
    controls_.Clear = false;
    controls_.PauseCaption = "Pause";
    controls_.List = true;
    return true;
}

// Each probe is set to 2 channels, 44100 Hz and sample format 1 before its file loads. If one row
// fails, the probes already opened are freed as well, so `probes_` never holds part of the list.
bool TAudioPreview::OpenAudioProbes(const std::vector<std::string>& rows) {
    FreeAudioProbes();
    for (const std::string& row : rows) {
        auto probe = std::make_unique<TDecoder>();
        probe->SetAudioChannels(2);
        probe->SetAudioSampleRate(44100);
        probe->SetAudioSampleFormat(1);  // signed 16-bit
        if (!probe->LoadFile(row)) {
            failure_text_ = "failed to load " + row;
            hooks_.Log(failure_text_);
            FreeAudioProbes();
            return false;
        }
        hooks_.Log(probe->FileInfoText());
        probes_.push_back(std::move(probe));
    }
    return !probes_.empty();
}

void TAudioPreview::FreeAudioProbes() {
    probes_.clear();
}

// The caption is chosen from the state read after the toggle; any other state leaves the caption
// unchanged.
void TAudioPreview::PauseClicked() {
    player_.TogglePause();
    switch (player_.PlayState()) {
        case psPlay:
        case psPause:
            controls_.PauseCaption = "Resume";
            break;
        case psResume:
            controls_.PauseCaption = "Pause";
            break;
        default:
            break;
    }
}

// Only `AddAudio` is re-enabled here; the other controls come back when the player reports
// `psStop` to `OnState`.
void TAudioPreview::StopClicked() {
    player_.Stop(false);
    controls_.AddAudio = true;
    controls_.PauseCaption = "Pause";
}

// States other than stop, end and play leave `controls_` as it is.
void TAudioPreview::OnState(TPlayState state) {
    if (state == psStop || state == psEnd) {
        // Nothing plays: every control the preview took is given back, also
        // when the song ended by itself or the player stopped on its own.
        controls_.AddVideo = true;
        controls_.AddAudio = true;
        controls_.Merge = true;
        controls_.Clear = true;
        controls_.List = true;
        controls_.PlayStop = false;
        controls_.PlayPause = false;
    } else if (state == psPlay) {
        controls_.PlayStop = true;
        controls_.PlayPause = true;
    }
}

// `position_us` is in microseconds and is only formatted for display.
void TAudioPreview::OnPosition(int64_t position_us) {
    status_text_ = FormatDuration(position_us);
}

}  // namespace tavrin
