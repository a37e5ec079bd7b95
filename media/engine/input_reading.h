// Reading one packet of an input file and correcting its time stamps, and
// moving a joined task from one finished input to the next. The entry points
// the loop uses are declared in pipeline.h; the arithmetic is exposed here so
// that it can be checked on its own.
#pragma once

#include <cstdint>
#include <string>

#include "media/engine/pipeline.h"

namespace tavrin {

// Undoes a wrap-around of stamps kept in `wrap_bits` bits: a stamp more than
// half the range after `start` (the file's start in the stream's time base)
// is moved back by one full range. Returns true when a stamp was moved.
bool CorrectTimestampWrap(std::int64_t start, int wrap_bits, std::int64_t& dts, std::int64_t& pts);

// Multiplies a set stamp by `scale`, to the nearest integer; a scale of
// exactly 1 leaves it untouched.
std::int64_t ScaleTimestamp(std::int64_t stamp, double scale);

// The discontinuity test of formats whose stamps may jump: true when the
// packet's decoding time (microseconds) is beyond the threshold from the
// prediction, or before the stream's current presentation time.
bool IsTimestampDiscontinuity(std::int64_t delta, double threshold_seconds, bool is_subtitle,
                              std::int64_t packet_dts_us, std::int64_t stream_pts_us);

// The test of other formats: true when a stamp is too far from the
// prediction to be believed.
bool IsTimestampInvalid(std::int64_t delta, double threshold_seconds, bool is_subtitle);

// How an input's reading came to an end.
enum class InputEnd {
    Normal,      // the whole file was read, or a stop broke the read off
    EndedEarly,  // the file simply stops before the length it states: a cut-off file
    Failed,      // a read error in the middle of the file
};

// What the reader knows when a read gives no packet.
struct InputEndFacts {
    int result = 0;            // what av_read_frame answered
    int io_error = 0;          // the I/O context's own error, 0 when none
    bool io_at_end = false;    // the I/O context reached the end of its data
    bool stopping = false;     // a stop was asked for
    std::int64_t reached = 0;  // furthest time read, microseconds from the start
    std::int64_t stated = 0;   // length the file states, microseconds; 0 when unknown
};

// Decides how a read without a packet ends the input. A file that runs out
// of bytes is cut off, not broken: what it holds is used. Anything else that
// is not the end (a device or connection error, data the demuxer cannot go
// on from) fails the task rather than passing for the file's end.
InputEnd ClassifyInputEnd(const InputEndFacts& facts);

// The error a read without a packet stands for: the I/O context's own error
// when the demuxer answered only "end of file".
int InputReadError(const InputEndFacts& facts);

// "HH:MM:SS.cc" of a time in microseconds, as the progress line shows it.
std::string ReadTimeText(std::int64_t microseconds);

}  // namespace tavrin
