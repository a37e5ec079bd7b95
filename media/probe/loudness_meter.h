// Measures a file's sound as EBU R128 does: the integrated loudness of one
// audio stream and its true peak. The decoder component decodes the stream at
// its own channels and rate; the filter library's ebur128 filter measures it
// and hands its running results on as metadata of the frames it passes.
#pragma once

#include <string>

namespace tavrin {

class TVEVarazez;

enum class TLoudnessResult {
    Measured,  // IntegratedLufs and TruePeakDbtp hold the sound's values
    TooShort,  // shorter than one measuring block (kShortestMeasurableSeconds)
    TooQuiet,  // no block rises above the absolute gate: silence, or nearly
    Failed,    // the file could not be opened, decoded or measured: ErrorText
    Canceled,  // the decoder's cancel flag broke the measurement off
};

struct TLoudnessMeasurement {
    TLoudnessResult Result = TLoudnessResult::Failed;
    double IntegratedLufs = 0;
    double TruePeakDbtp = 0;
    double Seconds = 0;  // of sound decoded
    std::string ErrorText;
};

// Loudness is measured over blocks of 400 ms; a shorter sound has none.
inline constexpr double kShortestMeasurableSeconds = 0.4;
// Blocks quieter than this do not count; a sound with none has no loudness.
inline constexpr double kAbsoluteGateLufs = -70;

// Opens `file` in the decoder, measures its audio stream `streamIndex` (-1:
// the first) to the end and closes the file again; the decoder's wanted
// audio output is left as it was. Takes as long as decoding the whole
// stream; the decoder's cancel flag (SetCanceled) ends it at once. Any
// thread that may use the decoder.
TLoudnessMeasurement MeasureLoudness(TVEVarazez& decoder, const std::string& file,
                                     int streamIndex = -1);

}  // namespace tavrin
