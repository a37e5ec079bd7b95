// The player's audio path: opening the SDL audio device, SDL's audio
// callback (decode, resample, volume, hook, visualisation) and the audio
// clock it keeps.
#pragma once

#include <cstdint>

#include "media/player/play_state.h"

namespace tavrin {

class TCustomPlayer;

// The next channel count to try when the device refuses one, indexed by the
// refused count (counts above 7 use index 7); 0 means give up.
int NextChannelCountToTry(int refused);

// The wanted sample count for a frame of `samples` samples when audio follows
// another master clock: `difference` = audio clock − master clock (seconds).
// Updates the averaging state; never moves more than 10 % from `samples`.
struct TAudioSyncState {
    double cumulative = 0;
    double coefficient = 0;
    int count = 0;
    double threshold = 0;
};
int WantedSampleCount(TAudioSyncState& state, int samples, double difference, int sample_rate);

class TPlayerAudio {
public:
    // Opens the device; the hardware buffer size in bytes, or -1.
    static int Open(TCustomPlayer& player, TPlayback& playback, int wanted_channels,
                    uint64_t channel_mask, int sample_rate);
    // The audio part of a stream's open: device, clock set-up, queue start.
    static int StartStream(TCustomPlayer& player, TPlayback& playback, AVStream* stream);
    static void CloseStream(TCustomPlayer& player, TPlayback& playback);
    // SDL's audio callback; userdata is the player.
    static void Callback(void* userdata, uint8_t* stream, int length);

private:
    static int DecodeFrame(TCustomPlayer& player, TPlayback& playback, double& piece_time);
    static int ConvertFrame(TCustomPlayer& player, TPlayback& playback, AVFrame* frame,
                            AVRational time_base);
    // Hands a decoded frame to the host's sound filters, building them first
    // when needed; false when they are not in use (or failed to build).
    static bool FilterFrame(TCustomPlayer& player, TPlayback& playback, AVFrame* frame);
    static bool ConfigureFilter(TCustomPlayer& player, TPlayback& playback, const AVFrame* frame,
                                uint64_t channel_mask);
    // A frame the filters have ready, or null.
    static AVFrame* TakeFiltered(TPlayback& playback);
    // With the picture or the external clock as the master, the sound waits (as silence) for
    // the first picture of the file or of a seek while one may still come:
    // started before it, it would lead the picture by the time the window
    // took to open, more than the sample correction can make up.
    static bool WaitsForFirstPicture(TCustomPlayer& player, TPlayback& playback);
    // After an exact seek: true for a frame that ends before the target.
    static bool DropsBeforeExactSeek(TPlayback& playback, const AVFrame* frame);
};

}  // namespace tavrin
