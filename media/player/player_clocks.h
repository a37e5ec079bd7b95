// The external clock: a clock of its own that follows the wall clock at an
// adjustable speed, the master when the sync mode asks for it.
#pragma once

#include "media/player/play_state.h"

namespace tavrin {

// The external clock in seconds (NaN until first set).
double ExternalClock(const TPlayback& playback);
// Sets it to `position` now.
void SetExternalClock(TPlayback& playback, double position);
// Follows `position` when the external clock is unset or more than the
// no-sync threshold away from it.
void SyncExternalClock(TPlayback& playback, double position);
// The speed control of a realtime input played against the external clock:
// slower when a queue runs low, faster when they fill up, else back to 1.
void AdjustExternalClockSpeed(TPlayback& playback);

inline constexpr double kExternalClockMinSpeed = 0.900;
inline constexpr double kExternalClockMaxSpeed = 1.010;
inline constexpr double kExternalClockSpeedStep = 0.001;

}  // namespace tavrin
