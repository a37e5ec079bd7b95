/*
 * Turns a song's loudness measurement into the gain it gets and the log line that reports it, and
 * turns a gain into a volume filter option. Any result other than Measured leaves GainDb empty and
 * says why. Numbers are written through Fixed with to_chars, so the text never depends on the
 * locale.
 */
#include "app/core/even_loudness.h"

#include <charconv>
#include <cmath>

namespace tavrin {

namespace {

// The value with `decimals` places, without the locale's decimal comma:
// filter options and log lines read the same everywhere.
std::string Fixed(double value, int decimals, bool withSign = false) {
    const double scale = std::pow(10.0, decimals);
    // The value is rounded before the zero test, so a value that rounds to zero also loses its
    // sign: -0.04 with one place prints "0.0", not "-0.0".
    value = std::round(value * scale) / scale;
    if (value == 0) {
        value = 0;  // no "-0.0"
    }
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // A failed conversion gives an empty text.
    std::string result(text, error == std::errc() ? end : text);
    // Zero counts as positive: a gain of 0 reads "+0.0".
    if (withSign && value >= 0) {
        result.insert(0, "+");
    }
    return result;
}

std::string KeepsItsLevel(std::string_view song, const std::string& why) {
    return "Even loudness: " + std::string(song) + " " + why + "; it keeps its level.";
}

}  // namespace

TSongGain DecideSongGain(std::string_view song, const TLoudnessMeasurement& measured) {
    TSongGain decided;
    switch (measured.Result) {
        case TLoudnessResult::TooShort:
            decided.LogLine = KeepsItsLevel(song, "is too short to measure (" +
                                                      Fixed(measured.Seconds, 1) + " s; it takes " +
                                                      Fixed(kShortestMeasurableSeconds, 1) + " s)");
            return decided;
        case TLoudnessResult::TooQuiet:
            decided.LogLine = KeepsItsLevel(song, "is too quiet to measure (silent, or nearly)");
            return decided;
        case TLoudnessResult::Failed:
            decided.LogLine =
                KeepsItsLevel(song, "could not be measured (" + measured.ErrorText + ")");
            return decided;
        case TLoudnessResult::Canceled:
            decided.LogLine = KeepsItsLevel(song, "was not measured: the merge was stopped");
            return decided;
        case TLoudnessResult::Measured:
            break;
    }
    const double wanted = kLoudnessTargetLufs - measured.IntegratedLufs;
    // Rounding could lift the gain past what the ceiling allows, so in the ceiling's case the gain
    // is floored. For example, -20 LUFS with a true peak of -4 dBTP wants +4 dB, is allowed +3 and
    // gets 3.00; an allowed 2.996 gives 2.99, not 3.00.
    const double allowed = kTruePeakCeilingDbtp - measured.TruePeakDbtp;
    // Hundredths of a dB, rounded down where the ceiling holds the gain.
    const double gain =
        wanted <= allowed ? std::round(wanted * 100) / 100 : std::floor(allowed * 100) / 100;
    decided.GainDb = gain == 0 ? 0 : gain;
    decided.LogLine = "Even loudness: " + std::string(song) + " measures " +
                      Fixed(measured.IntegratedLufs, 1) + " LUFS (true peak " +
                      Fixed(measured.TruePeakDbtp, 1) + " dBTP); gain " + Fixed(gain, 1, true) +
                      " dB";
    if (wanted > allowed) {
        decided.LogLine += " (" + Fixed(wanted, 1, true) + " dB would take its true peak above " +
                           Fixed(kTruePeakCeilingDbtp, 0) + " dBTP)";
    }
    decided.LogLine += ".";
    return decided;
}

std::string VolumeFilter(double gainDb) {
    // Fixed always writes two places, so a point is always present and the stripping stops at it:
    // the zero before the point in "10.00" stays.
    std::string number = Fixed(gainDb, 2);
    // "14.00" as "14", "-3.50" as "-3.5".
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') {
        number.pop_back();
    }
    return "volume=" + number + "dB";
}

}  // namespace tavrin
