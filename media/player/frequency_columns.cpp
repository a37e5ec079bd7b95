/*
 * Turns a stretch of interleaved 16-bit samples into one display column. Prepare builds or keeps a
 * real-input Fourier transform and a Hann window for a power-of-two length. Column windows each of
 * up to two channels, transforms it, and maps bin magnitudes to 0..255 on a 70 dB scale. It then
 * packs them as colours. The transform, window and buffers are reused between calls while the
 * length stays the same.
 */
#include "media/player/frequency_columns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/runtime/ff_api.h"

namespace tavrin {

namespace {

constexpr double kFloorDecibels = -70.0;

}  // namespace

TSpectrum::~TSpectrum() {
    if (transform_) {
        ff.av_tx_uninit(&transform_);
    }
}

// Smallest power of two, from 2 up, of at least twice the rows, with zero or fewer rows counting
// as one. For 100 rows, 128 is below 200, so the result is 256.
int TSpectrum::FramesFor(int rows) {
    int length = 2;
    while (length < 2 * std::max(rows, 1)) {
        length *= 2;
    }
    return length;
}

bool TSpectrum::Prepare(int length) {
    if (transform_ && length == length_) {
        return true;
    }
    if (transform_) {
        ff.av_tx_uninit(&transform_);
    }
    const float scale = 1.0f;
    // Unaligned: the buffers are plain vectors.
    if (ff.av_tx_init(&transform_, &run_, AV_TX_FLOAT_RDFT, 0, length, &scale, AV_TX_UNALIGNED) <
            0 ||
        !transform_) {
        // Clearing the transform and the length makes the next call try again rather than reuse a
        // half-made transform.
        transform_ = nullptr;
        length_ = 0;
        return false;
    }
    length_ = length;
    window_.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        window_[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (length - 1)));
    }
    input_.resize(static_cast<std::size_t>(length));
    // A real transform of n samples yields n/2 + 1 complex bins.
    output_.resize(static_cast<std::size_t>(length / 2 + 1));
    return true;
}

bool TSpectrum::Column(const std::vector<int16_t>& ring, int start, int channels, int rows,
                       std::vector<uint32_t>& column) {
    column.assign(static_cast<std::size_t>(std::max(rows, 0)), 0);
    const int length = FramesFor(rows);
    if (ring.empty() || channels <= 0 || rows <= 0 || !Prepare(length)) {
        return false;
    }
    const auto size = static_cast<int64_t>(ring.size());
    // A full-scale tone through the Hann window peaks at a quarter of the
    // length.
    const double full_scale = 32768.0 * length / 4;
    const int shown_channels = std::min(channels, 2);
    std::vector<uint8_t> strength[2];
    for (int channel = 0; channel < shown_channels; ++channel) {
        for (int i = 0; i < length; ++i) {
            // Frame i of a channel lies i*channels + channel samples past start. The double modulo
            // wraps both ways, so a start of -3 in a ring of 10 reads index 7.
            const int64_t at =
                ((int64_t{start} + int64_t{i} * channels + channel) % size + size) % size;
            input_[static_cast<std::size_t>(i)] =
                ring[static_cast<std::size_t>(at)] * window_[static_cast<std::size_t>(i)];
        }
        run_(transform_, output_.data(), input_.data(), sizeof(float));
        std::vector<uint8_t>& levels = strength[channel];
        levels.resize(static_cast<std::size_t>(rows));
        for (int row = 0; row < rows; ++row) {
            // Rows spread evenly over the lower half of the bins: with 100 rows and length 256,
            // row 99 reads bin 126.
            const auto bin = static_cast<std::size_t>(int64_t{row} * (length / 2) / rows);
            const double magnitude = std::hypot(output_[bin].re, output_[bin].im) / full_scale;
            const double decibels = 20.0 * std::log10(std::max(magnitude, 1e-9));
            // 0 dB gives 1 and -35 dB gives 0.5, stored as 128. Anything at or below -70 dB gives
            // 0. The 1e-9 floor keeps log10 finite for silent bins.
            const double level = std::clamp(1.0 - decibels / kFloorDecibels, 0.0, 1.0);
            levels[static_cast<std::size_t>(row)] = static_cast<uint8_t>(std::lround(level * 255));
        }
    }
    if (shown_channels == 1) {
        strength[1] = strength[0];
    }
    for (int row = 0; row < rows; ++row) {
        const uint32_t red = strength[0][static_cast<std::size_t>(row)];
        const uint32_t green = strength[1][static_cast<std::size_t>(row)];
        const uint32_t blue = (red + green) / 2;
        // Row 0, the lowest bin, lands in the last entry.
        column[static_cast<std::size_t>(rows - 1 - row)] = (red << 16) | (green << 8) | blue;
    }
    return true;
}

}  // namespace tavrin
