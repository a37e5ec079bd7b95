// The player's drawing surface on SDL2: its own window or a host's X11
// window, a renderer, and a YUV 4:2:0 texture of the picture's size. Used on
// the play thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "media/player/display_rect.h"
#include "media/player/sdl_api.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace tavrin {

// How the player's own window is shown: its title, its place (kWindowCentred
// centres it) and full screen.
struct TWindowLook {
    std::string title;
    int left = INT32_MIN;
    int top = INT32_MIN;
    bool full_screen = false;
};

// The window size that fits the usable screen: the wanted size scaled down
// (keeping its shape) when it is larger.
void FitToScreen(int& width, int& height, int screen_width, int screen_height);

// Where a waveform starts in the sample ring: `back` sample frames before the
// write index, moved within the 1000 samples before that to where the wave
// rises most steeply through a sign change, so that a steady tone stands
// still from one drawing to the next.
int WaveTriggerStart(const std::vector<int16_t>& ring, int write_index, int back, int channels);

class TVideoOutput {
public:
    TVideoOutput() = default;
    ~TVideoOutput() { Close(); }
    TVideoOutput(const TVideoOutput&) = delete;
    TVideoOutput& operator=(const TVideoOutput&) = delete;

    // Opens the window (into host_window when non-zero) with that size, or
    // resizes the player's own window. False with the reason in `error`.
    bool Open(const TSDLEntries& sdl, uintptr_t host_window, int width, int height,
              std::string& error, const TWindowLook& look = {});
    // Switches the player's own window in or out of full screen.
    void SetFullScreen(bool full_screen);
    bool IsOpen() const { return renderer_ != nullptr; }
    // Makes the player's own window and its renderer ahead of the first
    // picture, hidden: the first Open then only sizes and shows it.
    void Prepare(const TSDLEntries& sdl);
    bool Prepared() const { return renderer_ != nullptr && hidden_; }
    // The drawing area's size.
    void AreaSize(int& width, int& height) const;

    // Shows a YUV 4:2:0 picture in the rectangle, with the borders around it
    // in the background colour.
    bool DrawPicture(const AVFrame* frame, const TDisplayRect& rect);
    // Draws a waveform: per channel a band, one column per sample.
    void DrawWave(const std::vector<int16_t>& samples, int channels, int columns);
    // The scrolling spectrum: adds the column (0xRRGGBB from the top) at the
    // right, the older ones moved left by one; an empty column only shows
    // what is there again.
    void DrawSpectrumColumn(const std::vector<uint32_t>& column);

    void Close();

private:
    const TSDLEntries* sdl_ = nullptr;
    SDL_Window* window_ = nullptr;
    bool own_window_ = false;
    bool hidden_ = false;
    bool full_screen_ = false;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    SDL_Texture* spectrum_ = nullptr;  // the area's size; columns written in turn
    int spectrum_width_ = 0;
    int spectrum_height_ = 0;
    int spectrum_next_ = 0;  // the column written next (the oldest shown)
};

}  // namespace tavrin
