// The gain each song gets from its measurement: to the target, held under the
// true-peak ceiling, or none with the reason when the song has no loudness.
#include "app/core/even_loudness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin {
namespace {

// Seconds is fixed at 180 so that length never decides the case; only loudness and true peak vary
// between these cases.
TLoudnessMeasurement Measured(double lufs, double truePeak) {
    TLoudnessMeasurement measured;
    measured.Result = TLoudnessResult::Measured;
    measured.IntegratedLufs = lufs;
    measured.TruePeakDbtp = truePeak;
    measured.Seconds = 180;
    return measured;
}

// The loudness fields keep their defaults here; only the Failed case passes error text, and that
// text then shows in parentheses in the log line.
TLoudnessMeasurement NotMeasured(TLoudnessResult result, double seconds, std::string error = {}) {
    TLoudnessMeasurement measured;
    measured.Result = result;
    measured.Seconds = seconds;
    measured.ErrorText = std::move(error);
    return measured;
}

TEST(EvenLoudness, EachSongIsBroughtToTheTargetUnderTheTruePeakCeiling) {
    const struct {
        const char* name;
        TLoudnessMeasurement measured;
        std::optional<double> gain;
        const char* filter;  // "" when the song keeps its level
        const char* line;    // a part of the log line
    } cases[] = {
        {"quiet song raised", Measured(-30, -26), 14, "volume=14dB",
         "song.mp3 measures -30.0 LUFS (true peak -26.0 dBTP); gain +14.0 dB."},
        {"loud song lowered", Measured(-9.5, -0.3), -6.5, "volume=-6.5dB", "gain -6.5 dB."},
        {"the ceiling holds a raise back", Measured(-20, -3.004), 2, "volume=2dB",
         "gain +2.0 dB (+4.0 dB would take its true peak above -1 dBTP)."},
        {"a peak above the ceiling lowers even a quiet song", Measured(-25, -0.5), -0.5,
         "volume=-0.5dB", "gain -0.5 dB (+9.0 dB would take"},
        {"hundredths of a dB", Measured(-18.126, -12), 2.13, "volume=2.13dB", "gain +2.1 dB."},
        {"already at the target", Measured(-16.001, -5), 0, "volume=0dB", "gain +0.0 dB."},
        {"too short", NotMeasured(TLoudnessResult::TooShort, 0.2), std::nullopt, "",
         "song.mp3 is too short to measure (0.2 s; it takes 0.4 s); it keeps its level."},
        {"too quiet", NotMeasured(TLoudnessResult::TooQuiet, 3), std::nullopt, "",
         "song.mp3 is too quiet to measure (silent, or nearly); it keeps its level."},
        {"unreadable", NotMeasured(TLoudnessResult::Failed, 0, "Invalid data"), std::nullopt, "",
         "song.mp3 could not be measured (Invalid data); it keeps its level."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full path is passed, yet the expected fragments start at "song.mp3": each is
        // searched for as a substring, so it matches the tail of "/music/song.mp3".
        const TSongGain decided = DecideSongGain("/music/song.mp3", c.measured);
        // An ASSERT inside the loop returns from the whole test, so a mismatch here skips every
        // remaining case.
        ASSERT_EQ(decided.GainDb.has_value(), c.gain.has_value());
        if (c.gain) {
            // The expected gains follow a -16 LUFS target and a -1 dBTP ceiling: -30 gives +14; a
            // -3.004 peak caps +4 at 2 (peak -1.004); -18.126 gives 2.126, which must come back as
            // 2.13 at this tolerance.
            EXPECT_NEAR(*decided.GainDb, *c.gain, 1e-9);
            // Whole numbers print without decimals: 14 gives "volume=14dB" and 0 gives
            // "volume=0dB".
            EXPECT_EQ(VolumeFilter(*decided.GainDb), c.filter);
            // The ceiling is never passed.
            EXPECT_LE(c.measured.TruePeakDbtp + *decided.GainDb, kTruePeakCeilingDbtp + 1e-9);
        }
        // rfind from position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(decided.LogLine.rfind("Even loudness: /music/song.mp3 ", 0), 0u)
            << decided.LogLine;
        EXPECT_NE(decided.LogLine.find(c.line), std::string::npos) << decided.LogLine;
    }
}

}  // namespace
}  // namespace tavrin
