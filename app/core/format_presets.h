// What each output format sets in the final task: container options, audio
// and video parameters, codecs, frame sizes, how the quality positions map
// onto its encoder's scale and the ending of the output file name. One row
// per format; the lists, the plan and the listings read the rows.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin {

// How a preset picks its audio encoder.
enum class TAudioCodecRule {
    Fixed,            // AudioCodec as given ("" leaves it to the container)
    Aac,              // DefaultAacEncoder
    AacWithoutAmrNb,  // AAC when no "libopencore_amrnb" encoder exists, else the
                      // container's default audio encoder (AMR-NB for 3GP)
};

// Which frame-size list a format offers.
enum class TFrameSizeList {
    Classic,  // "Auto - Original" and 28 computer and TV sizes
    ThreeGp,  // the four sizes a 3GP phone plays
    Wide,     // "Auto - Original", 16:9 sizes up to 3840x2160 and vertical 1080x1920
};

// The quality positions 0 (best picture, largest file) to 10 (smallest file)
// on an encoder's own scale: its values at positions 0, 6 (the recommended
// middle) and 10, the positions between interpolated. Options is the text
// that carries the value, each "{}" replaced by it; "" means the encoder has
// no scale the merge sets.
struct TQualityScale {
    std::string_view Options;
    int Best = 0;
    int Recommended = 0;
    int Smallest = 0;
};

struct TFormatPreset {
    std::string_view Name;                         // the entry text of the format list
    std::array<std::string_view, 2> ExtraOptions;  // in order; "" entries are unused
    std::string_view Channels;
    std::string_view SampleRate;
    std::string_view FrameRate;
    TAudioCodecRule AudioRule = TAudioCodecRule::Fixed;
    std::string_view AudioCodec;
    std::string_view VideoCodec;
    std::string_view Suffix;  // "" means the recognised text, e.g. ".mkv"
    TQualityScale Quality;
    TFrameSizeList FrameSizes = TFrameSizeList::Classic;
    // 4:2:0 pictures, which every player decodes (" -pix_fmt yuv420p ").
    bool Yuv420 = false;
    // Speed and tag options of the video encoder, after "-c:v".
    std::string_view EncoderOptions;
    // The merge is refused before anything is written when the library lacks
    // the row's video or audio encoder.
    bool NeedsItsEncoders = false;
};

// The text a format is recognised by: "." + its entry text in lower case.
std::string FormatKey(std::string_view formatName);

// The preset of a format list entry, or nullptr for an unknown entry.
const TFormatPreset* FindFormatPreset(std::string_view formatName);

// The ending of the output file name: the preset's suffix, else its key.
std::string OutputSuffix(const TFormatPreset& preset);

// The encoder's value for quality position 0..10 (clamped).
int QualityValue(const TQualityScale& scale, int position);
// The scale's options with the value of the position filled in.
std::string QualityOptions(const TQualityScale& scale, int position);

}  // namespace tavrin
