/*
 * Wraps a player component and the preview's rules (TAudioPreview) for the main window. The
 * constructor routes the player's state and position events through the preview first, then to the
 * window's optional hooks. The window's buttons go to the preview. Detach and the destructor cut
 * those events off before a waiting stop, and Playing and PlayingFile read the player directly.
 */
#include "app/gui/window_preview.h"

#include "app/core/audio_preview.h"
#include "app/core/media_components.h"
#include "media/runtime/loader.h"

namespace tavrin {

// Owns the player, the preview and the window's hooks together, so the window holds one pointer.
struct TWindowPreview::Parts {
    // The preview is built from the player and from hooks.Log and hooks.StopEncoder, so the fields
    // must stay declared in this order: hooks, then player, then preview.
    explicit Parts(Hooks windowHooks)
        : hooks(std::move(windowHooks)),
          preview(player, TAudioPreview::Hooks{hooks.Log, hooks.StopEncoder},
                  DefaultLibraryFolder()) {}

    Hooks hooks;
    TPlayer player;
    TAudioPreview preview;
};

// Both lambdas capture this, so they must be cleared (Detach) before this object goes away.
TWindowPreview::TWindowPreview(Hooks hooks) : parts_(std::make_unique<Parts>(std::move(hooks))) {
    // The player raises its events on the main thread.
    parts_->player.SetOnState([this](TCustomPlayer*, TPlayState state) {
        parts_->preview.OnState(state);
        // Each window hook is optional: an empty one is skipped, while the preview still sees
        // every event.
        if (parts_->hooks.ControlsChanged) {
            parts_->hooks.ControlsChanged();
        }
    });
    parts_->player.SetOnPosition([this](TCustomPlayer*, int64_t position) {
        parts_->preview.OnPosition(position);
        if (parts_->hooks.Position) {
            // The label gets the preview's own status text after OnPosition has updated it, not
            // the raw position.
            parts_->hooks.Position(parts_->preview.StatusText());
        }
    });
}

TWindowPreview::~TWindowPreview() {
    // Handlers are cleared before the waiting stop, so any state or position event from stopping
    // reaches neither the preview nor the window's hooks.
    Detach();
    parts_->player.Stop(true);
}

bool TWindowPreview::Play(const std::vector<std::string>& rows, int selected, uintptr_t window) {
    // Without a window the player makes none of its own for a song.
    parts_->player.SetDisableDisplay(window == 0);
    return parts_->preview.Play(rows, selected, window);
}

std::string TWindowPreview::FailureText() const {
    return parts_->preview.FailureText();
}

void TWindowPreview::PauseClicked() {
    parts_->preview.PauseClicked();
}

void TWindowPreview::StopClicked() {
    parts_->preview.StopClicked();
}

void TWindowPreview::StopAndWait() {
    parts_->player.Stop(true);
}

void TWindowPreview::Detach() {
    parts_->player.SetOnState(nullptr);
    parts_->player.SetOnPosition(nullptr);
}

TWindowPreview::Controls TWindowPreview::Current() const {
    return parts_->preview.Controls();
}

bool TWindowPreview::Playing() const {
    const TPlayState state = parts_->player.PlayState();
    // Play, pause, resume and step all count as playing; any other state counts as stopped.
    return state == psPlay || state == psPause || state == psResume || state == psStep;
}

std::string TWindowPreview::PlayingFile() const {
    return parts_->player.FileName();
}

}  // namespace tavrin
