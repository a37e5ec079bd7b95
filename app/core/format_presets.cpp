#include "app/core/format_presets.h"

#include <algorithm>

namespace tavrin {

namespace {

using enum TAudioCodecRule;
using enum TFrameSizeList;

// Quality scales (docs/formats_and_quality.md). The quantiser encoders take
// 2 (finest) to 31; 6 at the recommended middle is what position 6 always
// gave them. Theora's scale runs the other way (10 is best). The rate factors
// put position 6 where each encoder matched x264's default picture on a hard
// 720p clip here.
constexpr TQualityScale kQuantiser{" -qscale {}", 2, 6, 24};
constexpr TQualityScale kTheora{" -qscale {}", 10, 6, 0};
// VP8 has no constant-quality mode without a bit-rate ceiling; a fixed
// quantiser (4 finest to 63) means the same at every size. Its constrained
// quality level must lie within the quantiser range, so it moves along.
constexpr TQualityScale kVp8{" -qmin {} -qmax {} -crf {}", 4, 16, 50};
constexpr TQualityScale kX264{" -crf {}", 16, 23, 35};
constexpr TQualityScale kX265{" -crf {}", 20, 25, 37};
// Without "-b:v 0" VP9's rate factor is only a ceiling under a default bit rate.
constexpr TQualityScale kVp9{" -crf {} -b:v 0", 20, 33, 50};
constexpr TQualityScale kAv1{" -crf {}", 20, 38, 52};

// MP4 takes its audio encoder from the AAC rule, and 3GP falls back to AAC,
// so both formats work with libraries that have neither libfaac nor an AMR-NB
// encoder (which is most of them). Rows are only ever appended: the position
// is the stored "outputformatindex" ("Original", at 16, has no row here).
// clang-format off
constexpr std::array<TFormatPreset, 20> kPresets = {{
    {"3GP", {"-b:a 12.2k", " -f 3gp "}, "1", "8000", "", AacWithoutAmrNb, "", "h263", "",
     kQuantiser, ThreeGp, false, "", false},
    {"AVI", {}, "", "", "", Fixed, "", "", "", kQuantiser, Classic, false, "", false},
    {"FLV", {"-f flv"}, "", "44100", "", Fixed, "mp3", "", "", kQuantiser, Classic, false, "",
     false},
    {"iPod", {}, "", "", "15000/1001", Aac, "", "mpeg4", "_ipod.mp4", kQuantiser, Classic, false,
     "", false},
    {"MKV", {}, "", "", "", Fixed, "", "libx264", "", kX264, Classic, true, "", false},
    {"MOV", {" -f mov "}, "", "", "", Aac, "", "libx264", "", kX264, Classic, true, "", false},
    {"MP4", {"-c:v mpeg4"}, "", "", "", Aac, "", "", "", kQuantiser, Classic, false, "", false},
    {"OGG", {}, "", "", "", Fixed, "libvorbis", "libtheora", "", kTheora, Classic, false, "",
     false},
    {"PSP", {"-f psp"}, "", "24000", "15000/1001", Aac, "", "mpeg4", "_psp.mp4", kQuantiser,
     Classic, false, "", false},
    {"RM10", {}, "", "", "", Fixed, "", "rv10", "_rv10.rm", kQuantiser, Classic, false, "", false},
    {"RM20", {}, "", "", "", Fixed, "", "rv20", "_rv20.rm", kQuantiser, Classic, false, "", false},
    {"SWF", {"-f flv"}, "", "44100", "", Fixed, "mp3", "", "", kQuantiser, Classic, false, "",
     false},
    // wmav2 takes at most two channels and 48 kHz: a song used directly,
    // without the join's conversion, may have more.
    {"WMV", {}, "2", "44100", "", Fixed, "wmav2", "wmv2", "", kQuantiser, Classic, false, "",
     false},
    {"WebM", {"-f webm"}, "", "", "", Fixed, "libvorbis", "libvpx", "", kVp8, Classic, false, "",
     false},
    {"M1V", {}, "", "", "", Fixed, "mp2", "mpeg1video", ".mpg", kQuantiser, Classic, false, "",
     false},
    {"M2V", {}, "", "", "", Fixed, "ac3", "mpeg2video", ".mpg", kQuantiser, Classic, false, "",
     false},
    // The formats of today; their speed settings: docs/formats_and_quality.md.
    {"MP4 (H.264)", {"-f mp4"}, "", "", "", Aac, "", "libx264", ".mp4", kX264, Wide, true,
     "-preset veryfast -movflags +faststart", true},
    // Players that follow Apple's rule take H.265 in MP4 only as "hvc1".
    {"MP4 (H.265)", {"-f mp4"}, "", "", "", Aac, "", "libx265", ".mp4", kX265, Wide, true,
     "-preset fast -tag:v hvc1 -movflags +faststart", true},
    {"WebM (VP9)", {"-f webm"}, "", "", "", Fixed, "libopus", "libvpx-vp9", ".webm", kVp9, Wide,
     true, "-deadline good -cpu-used 5 -row-mt 1", true},
    {"MKV (AV1)", {"-f matroska"}, "", "", "", Fixed, "libopus", "libsvtav1", ".mkv", kAv1, Wide,
     true, "-preset 10", true},
}};
// clang-format on

// Rounded to the nearest whole number, halves away from zero.
int RoundedQuotient(int numerator, int denominator) {
    const int twice = 2 * numerator + (numerator < 0 ? -denominator : denominator);
    return twice / (2 * denominator);
}

}  // namespace

std::string FormatKey(std::string_view formatName) {
    std::string key = ".";
    for (const char c : formatName) {
        key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return key;
}

const TFormatPreset* FindFormatPreset(std::string_view formatName) {
    if (formatName.empty()) {
        return nullptr;
    }
    const std::string key = FormatKey(formatName);
    for (const auto& preset : kPresets) {
        if (FormatKey(preset.Name) == key) {
            return &preset;
        }
    }
    return nullptr;
}

std::string OutputSuffix(const TFormatPreset& preset) {
    return preset.Suffix.empty() ? FormatKey(preset.Name) : std::string(preset.Suffix);
}

int QualityValue(const TQualityScale& scale, int position) {
    constexpr int kRecommended = 6;
    constexpr int kSmallest = 10;
    const int p = std::clamp(position, 0, kSmallest);
    if (p <= kRecommended) {
        return scale.Best + RoundedQuotient((scale.Recommended - scale.Best) * p, kRecommended);
    }
    return scale.Recommended +
           RoundedQuotient((scale.Smallest - scale.Recommended) * (p - kRecommended),
                           kSmallest - kRecommended);
}

std::string QualityOptions(const TQualityScale& scale, int position) {
    const std::string value = std::to_string(QualityValue(scale, position));
    std::string text(scale.Options);
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) {
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

}  // namespace tavrin
