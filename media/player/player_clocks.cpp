/*
 * Keeps a clock that follows the wall clock at an adjustable speed. It stores three values: the
 * wall time of its last set in microseconds, the position set then, and the drift (position minus
 * wall time). A read extrapolates from these, scaled by the speed. SyncExternalClock resets the
 * clock only when it is unset or has strayed too far. AdjustExternalClockSpeed re-anchors the
 * clock at its current value before it changes the speed.
 */
#include "media/player/player_clocks.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

void SetExternalClockAt(TPlayback& playback, double position, double now) {
    playback.external_clock_time = static_cast<int64_t>(now * 1000000.0);
    playback.external_clock = position;
    playback.external_clock_drift = position - now;
}

}  // namespace

double ExternalClock(const TPlayback& playback) {
    if (playback.paused.load()) {
        return playback.external_clock.load();
    }
    const double now = NowSeconds();
    const double updated = playback.external_clock_time.load() / 1000000.0;
    // Time since the last set runs at the clock's speed. Example: set to 5 at wall time 100 (drift
    // −95), speed 0.9, now 102: −95 + 102 − 2 × 0.1 = 6.8.
    return playback.external_clock_drift.load() + now -
           (now - updated) * (1.0 - playback.external_clock_speed.load());
}

void SetExternalClock(TPlayback& playback, double position) {
    SetExternalClockAt(playback, position, NowSeconds());
}

void SyncExternalClock(TPlayback& playback, double position) {
    const double clock = ExternalClock(playback);
    if (std::isnan(clock) || std::isnan(playback.external_clock.load()) ||
        std::fabs(clock - position) > kNoSyncThreshold) {
        SetExternalClock(playback, position);
    }
}

void AdjustExternalClockSpeed(TPlayback& playback) {
    const bool video = playback.video_stream_index >= 0;
    const bool audio = playback.audio_stream_index >= 0;
    const int video_packets = playback.video_queue.Count();
    const int audio_packets = playback.audio_queue.Count();
    double speed = playback.external_clock_speed.load();
    if ((video && video_packets < 3) || (audio && audio_packets <= 2)) {
        speed = std::max(kExternalClockMinSpeed, speed - kExternalClockSpeedStep);
    } else if ((video && video_packets <= 10) || (audio && audio_packets <= 10)) {
        if (speed != 1.0) {
            speed += kExternalClockSpeedStep * (speed < 1.0 ? 1 : -1);
            // Snaps to exactly 1 so that floating-point steps do not leave the speed just beside
            // it.
            if (std::fabs(speed - 1.0) < kExternalClockSpeedStep / 2) {
                speed = 1.0;
            }
        }
    } else {
        speed = std::min(kExternalClockMaxSpeed, speed + kExternalClockSpeedStep);
    }
    // The clock runs on from its current value at the new speed.
    SetExternalClock(playback, ExternalClock(playback));
    playback.external_clock_speed = speed;
}

}  // namespace tavrin
