// "Even loudness": every song is brought to one integrated loudness, as far as
// a true-peak ceiling allows. From a song's measurement to the gain it gets
// and the log line that says so; the measuring itself is the loudness meter's
// (media/probe), the placing of the gains in the join the plan's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/probe/loudness_meter.h"

namespace tavrin {

// The loudness every song is brought to, and the highest true peak a gain may
// lead to (headroom for the encoders, which overshoot a little).
inline constexpr double kLoudnessTargetLufs = -16;
inline constexpr double kTruePeakCeilingDbtp = -1;

struct TSongGain {
    // In dB; nullopt when the song keeps its level (not measurable).
    std::optional<double> GainDb;
    // For the log: the song's loudness and its gain, or why it keeps its level.
    std::string LogLine;
};

// gain = target - integrated loudness, lowered so that the true peak plus the
// gain stays at or below the ceiling; rounded to hundredths of a dB.
TSongGain DecideSongGain(std::string_view song, const TLoudnessMeasurement& measured);

// "volume=<gain>dB" for a filter chain ("volume=-3.25dB", "volume=14dB").
std::string VolumeFilter(double gainDb);

}  // namespace tavrin
