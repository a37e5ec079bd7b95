/*
 * Draws the player's pictures, waveform and scrolling spectrum through a table of SDL entry
 * points, and creates, sizes, places and shows the window they appear in. Prepare can make the
 * player's own window hidden ahead of time; the next Open then sizes, places and shows it, later
 * Opens only resize it, and without Prepare Open creates the window (own or host) and its renderer
 * itself. DrawPicture keeps one IYUV streaming texture, remade whenever the frame size changes,
 * while DrawSpectrumColumn keeps an ARGB texture of the area's size used as a ring of columns.
 * Close releases textures, then renderer, then window.
 */
#include "media/player/video_output.h"

#include <algorithm>
#include <string>

namespace tavrin {

void FitToScreen(int& width, int& height, int screen_width, int screen_height) {
    // Any non-positive size leaves the wanted size untouched, as does a size that already fits.
    if (screen_width <= 0 || screen_height <= 0 || width <= 0 || height <= 0) {
        return;
    }
    if (width > screen_width || height > screen_height) {
        const double scale = std::min(static_cast<double>(screen_width) / width,
                                      static_cast<double>(screen_height) / height);
        // Clearing the low bit makes each side even; the max keeps a side of 1 from becoming 0.
        // Example: 1000x999 on a 500x500 screen gives scale 0.5, so 500 and 499, which becomes
        // 498.
        width = std::max(1, static_cast<int>(width * scale) & ~1);
        height = std::max(1, static_cast<int>(height * scale) & ~1);
    }
}

int WaveTriggerStart(const std::vector<int16_t>& ring, int write_index, int back, int channels) {
    const int size = static_cast<int>(ring.size());
    if (size == 0 || channels <= 0) {
        return 0;
    }
    // Maps any index, negative ones included, into the ring: with size 100, -3 gives (-3 + 100) %
    // 100 = 97. The 64-bit arithmetic keeps back * channels from overflowing.
    const auto wrap = [size](int64_t index) {
        return static_cast<int>(((index % size) + size) % size);
    };
    const int origin = wrap(int64_t{write_index} - int64_t{back} * channels);
    int start = origin;
    int best = INT32_MIN;
    // Walks back one sample frame at a time over 1000 ring slots, so 500 frames when there are two
    // channels.
    for (int i = 0; i < 1000; i += channels) {
        const int at = wrap(int64_t{origin} - i);
        const int rise = ring[static_cast<std::size_t>(at)] -
                         ring[static_cast<std::size_t>(wrap(int64_t{at} + 9 * channels))];
        // The XOR of two samples is negative exactly when their signs differ, that is, when the
        // wave changes sign between the fourth and fifth frames after the candidate.
        const bool crosses = (ring[static_cast<std::size_t>(wrap(int64_t{at} + 4 * channels))] ^
                              ring[static_cast<std::size_t>(wrap(int64_t{at} + 5 * channels))]) < 0;
        // The score is the candidate's sample minus the sample nine frames later. The strict
        // comparison keeps the earliest-found candidate on ties, and when no candidate crosses
        // zero the start stays at the origin.
        if (crosses && rise > best) {
            best = rise;
            start = at;
        }
    }
    return start;
}

bool TVideoOutput::Open(const TSDLEntries& sdl, uintptr_t host_window, int width, int height,
                        std::string& error, const TWindowLook& look) {
    sdl_ = &sdl;
    // The first Open after Prepare: the hidden window only needs its size, place and title before
    // it is shown.
    if (window_ && hidden_) {
        // Fully on the screen: scaled down to the usable area, and centred
        // unless the host placed it.
        SDL_Rect usable{};
        if (sdl.SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            FitToScreen(width, height, usable.w, usable.h);
        }
        sdl.SDL_SetWindowSize(window_, width, height);
        // INT32_MIN, the default, means the host gave no place, so SDL centres the window.
        const int left = look.left == INT32_MIN ? int{SDL_WINDOWPOS_CENTERED} : look.left;
        const int top = look.top == INT32_MIN ? int{SDL_WINDOWPOS_CENTERED} : look.top;
        sdl.SDL_SetWindowPosition(window_, left, top);
        if (!look.title.empty()) {
            sdl.SDL_SetWindowTitle(window_, look.title.c_str());
        }
        sdl.SDL_ShowWindow(window_);
        hidden_ = false;
        // This must come after hidden_ is cleared, since SetFullScreen does nothing while the
        // window is hidden.
        SetFullScreen(look.full_screen);
        return true;
    }
    if (window_ && own_window_) {
        int current_width = 0;
        int current_height = 0;
        sdl.SDL_GetWindowSize(window_, &current_width, &current_height);
        // Resizes only when the size changed, so repeated Opens at the same size leave the window
        // alone.
        if (current_width != width || current_height != height) {
            sdl.SDL_SetWindowSize(window_, width, height);
        }
        return true;
    }
    if (window_) {
        return true;  // a host window keeps the host's size
    }
    if (host_window != 0) {
        window_ = sdl.SDL_CreateWindowFrom(reinterpret_cast<const void*>(host_window));
        own_window_ = false;
    } else {
        window_ = sdl.SDL_CreateWindow("DEDudevo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       width, height, SDL_WINDOW_RESIZABLE);
        own_window_ = true;
    }
    if (window_) {
        renderer_ = sdl.SDL_CreateRenderer(window_, -1, 0);
    }
    // Covers both a failed window and a failed renderer, since renderer_ stays null in either
    // case; the error text is read before Close tears down what was made.
    if (!renderer_) {
        error = sdl.SDL_GetError();
        Close();
        return false;
    }
    sdl.SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl.SDL_RenderClear(renderer_);
    return true;
}

void TVideoOutput::SetFullScreen(bool full_screen) {
    // full_screen_ changes only when SDL reports success, so a failed switch is tried again on the
    // next call.
    if (!window_ || !own_window_ || hidden_ || full_screen == full_screen_) {
        return;
    }
    if (sdl_->SDL_SetWindowFullscreen(window_, full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) ==
        0) {
        full_screen_ = full_screen;
    }
}

void TVideoOutput::Prepare(const TSDLEntries& sdl) {
    if (window_) {
        return;
    }
    sdl_ = &sdl;
    // 640x480 only holds until Open sets the real size.
    window_ = sdl.SDL_CreateWindow("DEDudevo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   640, 480, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    own_window_ = true;
    hidden_ = true;
    if (window_) {
        renderer_ = sdl.SDL_CreateRenderer(window_, -1, 0);
    }
    if (!renderer_) {
        // Close destroys the window and clears hidden_, so Prepared() stays false and a later Open
        // creates everything afresh.
        Close();
    }
}

void TVideoOutput::AreaSize(int& width, int& height) const {
    width = 0;
    height = 0;
    if (renderer_) {
        sdl_->SDL_GetRendererOutputSize(renderer_, &width, &height);
    }
}

bool TVideoOutput::DrawPicture(const AVFrame* frame, const TDisplayRect& rect) {
    if (!renderer_) {
        return false;
    }
    // The texture matches the frame's size; a new size destroys and remakes it. The frame is read
    // as three planes of 4:2:0 data.
    if (!texture_ || texture_width_ != frame->width || texture_height_ != frame->height) {
        if (texture_) {
            sdl_->SDL_DestroyTexture(texture_);
        }
        texture_ =
            sdl_->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                    frame->width, frame->height);
        texture_width_ = frame->width;
        texture_height_ = frame->height;
        // The size is already recorded, but texture_ is null, so the next call tries to create the
        // texture again.
        if (!texture_) {
            return false;
        }
    }
    sdl_->SDL_UpdateYUVTexture(texture_, nullptr, frame->data[0], frame->linesize[0],
                               frame->data[1], frame->linesize[1], frame->data[2],
                               frame->linesize[2]);
    // Clearing first paints the area outside the target rectangle black.
    sdl_->SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->SDL_RenderClear(renderer_);
    const SDL_Rect target{rect.x, rect.y, rect.width, rect.height};
    sdl_->SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    sdl_->SDL_RenderPresent(renderer_);
    return true;
}

void TVideoOutput::DrawWave(const std::vector<int16_t>& samples, int channels, int columns) {
    if (!renderer_ || channels <= 0) {
        return;
    }
    int width = 0;
    int height = 0;
    AreaSize(width, height);
    sdl_->SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->SDL_RenderClear(renderer_);
    sdl_->SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
    // Each channel gets an equal horizontal band, and its axis runs through the band's middle.
    const int band = height / channels;
    for (int channel = 0; channel < channels; ++channel) {
        const int axis = channel * band + band / 2;
        for (int x = 0; x < std::min(columns, width); ++x) {
            const std::size_t index = static_cast<std::size_t>(x * channels + channel);
            if (index >= samples.size()) {
                break;
            }
            // Scales a sample to about 45% of the band on either side of the axis. Example: a
            // sample of 32767 in a band of 200 gives 2949030 >> 15 = 89 pixels above the axis.
            const int extent = (samples[index] * band * 9 / 20) >> 15;
            sdl_->SDL_RenderDrawLine(renderer_, x, axis, x, axis - extent);
        }
        // Separator lines sit between bands, so none is drawn above the first one.
        if (channel > 0) {
            sdl_->SDL_RenderDrawLine(renderer_, 0, channel * band, width, channel * band);
        }
    }
    sdl_->SDL_RenderPresent(renderer_);
}

void TVideoOutput::DrawSpectrumColumn(const std::vector<uint32_t>& column) {
    if (!renderer_) {
        return;
    }
    int width = 0;
    int height = 0;
    AreaSize(width, height);
    if (width <= 0 || height <= 0) {
        return;
    }
    constexpr uint32_t kOpaque = 0xff000000;
    // A new area size remakes the texture, fills it with opaque black and starts the column ring
    // again from 0.
    if (!spectrum_ || spectrum_width_ != width || spectrum_height_ != height) {
        if (spectrum_) {
            sdl_->SDL_DestroyTexture(spectrum_);
        }
        spectrum_ = sdl_->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!spectrum_) {
            return;
        }
        const std::vector<uint32_t> black(static_cast<std::size_t>(width) * height, kOpaque);
        sdl_->SDL_UpdateTexture(spectrum_, nullptr, black.data(), width * 4);
        spectrum_width_ = width;
        spectrum_height_ = height;
        spectrum_next_ = 0;
    }
    if (!column.empty()) {
        std::vector<uint32_t> pixels(static_cast<std::size_t>(height), kOpaque);
        for (std::size_t y = 0; y < pixels.size() && y < column.size(); ++y) {
            // Alpha is forced opaque; rows below a short column stay black.
            pixels[y] = kOpaque | column[y];
        }
        const SDL_Rect slot{spectrum_next_, 0, 1, height};
        sdl_->SDL_UpdateTexture(spectrum_, &slot, pixels.data(), 4);
        spectrum_next_ = (spectrum_next_ + 1) % width;
    }
    // The oldest column at the left edge, the newest at the right.
    const int older = width - spectrum_next_;
    // Example: width 5 with next 2 copies columns 2 to 4, the oldest, to x 0 to 2, then columns 0
    // and 1 to x 3 and 4.
    const SDL_Rect older_source{spectrum_next_, 0, older, height};
    const SDL_Rect older_target{0, 0, older, height};
    sdl_->SDL_RenderCopy(renderer_, spectrum_, &older_source, &older_target);
    // With next at 0 the texture's columns are already in age order, so the single copy above
    // shows them all.
    if (spectrum_next_ > 0) {
        const SDL_Rect newer_source{0, 0, spectrum_next_, height};
        const SDL_Rect newer_target{older, 0, spectrum_next_, height};
        sdl_->SDL_RenderCopy(renderer_, spectrum_, &newer_source, &newer_target);
    }
    sdl_->SDL_RenderPresent(renderer_);
}

void TVideoOutput::Close() {
    // Without sdl_, Open and Prepare were never called, so there is nothing to release.
    if (!sdl_) {
        return;
    }
    if (spectrum_) {
        sdl_->SDL_DestroyTexture(spectrum_);
        spectrum_ = nullptr;
        spectrum_width_ = 0;
        spectrum_height_ = 0;
    }
    if (texture_) {
        sdl_->SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (renderer_) {
        sdl_->SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    if (window_) {
        sdl_->SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    texture_width_ = texture_height_ = 0;
    hidden_ = false;
    full_screen_ = false;
}

}  // namespace tavrin
