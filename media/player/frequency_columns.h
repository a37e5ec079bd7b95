// The sound's spectrum for the scrolling display: one column of colours per
// refresh, from a windowed real Fourier transform of the sound being heard.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/tx.h>
}

namespace tavrin {

class TSpectrum {
public:
    TSpectrum() = default;
    ~TSpectrum();
    TSpectrum(const TSpectrum&) = delete;
    TSpectrum& operator=(const TSpectrum&) = delete;

    // How many interleaved sample frames a column of `rows` rows takes: the
    // transform's length, a power of two of at least twice the rows.
    static int FramesFor(int rows);

    // One column of `rows` colours (0xRRGGBB), the lowest frequency in the
    // last row, from FramesFor(rows) sample frames of the ring starting at
    // `start` (wrapping). The first channel's strength is red, the second's
    // green (the first again for a mono sound), their mean blue; on a scale
    // of 70 dB below full scale to full scale. False when the transform
    // cannot be made.
    bool Column(const std::vector<int16_t>& ring, int start, int channels, int rows,
                std::vector<uint32_t>& column);

private:
    bool Prepare(int length);

    AVTXContext* transform_ = nullptr;
    av_tx_fn run_ = nullptr;
    int length_ = 0;
    std::vector<float> window_;  // the Hann window of the length
    std::vector<float> input_;
    std::vector<AVComplexFloat> output_;
};

}  // namespace tavrin
