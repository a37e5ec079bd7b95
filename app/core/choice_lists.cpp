/*
 * Holds the three choice lists as constant tables and works out what the window's format,
 * frame-size and quality controls select. RestoreChoices and ChangeFormat both end in ChoicesFor,
 * which takes the format index as given and takes the frame size, quality and check box from the
 * settings. Every index passes through ListSelection, so a stored value outside its list selects
 * nothing (-1) instead of reading past a table.
 */
#include "app/core/choice_lists.h"

#include <array>

#include "app/core/format_choice.h"
#include "app/core/format_presets.h"
#include "app/core/settings.h"

namespace tavrin {

namespace {

// Entries are only ever appended, so every stored index keeps its meaning:
// "Original" came after the 16 presets, the formats of today after it.
constexpr std::array<std::string_view, 21> kFormatNames = {
    "3GP", "AVI", "FLV",      "iPod",        "MKV",         "MOV",        "MP4",
    "OGG", "PSP", "RM10",     "RM20",        "SWF",         "WMV",        "WebM",
    "M1V", "M2V", "Original", "MP4 (H.264)", "MP4 (H.265)", "WebM (VP9)", "MKV (AV1)"};

// The classic list, also shown for a name with no preset, such as "Original" or the empty name of
// an index outside the format list.
constexpr std::array<std::string_view, 29> kFrameSizeNames = {
    "Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",
    "704x576 - 4cif",     "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",
    "800x600 - svga",     "1024x768 - xga",     "1600x1200 - uxga",   "2048x1536 - qxga",
    "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",  "852x480 - wvga",
    "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
    "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga",
    "320x200 - cga",      "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",
    "1920x1080 - hd1080"};

// There is no "Auto" entry here, so one stored index names different sizes: 1 is 176x144 in this
// list but 128x96 in the classic one.
constexpr std::array<std::string_view, 4> kThreeGpFrameSizeNames = {
    "128x96 - sqcif", "176x144 - qcif", "352x288 - cif", "704x576 - 4cif"};

// Every size even, as 4:2:0 encoders need.
constexpr std::array<std::string_view, 8> kWideFrameSizeNames = {
    "Auto - Original",    "640x360 - nhd",    "960x540 - qhd",       "1280x720 - hd720",
    "1920x1080 - hd1080", "2560x1440 - wqhd", "3840x2160 - uhd2160", "1080x1920 - vertical"};

constexpr std::array<std::string_view, 11> kQualityNames = {
    "0(Higest Quality)", "1", "2", "3", "4", "5", "6(Recommend)", "7", "8", "9",
    "10(Lowest Quality)"};

TChoiceState ChoicesFor(const TSettings& settings, int formatIndex) {
    TChoiceState state;
    // An index outside the list gives -1 and then the empty name, which has no preset: 25, for
    // example, selects no format and shows the classic sizes.
    state.FormatIndex = ListSelection(kFormatNames.size(), formatIndex);
    const std::string_view format = FormatNameAt(state.FormatIndex);
    state.FrameSizes = FrameSizeNames(format);
    state.FrameSizeIndex = FrameSizeSelection(format, settings.FrameSizeIndex());
    // With nothing stored, position 6 is selected; a stored 11 lies outside the 11 entries and
    // selects nothing.
    state.QualityIndex = ListSelection(
        kQualityNames.size(), settings.StoredVideoQualityIndex().value_or(kFirstRunQualityIndex));
    state.UseVideoQuality = settings.UseVideoQuality();
    state.QualityListEnabled = state.UseVideoQuality;
    // The copied video keeps its own size and quality.
    if (IsOriginalFormat(format)) {
        // "Original" (entry 16) has no preset either, so the classic sizes are shown, greyed out.
        state.FrameSizeListEnabled = false;
        state.QualityListEnabled = false;
    }
    return state;
}

}  // namespace

std::span<const std::string_view> FormatNames() {
    return kFormatNames;
}

std::span<const std::string_view> FrameSizeNames(std::string_view formatName) {
    const TFormatPreset* preset = FindFormatPreset(formatName);
    switch (preset == nullptr ? TFrameSizeList::Classic : preset->FrameSizes) {
        case TFrameSizeList::ThreeGp:
            return kThreeGpFrameSizeNames;
        case TFrameSizeList::Wide:
            return kWideFrameSizeNames;
        case TFrameSizeList::Classic:
            break;
    }
    return kFrameSizeNames;
}

std::span<const std::string_view> QualityNames() {
    return kQualityNames;
}

std::string_view FormatNameAt(int index) {
    const int selected = ListSelection(kFormatNames.size(), index);
    return selected < 0 ? std::string_view() : kFormatNames[static_cast<std::size_t>(selected)];
}

bool IsOriginalFormat(std::string_view formatName) {
    return formatName == kOriginalFormatName;
}

bool IsThreeGpFormat(std::string_view formatName) {
    // Only the three characters "3", "g" or "G", then "p" or "P" match: "3GP" and "3gp" do, "3GPP"
    // does not.
    return formatName.size() == 3 && formatName[0] == '3' &&
           (formatName[1] == 'g' || formatName[1] == 'G') &&
           (formatName[2] == 'p' || formatName[2] == 'P');
}

int ListSelection(std::size_t count, int storedIndex) {
    // The sign is checked before the cast to size_t, so -1 cannot wrap to a large index: count 4
    // with 7 or with -1 gives -1.
    return storedIndex >= 0 && static_cast<std::size_t>(storedIndex) < count ? storedIndex : -1;
}

int FrameSizeSelection(std::string_view formatName, int storedIndex) {
    const int selected = ListSelection(FrameSizeNames(formatName).size(), storedIndex);
    // Only 3GP falls back: a stored 20 gives 0 for "3GP" but -1 for the 8-entry wide list.
    if (IsThreeGpFormat(formatName) && selected < 0) {
        return 0;
    }
    return selected;
}

TChoiceState RestoreChoices(const TSettings& settings) {
    // A first start (nothing stored) shows the format a first merge should use.
    return ChoicesFor(settings, settings.StoredOutputFormatIndex().value_or(FirstRunFormatIndex()));
}

// The returned state is built from the argument itself, not read back from the settings.
TChoiceState ChangeFormat(TSettings& settings, int formatIndex) {
    settings.SetOutputFormatIndex(formatIndex);
    return ChoicesFor(settings, formatIndex);
}

}  // namespace tavrin
