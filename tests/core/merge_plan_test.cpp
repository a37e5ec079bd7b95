/*
 * Tests the merge planner, which turns a video, a list of songs and the user's output choices into
 * encoder option texts: the join task that combines the songs into one sound, the final task that
 * puts that sound under the video, the output suffix, temporary and output names, and a timeline
 * of the sound as heard. Helpers at the top build requests, encoder predicates and
 * blank-insensitive option texts. Most tests run a table of cases through BuildFinalOutputOptions,
 * BuildJoinOutputOptions or PlanMerge and compare the results. The encoder and muxer predicates
 * decide what the planner may treat as available, so one request can be planned both with and
 * without an encoder. Only the output-path test touches the disk, inside a temporary folder; the
 * other tests name folders they never create.
 */
#include "app/core/merge_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "app/core/choice_lists.h"
#include "app/core/format_presets.h"
#include "app/core/output_file_name.h"
#include "app/core/settings.h"
#include "fixtures/media_fixtures.h"

namespace tavrin {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1000000;
// The MKV preset's video part at the video's own size, the format most cases use.
constexpr char kMkvVideo[] = "-pix_fmt yuv420p -c:v libx264 -vf scale=trunc(iw/2)*2:trunc(ih/2)*2";

// Option texts carry runs of blanks that the option parser ignores.
std::string Collapse(const std::string& options) {
    // Splitting on whitespace and rejoining with single blanks drops leading, trailing and doubled
    // blanks, so " -f flv  -s 1x1 " compares equal to "-f flv -s 1x1"; an all-blank text collapses
    // to an empty string.
    std::istringstream words(options);
    std::string word, collapsed;
    while (words >> word) {
        collapsed += (collapsed.empty() ? "" : " ") + word;
    }
    return collapsed;
}

// Looks the name up by exact match in the format list and returns its position, or -1 when it is
// absent, so a misspelt name in a table shows up as -1.
int FormatIndexOf(std::string_view name) {
    const auto names = FormatNames();
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// A 20 s video merged into MKV with songs of these lengths, crossfaded and
// repeated as given.
TMergeRequest SongsUnderAVideo(const std::vector<std::int64_t>& songs, int crossfade, bool repeat) {
    // The output choices are, in order, format index, frame-size entry, quality position, whether
    // quality is used, and processor count. Here that is MKV at its own size, quality off and one
    // processor, so only the sound options differ between cases.
    TMergeRequest request;
    request.VideoFile = "/videos/clip.mp4";
    request.VideoDuration = 20 * kSecond;
    request.FirstVideoStreamIndex = 0;
    // The planner uses this folder only as text in these cases: a planned temporary file is placed
    // under it without the folder existing.
    request.OutputFolder = "/no/such/out";
    request.Choices = {FormatIndexOf("MKV"), 0, 0, false, 1};
    request.Choices.CrossfadeSeconds = crossfade;
    request.Choices.RepeatSongs = repeat;
    // Songs are named song0.mp3, song1.mp3 and so on in list order; each entry's stream index is
    // left at its default.
    for (std::size_t i = 0; i < songs.size(); ++i) {
        request.AudioFiles.push_back({"/music/song" + std::to_string(i) + ".mp3", songs[i]});
    }
    return request;
}

// The plan's notes: none when `note` is empty, else one that contains it.
void ExpectNoteOrNone(const std::vector<std::string>& notes, std::string_view note) {
    // EXPECT_TRUE streams its message only when it fails, so notes.front() is read only when notes
    // is non-empty.
    if (note.empty()) {
        EXPECT_TRUE(notes.empty()) << notes.front();
        return;
    }
    // ASSERT rather than EXPECT ends the check before notes[0] is read when the count is wrong.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(note), std::string::npos) << notes[0];
}

// The set is moved into the lambda, so the predicate owns its names and may outlive the argument;
// each string_view name is copied into a string for the lookup.
EncoderTest Encoders(std::set<std::string> names) {
    return [names = std::move(names)](std::string_view name) {
        return names.count(std::string(name)) > 0;
    };
}

TEST(MergePlan, FinalOptionsOfEveryFormatWithAndWithoutTheOptionalEncoders) {
    struct Row {
        const char* format;
        std::optional<bool> libfaac;  // nullopt: the same with and without
        std::optional<bool> amrnb;
        const char* options;  // before the map; frame size entry 0, no quality
        const char* suffix;
    };
    // 3GP shows the audio encoder fall-back: with libopencore_amrnb present no -c:a is added;
    // otherwise libfaac is used if present, else aac with -astrict experimental. The AAC formats
    // (iPod, MOV, MP4, PSP) make the same libfaac-then-aac choice.
    const Row rows[] = {
        {"3GP", std::nullopt, true, "-b:a 12.2k -f 3gp -ac 1 -ar 8000 -c:v h263 -s 128x96", ".3gp"},
        {"3GP", true, false, "-b:a 12.2k -f 3gp -ac 1 -ar 8000 -c:a libfaac -c:v h263 -s 128x96",
         ".3gp"},
        {"3GP", false, false,
         "-b:a 12.2k -f 3gp -ac 1 -ar 8000 -c:a aac -astrict experimental -c:v h263 -s 128x96",
         ".3gp"},
        {"AVI", std::nullopt, std::nullopt, "", ".avi"},
        {"FLV", std::nullopt, std::nullopt, "-f flv -ar 44100 -c:a libmp3lame", ".flv"},
        {"iPod", true, std::nullopt, "-r 15000/1001 -c:a libfaac -c:v mpeg4", "_ipod.mp4"},
        {"iPod", false, std::nullopt, "-r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4",
         "_ipod.mp4"},
        {"MKV", std::nullopt, std::nullopt,
         "-pix_fmt yuv420p -c:v libx264 -vf scale=trunc(iw/2)*2:trunc(ih/2)*2", ".mkv"},
        {"MOV", true, std::nullopt,
         "-f mov -c:a libfaac -pix_fmt yuv420p -c:v libx264 -vf "
         "scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".mov"},
        {"MOV", false, std::nullopt,
         "-f mov -c:a aac -astrict experimental -pix_fmt yuv420p -c:v libx264 -vf "
         "scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".mov"},
        {"MP4", true, std::nullopt, "-c:v mpeg4 -c:a libfaac", ".mp4"},
        {"MP4", false, std::nullopt, "-c:v mpeg4 -c:a aac -astrict experimental", ".mp4"},
        {"OGG", std::nullopt, std::nullopt, "-c:a libvorbis -c:v libtheora", ".ogg"},
        {"PSP", true, std::nullopt, "-f psp -ar 24000 -r 15000/1001 -c:a libfaac -c:v mpeg4",
         "_psp.mp4"},
        {"PSP", false, std::nullopt,
         "-f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4", "_psp.mp4"},
        {"RM10", std::nullopt, std::nullopt, "-c:v rv10", "_rv10.rm"},
        {"RM20", std::nullopt, std::nullopt, "-c:v rv20", "_rv20.rm"},
        {"SWF", std::nullopt, std::nullopt, "-f flv -ar 44100 -c:a libmp3lame", ".swf"},
        {"WMV", std::nullopt, std::nullopt, "-ac 2 -ar 44100 -c:a wmav2 -c:v wmv2", ".wmv"},
        {"WebM", std::nullopt, std::nullopt, "-f webm -c:a libvorbis -c:v libvpx", ".webm"},
        {"M1V", std::nullopt, std::nullopt, "-c:a mp2 -c:v mpeg1video", ".mpg"},
        {"M2V", std::nullopt, std::nullopt, "-c:a ac3 -c:v mpeg2video", ".mpg"},
        {"MP4 (H.264)", false, std::nullopt,
         "-f mp4 -c:a aac -astrict experimental -pix_fmt yuv420p -c:v libx264 -preset veryfast "
         "-movflags +faststart -vf scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".mp4"},
        {"MP4 (H.265)", false, std::nullopt,
         "-f mp4 -c:a aac -astrict experimental -pix_fmt yuv420p -c:v libx265 -preset fast "
         "-tag:v hvc1 -movflags +faststart -vf scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".mp4"},
        {"WebM (VP9)", std::nullopt, std::nullopt,
         "-f webm -c:a libopus -pix_fmt yuv420p -c:v libvpx-vp9 -deadline good -cpu-used 5 "
         "-row-mt 1 -vf scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".webm"},
        {"MKV (AV1)", std::nullopt, std::nullopt,
         "-f matroska -c:a libopus -pix_fmt yuv420p -c:v libsvtav1 -preset 10 -vf "
         "scale=trunc(iw/2)*2:trunc(ih/2)*2",
         ".mkv"},
    };
    // A set, so a format with two rows counts once.
    std::set<std::string> formatsSeen;
    for (const Row& row : rows) {
        const int index = FormatIndexOf(row.format);
        ASSERT_GE(index, 0) << row.format;
        formatsSeen.insert(row.format);
        for (const bool libfaac : {false, true}) {
            for (const bool amrnb : {false, true}) {
                // A row whose flag is set applies only when that encoder's presence matches it.
                // For example, the 3GP row with libfaac true and amrnb false runs once, for that
                // one pair.
                if ((row.libfaac && *row.libfaac != libfaac) ||
                    (row.amrnb && *row.amrnb != amrnb)) {
                    continue;
                }
                // The four base encoders are there in each run, so only the two optional ones
                // differ between runs.
                std::set<std::string> available = {"aac", "libmp3lame", "mpeg4", "h263"};
                if (libfaac) {
                    available.insert("libfaac");
                }
                if (amrnb) {
                    available.insert("libopencore_amrnb");
                }
                // Frame entry 0, quality 6 unticked and four processors. The expected texts carry
                // no -s (except 3GP, whose first entry is a size), no quality and no -threads,
                // because in the next test's cases -threads appears only together with a used
                // quality.
                const TOutputChoices choices{index, 0, 6, false, 4};
                const auto options = BuildFinalOutputOptions(choices, 0, Encoders(available));
                ASSERT_TRUE(options.has_value()) << row.format;
                // The stream maps follow the preset part: video stream 0 of input 0 and audio
                // stream 0 of input 1.
                const std::string expected =
                    Collapse(std::string(row.options) + " -map 0:0 -map 1:0");
                EXPECT_EQ(Collapse(*options), expected)
                    << row.format << " libfaac=" << libfaac << " amrnb=" << amrnb;
            }
        }
        // The suffix depends only on the format, so it is checked once per row, outside the
        // encoder loops.
        EXPECT_EQ(FinalOutputSuffix(index), row.suffix) << row.format;
    }
    // "Original", the last entry, has no preset: it is planned from the video's facts.
    EXPECT_EQ(formatsSeen.size(), FormatNames().size() - 1) << "every preset has a row";
}

TEST(MergePlan, FrameSizeQualityThreadsAndMap) {
    struct Case {
        const char* name;
        const char* format;
        int frameSize;
        int quality;
        bool useQuality;
        int processors;
        int videoStream;
        const char* expected;  // without the preset part
    };
    // Frame entries index a list for each format. 3GP's entries run from 0 (128x96) to 3
    // (704x576); the others' run from 0, Auto - Original with no -s, up to 28. An entry of -1 or
    // past the end adds nothing, and only the size text up to its first blank becomes -s. Quality
    // positions map onto the encoder's scale: on qscale 2, 6, 24, position 3 gives 4, halfway from
    // 2 to 6.
    const Case cases[] = {
        {"3GP qcif, quality 6, four processors", "3GP", 1, 6, true, 4, 0,
         "-s 176x144 -qscale 6 -threads 4 -map 0:0 -map 1:0"},
        {"3GP first entry is a size", "3GP", 0, 0, false, 4, 0, "-s 128x96 -map 0:0 -map 1:0"},
        {"3GP last entry", "3GP", 3, 0, false, 4, 0, "-s 704x576 -map 0:0 -map 1:0"},
        {"3GP with no size selected", "3GP", -1, 0, false, 4, 0, "-map 0:0 -map 1:0"},
        {"Auto - Original adds no size", "AVI", 0, 0, false, 4, 0, "-map 0:0 -map 1:0"},
        {"size text up to its first blank", "AVI", 15, 0, false, 4, 0,
         "-s 852x480 -map 0:0 -map 1:0"},
        {"last size", "AVI", 28, 0, false, 4, 0, "-s 1920x1080 -map 0:0 -map 1:0"},
        {"a size outside the list adds nothing", "AVI", 29, 0, false, 4, 0, "-map 0:0 -map 1:0"},
        {"one processor: no threads", "AVI", 0, 3, true, 1, 0, "-qscale 4 -map 0:0 -map 1:0"},
        {"two processors", "AVI", 0, 10, true, 2, 0, "-qscale 24 -threads 2 -map 0:0 -map 1:0"},
        {"best quality is the finest quantiser", "AVI", 0, 0, true, 8, 0,
         "-qscale 2 -threads 8 -map 0:0 -map 1:0"},
        {"box not ticked", "AVI", 0, 6, false, 8, 0, "-map 0:0 -map 1:0"},
        {"ticked but no quality selected", "AVI", 0, -1, true, 8, 0, "-map 0:0 -map 1:0"},
        {"video is stream 1", "AVI", 0, 0, false, 1, 1, "-map 0:1 -map 1:0"},
        {"a wide size", "MP4 (H.264)", 7, 0, false, 1, 0, "-s 1080x1920 -map 0:0 -map 1:0"},
        {"rate factor at the recommended middle", "MP4 (H.264)", 0, 6, true, 1, 0,
         "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -crf 23 -map 0:0 -map 1:0"},
    };
    for (const auto& c : cases) {
        const TOutputChoices choices{FormatIndexOf(c.format), c.frameSize, c.quality, c.useQuality,
                                     c.processors};
        // BuildFinalOutputOptions returns options even with no encoder available, so the refusal
        // of a format whose encoder is absent comes from PlanMerge, as a later test shows.
        const auto options = BuildFinalOutputOptions(choices, c.videoStream, Encoders({}));
        ASSERT_TRUE(options.has_value()) << c.name;
        // This is the preset part as built with no optional encoders. For MP4 (H.264) it leaves
        // out the -vf scale filter: the wide-size case expects -s 1080x1920 in its place, and the
        // rate-factor case expects the filter back, in front of -crf.
        const std::string presetPart =
            std::string(c.format) == "3GP"
                ? "-b:a 12.2k -f 3gp -ac 1 -ar 8000 -c:a aac -astrict experimental -c:v h263 "
            : std::string(c.format) == "MP4 (H.264)"
                ? "-f mp4 -c:a aac -astrict experimental -pix_fmt yuv420p -c:v libx264 -preset "
                  "veryfast -movflags +faststart "
                : "";
        EXPECT_EQ(Collapse(*options), presetPart + c.expected) << c.name;
    }
}

// Position 0 is the best picture and 10 the smallest file on every scale,
// 6 the recommended middle, whichever way the encoder counts.
TEST(MergePlan, QualityPositionsMapOntoEachEncodersScale) {
    struct Case {
        const char* format;
        const char* options;  // the quality text at positions 0, 6 and 10
        std::array<const char*, 3> values;
    };
    // Positions 0, 6 and 10 hit the scale's best, middle and smallest values exactly. OGG's qscale
    // runs the other way, from 10 down to 0, and WebM writes the same value into -qmin, -qmax and
    // -crf.
    const Case cases[] = {
        {"MP4", "-qscale {}", {"2", "6", "24"}},
        {"3GP", "-qscale {}", {"2", "6", "24"}},
        {"OGG", "-qscale {}", {"10", "6", "0"}},
        {"WebM", "-qmin {} -qmax {} -crf {}", {"4", "16", "50"}},
        {"MKV", "-crf {}", {"16", "23", "35"}},
        {"MOV", "-crf {}", {"16", "23", "35"}},
        {"MP4 (H.264)", "-crf {}", {"16", "23", "35"}},
        {"MP4 (H.265)", "-crf {}", {"20", "25", "37"}},
        {"WebM (VP9)", "-crf {} -b:v 0", {"20", "33", "50"}},
        {"MKV (AV1)", "-crf {}", {"20", "38", "52"}},
    };
    for (const auto& c : cases) {
        const int positions[] = {0, 6, 10};
        for (std::size_t i = 0; i < 3; ++i) {
            const TOutputChoices choices{FormatIndexOf(c.format), 0, positions[i], true, 1};
            const auto options = BuildFinalOutputOptions(choices, 0, Encoders({}));
            ASSERT_TRUE(options.has_value()) << c.format;
            std::string expected = c.options;
            // Each "{}" is replaced in turn. The values contain no braces, so a search never finds
            // its own replacement and the loop ends.
            for (auto at = expected.find("{}"); at != std::string::npos; at = expected.find("{}"))
                expected.replace(at, 2, c.values[i]);
            // Searching for the quality text followed by " -map" pins it to the end of the
            // options, right before the stream maps.
            EXPECT_NE(Collapse(*options).find(expected + " -map"), std::string::npos)
                << c.format << " at " << positions[i] << ": " << *options;
        }
        // Unticked, each encoder keeps its own default.
        const auto unticked =
            BuildFinalOutputOptions({FormatIndexOf(c.format), 0, 6, false, 1}, 0, Encoders({}));
        // None of the three quality option names may appear, whichever one the format itself uses.
        for (const char* option : {"-qscale", "-crf", "-qmin"}) {
            EXPECT_EQ(unticked->find(option), std::string::npos) << c.format;
        }
    }
    // Every position in between moves the same way.
    for (const TQualityScale scale : {TQualityScale{"", 2, 6, 24}, TQualityScale{"", 10, 6, 0},
                                      TQualityScale{"", 16, 23, 35}}) {
        // direction is +1 when values grow toward Smallest and -1 when they shrink. The product
        // therefore checks that each step from p-1 to p moves toward Smallest or stays the same:
        // on 10, 6, 0, each value must be no larger than the one before.
        const int direction = scale.Smallest > scale.Best ? 1 : -1;
        for (int p = 1; p <= 10; ++p) {
            EXPECT_GE(direction * (QualityValue(scale, p) - QualityValue(scale, p - 1)), 0) << p;
        }
    }
}

TEST(MergePlan, AFormatWhoseEncoderIsMissingIsRefusedBeforeAnythingIsWritten) {
    // Each run removes one of the two encoders MP4 (H.264) uses. The later success with only aac
    // and libx264 shows that this request needs just those two, even though its songs must be
    // joined.
    for (const char* missing : {"libx264", "aac"}) {
        std::set<std::string> available = {"aac", "libx264", "libmp3lame"};
        available.erase(missing);
        TMergeRequest request;
        request.VideoFile = "clip.mp4";
        request.VideoDuration = 10 * kSecond;
        request.FirstVideoStreamIndex = 0;
        request.AudioFiles = {{"a.mp3", 20 * kSecond, 0}, {"b.mp3", 20 * kSecond, 0}};
        request.Choices.FormatIndex = FormatIndexOf("MP4 (H.264)");
        // The folder does not exist, yet the same request succeeds once both encoders are there,
        // so the refusal comes from the encoder check alone.
        request.OutputFolder = "/nonexistent-output";
        std::string error;
        // The third argument receives the reason, which names the format and the absent encoder.
        EXPECT_FALSE(PlanMerge(request, Encoders(available), &error)) << missing;
        EXPECT_NE(error.find("MP4 (H.264) needs the " + std::string(missing) + " encoder"),
                  std::string::npos)
            << error;
        // error still holds the text from the refused call; here it is only printed if this plan
        // fails.
        EXPECT_TRUE(PlanMerge(request, Encoders({"aac", "libx264"}), &error)) << error;
    }
}

TEST(MergePlan, OptionsAreAppendedVerbatimWithOneBlankEach) {
    std::string options;
    // AddOption adds one blank and then the text exactly as given, keeping its own blanks. " -f
    // flv" followed by " -s 1x1 " gives " -f flv  -s 1x1 ".
    AddOption(options, "-f flv");
    AddOption(options, " -s 1x1 ");
    EXPECT_EQ(options, " -f flv  -s 1x1 ");

    // Compared without Collapse, so the exact blanks of each piece are fixed. Format index 0 is
    // 3GP here, frame entry 1 is 176x144, and with libopencore_amrnb available no -c:a is added.
    const auto withAmrNb =
        BuildFinalOutputOptions({0, 1, 6, true, 4}, 0, Encoders({"libopencore_amrnb"}));
    EXPECT_EQ(withAmrNb,
              " -b:a 12.2k  -f 3gp  -ac 1 -ar 8000 -c:v h263  -s 176x144  -qscale 6 -threads 4"
              " -map 0:0 -map 1:0");
}

TEST(MergePlan, NoFormatSelectedGivesNoOptions) {
    // Neither -1 nor 16 selects a preset: both give no options and no suffix.
    for (const int index : {-1, 16}) {
        EXPECT_FALSE(BuildFinalOutputOptions({index, 0, 0, true, 1}, 0, Encoders({})));
        EXPECT_FALSE(FinalOutputSuffix(index));
    }
    std::string error;
    TMergeRequest request;
    request.Choices.FormatIndex = -1;
    // PlanMerge also refuses a request with no format and leaves a non-empty reason.
    EXPECT_FALSE(PlanMerge(request, Encoders({}), &error));
    EXPECT_FALSE(error.empty());
}

TEST(MergePlan, DefaultAacEncoderPrefersLibfaac) {
    // libfaac wins when both are present; with only aac, or with no predicate at all, the choice
    // is aac.
    EXPECT_EQ(DefaultAacEncoder(Encoders({"libfaac", "aac"})), "libfaac");
    EXPECT_EQ(DefaultAacEncoder(Encoders({"aac"})), "aac");
    EXPECT_EQ(DefaultAacEncoder(nullptr), "aac");
}

TEST(MergePlan, JoinDecision) {
    // In these cases the join re-encodes to stereo MP3 at 128 kb/s and 44.1 kHz with video
    // dropped; the cases differ only in the -t cut in front of it.
    const std::string tail = " -c:a libmp3lame  -ac 2 -ab 128000 -ar 44100  -vn";
    const std::int64_t video = 200700000;  // 3 min 20.7 s
    struct Case {
        const char* name;
        std::int64_t video;
        std::vector<std::int64_t> audio;
        std::optional<std::string> options;  // nullopt: no join, first file used directly
        bool join;
    };
    // A single file no longer than the video needs no join task. A longer single file is cut but
    // not flagged as a join, and each case with two or more files is flagged. The cut is the video
    // length in seconds, truncated to milliseconds with trailing zeros dropped: 20000999 µs gives
    // 20, 7005000 gives 7.005, and 5960000 gives 5.96.
    const Case cases[] = {
        {"one file shorter than the video", video, {60 * kSecond}, std::nullopt, false},
        {"one file exactly as long", video, {video}, std::nullopt, false},
        {"one file longer: cut, no join flag", video, {600 * kSecond}, " -t 200.7" + tail, false},
        {"10 minutes in three files",
         video,
         {200 * kSecond, 200 * kSecond, 200 * kSecond},
         " -t 200.7" + tail,
         true},
        {"cut to milliseconds", 5960000, {3 * kSecond, 3 * kSecond}, " -t 5.96" + tail, true},
        {"a video under a second", 200000, {3 * kSecond}, " -t 0.2" + tail, false},
        {"whole seconds", 20000999, {30 * kSecond}, " -t 20" + tail, false},
        {"leading zeros of the fraction", 7005000, {30 * kSecond}, " -t 7.005" + tail, false},
        {"three files shorter in total still join",
         video,
         {30 * kSecond, 30 * kSecond, 30 * kSecond},
         tail,
         true},
        {"two files exactly as long as the video", video, {100 * kSecond, 100700000}, tail, true},
        {"one microsecond longer cuts",
         video,
         {100 * kSecond, 100700001},
         " -t 200.7" + tail,
         true},
        {"no audio files", video, {}, std::nullopt, false},
        {"unknown video length, one file", -1, {60 * kSecond}, std::nullopt, false},
        {"unknown video length, two files: joined uncut",
         -1,
         {60 * kSecond, 60 * kSecond},
         tail,
         true},
        {"unknown audio length counts as zero", video, {-1}, std::nullopt, false},
        {"unknown and long audio", video, {-1, 300 * kSecond}, " -t 200.7" + tail, true},
        {"absurd lengths do not wrap the total",
         video,
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
         " -t 200.7" + tail,
         true},
    };
    // A length of -1 means unknown: an unknown video gives no cut, and an unknown song counts as 0
    // s. A total of two maximum int64 lengths still cuts rather than wrapping negative. A total
    // exactly equal to the video is left uncut, while one microsecond more is cut.
    for (const auto& c : cases) {
        const auto join = BuildJoinOutputOptions(c.video, c.audio);
        // The two must agree on whether a join task exists before its options and flag are
        // compared.
        ASSERT_EQ(join.has_value(), c.options.has_value()) << c.name;
        if (join) {
            EXPECT_EQ(join->Options, *c.options) << c.name;
            EXPECT_EQ(join->Join, c.join) << c.name;
        }
    }
}

TEST(MergePlan, TemporaryAndOutputNames) {
    // The temporary name is the folder, "tempaudio-", the song's name without its last extension,
    // and ".mp3".
    EXPECT_EQ(TempAudioFileName("/out", "/music/song.x.mp3"), "/out/tempaudio-song.x.mp3");
    // A trailing slash on the folder is not doubled, and a .wav song still gets .mp3.
    EXPECT_EQ(TempAudioFileName("/out/", "song.wav"), "/out/tempaudio-song.mp3");
    // Each name loses its own last extension, so dots elsewhere stay.
    EXPECT_EQ(
        *FreeFileName(MergeOutputPattern("/no/such/out", "/v/my.clip.avi", "/music/song", ".mp4"),
                      TNameUse::Propose),
        "/no/such/out/merger-my.clip-song_(new).mp4");
}

// The plan together with the output folder: the names a merge ends up with.
TEST(MergePlan, PlansGiveTheExpectedTasksAndOutputPaths) {
    // The settings file lives in the test's own temporary folder and points the output folder at
    // out, which is not created until the link case below.
    TempDir dir;
    const std::string out = (dir / "out").string();
    TSettings settings((dir / "tavrin.ini").string());
    settings.SetOutputDir(out);
    // Resolves the name the final task would write: "merger-", the video's name, "-", the audio
    // input's name (each without its last extension), "_(new)" and the format suffix, in the
    // folder PrepareOutputFolder returns for these settings.
    const auto outputPath = [&](const TMergePlan& plan) {
        return *FreeFileName(
            MergeOutputPattern(PrepareOutputFolder(settings, nullptr), "/videos/clip.avi",
                               plan.AudioInput, plan.OutputSuffix),
            TNameUse::Propose);
    };

    TMergeRequest request;
    request.VideoFile = "/videos/clip.avi";
    // The video is 200.7 s long and is stream 1 of its file, so the final map starts with -map
    // 0:1.
    request.VideoDuration = 200700000;
    request.FirstVideoStreamIndex = 1;
    request.OutputFolder = out;
    // Quality 6 is unticked with two processors, so, as in the table test, the options carry no
    // quality and no -threads.
    request.Choices = {FormatIndexOf("MKV"), 0, 6, false, 2};

    // One shorter file is used directly.
    request.AudioFiles = {{"/music/song.wav", 60 * kSecond}};
    auto plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->JoinOutput);
    // A song used directly needs no temporary name, and the final task reads the song itself.
    EXPECT_EQ(plan->TempAudioFile, "");
    EXPECT_EQ(plan->AudioInput, "/music/song.wav");
    EXPECT_EQ(Collapse(plan->FinalOptions), std::string(kMkvVideo) + " -map 0:1 -map 1:0");
    EXPECT_EQ(outputPath(*plan), out + "/merger-clip-song_(new).mkv");

    // Several files are joined into the temporary file, which feeds the final task.
    request.Choices.FormatIndex = FormatIndexOf("MP4");
    // Together the two 30 s songs are shorter than the video, yet they still need a join, just as
    // multi-file cases do in the join table.
    request.AudioFiles = {{"/music/song.mp3", 30 * kSecond}, {"/music/b.ogg", 30 * kSecond}};
    plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->JoinOutput);
    EXPECT_TRUE(plan->JoinOutput->Join);
    // The temporary file is named after the first song and placed in the output folder. The output
    // name then uses tempaudio-song as its audio part.
    EXPECT_EQ(plan->TempAudioFile, out + "/tempaudio-song.mp3");
    EXPECT_EQ(plan->AudioInput, plan->TempAudioFile);
    EXPECT_EQ(outputPath(*plan), out + "/merger-clip-tempaudio-song_(new).mp4");

    // A file, listed or not, that has the temporary name is never written
    // over, nor is a link of that name followed.
    fs::create_directories(out);
    // A real file takes the temporary name and is also listed as a song. A link to a path that
    // does not exist takes the first numbered name. The planner passes over both and takes _(2).
    std::ofstream(out + "/tempaudio-song.mp3") << "listed";
    fs::create_symlink(dir / "nowhere", out + "/tempaudio-song_(1).mp3");
    // The first song's name gives tempaudio-song again, so both taken names lie in the way.
    request.AudioFiles = {{out + "/song.mp3", 300 * kSecond},
                          {out + "/tempaudio-song.mp3", 30 * kSecond}};
    plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->TempAudioFile, out + "/tempaudio-song_(2).mp3");

    // Without a join the map takes the first audio stream of the song (a
    // cover picture may come first); the join's file has its sound first.
    request.AudioFiles = {{"/music/cover.mp3", 10 * kSecond, 1}};
    plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->JoinOutput);
    // A song used directly has its stream 1 mapped.
    EXPECT_NE(plan->FinalOptions.find("-map 0:1 -map 1:1"), std::string::npos);
    // A 300 s song is cut by a join, and the join's output carries its sound as stream 0.
    request.AudioFiles = {{"/music/cover.mp3", 300 * kSecond, 1}};
    plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->JoinOutput);
    EXPECT_NE(plan->FinalOptions.find("-map 0:1 -map 1:0"), std::string::npos);

    // No audio files: the final task gets an empty audio input and fails there.
    request.AudioFiles.clear();
    plan = PlanMerge(request, Encoders({}));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->JoinOutput);
    EXPECT_EQ(plan->AudioInput, "");
}

// Fade in at the start of the merged sound, alone, with the fade out, and
// longer than the sound (a 20 s video).
TEST(MergePlan, FadeInRisesFromSilenceAtTheStart) {
    const struct {
        const char* name;
        int fadeIn, fadeOut, videoSound;
        std::int64_t song;
        const char* sound;
        const char* note;
    } cases[] = {
        {"fade in alone", 2, 0, 0, 8 * kSecond, "-af afade=t=in:st=0:d=2:curve=qua", ""},
        {"fade in and out", 3, 2, 0, 8 * kSecond,
         "-af afade=t=in:st=0:d=3:curve=qua,afade=t=out:st=6:d=2:curve=qua", ""},
        {"longer than the sound: all of it fades in", 10, 0, 0, 4500000,
         "-af afade=t=in:st=0:d=4.5:curve=qua", "all of it fades in"},
        {"with the video's sound, after the mix", 1, 0, 50, 8 * kSecond,
         "-filter_complex [0:1]volume=0.5[videosound];[1:0][videosound]"
         "amix=inputs=2:duration=longest:normalize=0,afade=t=in:st=0:d=1:curve=qua[sound]",
         ""},
    };
    // A fade in starts at 0 and lasts its length. With a fade out as well, the out fade starts at
    // the sound's end minus its own length: 8 - 2 = 6 s. A 10 s fade on 4.5 s of sound is
    // shortened to 4.5 s and noted. When the video's sound is mixed at 50 %, the fade is chained
    // after amix, on the mixed sound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMergeRequest request;
        request.VideoFile = "/videos/clip.mp4";
        request.VideoDuration = 20 * kSecond;
        request.FirstVideoStreamIndex = 0;
        // The video fields are container, codec, first audio stream (1 here) and whether that
        // sound decodes; the mixed case needs both of the last two.
        request.Video = {"mov,mp4,m4a,3gp,3g2,mj2", "h264", 1, true};
        request.OutputFolder = "/no/such/out";
        request.Choices = {FormatIndexOf("MKV"), 0, 0, false, 1};
        request.Choices.FadeInSeconds = c.fadeIn;
        request.Choices.FadeOutSeconds = c.fadeOut;
        request.Choices.VideoSoundPercent = c.videoSound;
        request.AudioFiles.push_back({"/music/song.mp3", c.song});
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        const std::string options = Collapse(plan->FinalOptions);
        // The sound options must sit directly between the MKV video part and the video map.
        EXPECT_NE(options.find(std::string(kMkvVideo) + " " + c.sound + " -map 0:0"),
                  std::string::npos)
            << options;
        ExpectNoteOrNone(plan->Notes, c.note);
    }
}

// Crossfades on a 20 s video: the join mixes its inputs through a chain of
// acrossfade filters, and the overlaps shorten the songs as heard.
TEST(MergePlan, CrossfadesChainTheSongsAndShortenThemByTheirOverlaps) {
    const std::string mp3 = " -c:a libmp3lame  -ac 2 -ab 128000 -ar 44100  -vn";
    const struct {
        const char* name;
        int crossfade;
        bool repeat;
        std::vector<std::int64_t> songs;
        std::optional<std::string> join;
        int passes;
        const char* note;
    } cases[] = {
        {"two 10 s songs overlap to 18 s: no cut",
         2,
         false,
         {10 * kSecond, 10 * kSecond},
         " -filter_complex [0:a][1:a]acrossfade=d=2:c1=tri:c2=tri[songs] -map [songs]" + mp3,
         1,
         ""},
        {"three songs overlap to 26 s: cut to the video",
         2,
         false,
         {10 * kSecond, 10 * kSecond, 10 * kSecond},
         " -filter_complex [0:a][1:a]acrossfade=d=2:c1=tri:c2=tri[x1];[x1][2:a]acrossfade=d=2:"
         "c1=tri:c2=tri[songs] -map [songs] -t 20" +
             mp3,
         1,
         ""},
        {"a crossfade longer than half a song is shortened",
         10,
         false,
         {4 * kSecond, 9 * kSecond},
         " -filter_complex [0:a][1:a]acrossfade=d=2:c1=tri:c2=tri[songs] -map [songs]" + mp3,
         1,
         "over 2 s"},
        {"one 6 s song repeated fades into itself and still reaches the video's end",
         2,
         true,
         {6 * kSecond},
         std::nullopt,  // checked by its parts below
         5,
         ""},
        {"unknown length: no crossfade", 2, false, {-1, 10 * kSecond}, mp3, 1, "length is unknown"},
    };
    // Two 10 s songs with a 2 s crossfade last 18 s, under 20, so there is no cut; three last 26 s
    // and are cut with -t 20. A 10 s crossfade on songs of 4 s and 9 s is shortened to 2 s, half
    // the 4 s song, with a note. One 6 s song on repeat needs 5 passes: 4 passes give 24 - 6 = 18
    // s, while 5 give 30 - 8 = 22 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMergeRequest request = SongsUnderAVideo(c.songs, c.crossfade, c.repeat);
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->JoinOutput);
        EXPECT_EQ(plan->JoinOutput->Passes, c.passes);
        // Whether the join mixes through acrossfade is read from its options, because the
        // unknown-length case drops the crossfade.
        const bool crossfading = plan->JoinOutput->Options.find("acrossfade") != std::string::npos;
        // Mixed by the filters, not played one after another.
        EXPECT_EQ(plan->JoinOutput->Join, !crossfading);
        if (c.join) {
            EXPECT_EQ(plan->JoinOutput->Options, *c.join);
        } else {
            // 5 passes of 6 s less 4 fades of 2 s: 22 s, cut to 20 s.
            EXPECT_NE(
                plan->JoinOutput->Options.find("[x3][4:a]acrossfade=d=2:c1=tri:c2=tri[songs]"),
                std::string::npos)
                << plan->JoinOutput->Options;
            // The blanks on both sides make sure -t 20 is matched as a whole option and not as the
            // start of a longer number.
            EXPECT_NE(plan->JoinOutput->Options.find(" -t 20 "), std::string::npos);
        }
        ExpectNoteOrNone(plan->Notes, c.note);
    }
}

// The timeline is the sound as the plan builds it: songs in order, each
// starting one crossfade before the last ends, repeated and cut at the video's
// end, with the fades and the video's sound the final options apply.
TEST(MergePlan, TheTimelineLaysTheSongsOutAsTheyAreHeard) {
    // row is the song's place in the list and pass is the repeat round it belongs to. start and
    // end are seconds on the sound's timeline, and cut marks a song stopped at the video's end.
    struct Song {
        std::size_t row;
        int pass;
        std::int64_t start, end;  // seconds
        bool cut;
    };
    struct Case {
        const char* name;
        std::vector<std::int64_t> songs;  // seconds; -1 unknown
        int crossfade;
        bool repeat;
        int fadeIn, fadeOut, videoSound;
        std::vector<Song> heard;
        std::int64_t fadeInHeard, fadeOutHeard, soundEnd;  // seconds
        bool lengthsKnown;
    };
    const Case cases[] = {
        {"one song shorter than the video",
         {8},
         0,
         false,
         0,
         0,
         0,
         {{0, 0, 0, 8, false}},
         0,
         0,
         8,
         true},
        {"songs in order, the last cut at the video's end",
         {8, 9, 7},
         0,
         false,
         2,
         3,
         0,
         {{0, 0, 0, 8, false}, {1, 0, 8, 17, false}, {2, 0, 17, 20, true}},
         2,
         3,
         20,
         true},
        {"crossfades overlap the songs",
         {8, 9},
         2,
         false,
         0,
         0,
         0,
         {{0, 0, 0, 8, false}, {1, 0, 6, 15, false}},
         0,
         0,
         15,
         true},
        // Each pass is shorter by its crossfades, so Repeat needs a fourth.
        {"crossfades and repeat",
         {6, 4},
         2,
         true,
         0,
         0,
         0,
         {{0, 0, 0, 6, false},
          {1, 0, 4, 8, false},
          {0, 1, 6, 12, false},
          {1, 1, 10, 14, false},
          {0, 2, 12, 18, false},
          {1, 2, 16, 20, false},
          {0, 3, 18, 20, true}},
         0,
         0,
         20,
         true},
        {"repeat starts the list again until the video ends",
         {6, 4},
         0,
         true,
         0,
         0,
         0,
         {{0, 0, 0, 6, false}, {1, 0, 6, 10, false}, {0, 1, 10, 16, false}, {1, 1, 16, 20, false}},
         0,
         0,
         20,
         true},
        {"the video's sound runs to the video's end",
         {8},
         0,
         false,
         0,
         5,
         40,
         {{0, 0, 0, 8, false}},
         0,
         5,
         20,
         true},
        {"an unknown length lays out as none",
         {-1, 5},
         0,
         false,
         0,
         0,
         0,
         {{0, 0, 0, 0, false}, {1, 0, 0, 5, false}},
         0,
         0,
         5,
         false},
    };
    // With no crossfade, songs of 8, 9 and 7 s run 0-8, 8-17 and 17-24, and the last is cut at 20.
    // With a 2 s crossfade and repeat on songs of 6 s and 4 s, each song starts 2 s before the
    // previous one ends: 0-6, 4-8, 6-12, 10-14, 12-18, 16-20, and a seventh starts at 18 and is
    // cut at 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> lengths;
        for (const std::int64_t seconds : c.songs) {
            // -1 stays -1 rather than becoming minus one second; known lengths are turned into
            // microseconds.
            lengths.push_back(seconds < 0 ? -1 : seconds * kSecond);
        }
        TMergeRequest request = SongsUnderAVideo(lengths, c.crossfade, c.repeat);
        request.Choices.FadeInSeconds = c.fadeIn;
        request.Choices.FadeOutSeconds = c.fadeOut;
        request.Choices.VideoSoundPercent = c.videoSound;
        // Set after SongsUnderAVideo, which does not fill in request.Video: a decodable audio
        // stream at index 1 lets a video-sound percentage take effect.
        request.Video.FirstAudioStreamIndex = 1;
        request.Video.SoundDecodable = true;
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        const TSoundTimeline& timeline = plan->Timeline;
        EXPECT_EQ(timeline.VideoLength, 20 * kSecond);
        EXPECT_EQ(timeline.Crossfade, c.crossfade * kSecond);
        ASSERT_EQ(timeline.Songs.size(), c.heard.size());
        for (std::size_t i = 0; i < c.heard.size(); ++i) {
            const TTimelineSong& song = timeline.Songs[i];
            EXPECT_EQ(song.Row, c.heard[i].row) << i;
            EXPECT_EQ(song.Pass, c.heard[i].pass) << i;
            EXPECT_EQ(song.Start, c.heard[i].start * kSecond) << i;
            EXPECT_EQ(song.End, c.heard[i].end * kSecond) << i;
            EXPECT_EQ(song.Cut, c.heard[i].cut) << i;
        }
        EXPECT_EQ(timeline.FadeIn, c.fadeInHeard * kSecond);
        EXPECT_EQ(timeline.FadeOut, c.fadeOutHeard * kSecond);
        // With the video's sound at 40 %, SoundEnd is the video's 20 s end although the only song
        // stops at 8 s. Without it, the sound ends with the last song, at 15 s in the crossfade
        // case.
        EXPECT_EQ(timeline.SoundEnd, c.soundEnd * kSecond);
        EXPECT_EQ(timeline.VideoSoundPercent, c.videoSound);
        // An unknown length is laid out as zero at the start and marks the whole timeline as not
        // known.
        EXPECT_EQ(timeline.LengthsKnown, c.lengthsKnown);
    }
}

// The merge choices on a 20 s video: what each adds to the two tasks.
TEST(MergePlan, MergeChoicesShapeTheJoinAndTheFinalOptions) {
    const std::string mp3 = " -c:a libmp3lame  -ac 2 -ab 128000 -ar 44100  -vn";
    struct Case {
        const char* name;
        int fade;
        bool repeat;
        int videoSound;
        int videoAudioStream;  // of the video file, -1 none
        std::vector<std::int64_t> songs;
        std::optional<std::string> join;  // nullopt: no join
        int passes;
        const char* sound;  // the final options between the preset's and the map's
        const char* map;
        const char* note;  // a part of the one note expected, "" for none
    };
    const Case cases[] = {
        {"all off", 0, false, 0, 1, {8 * kSecond}, std::nullopt, 1, "", "-map 0:0 -map 1:0", ""},
        {"fade at the end of a song shorter than the video",
         3,
         false,
         0,
         1,
         {8 * kSecond},
         std::nullopt,
         1,
         "-af afade=t=out:st=5:d=3:curve=qua",
         "-map 0:0 -map 1:0",
         ""},
        {"fade at the video's end of a cut join",
         3,
         false,
         0,
         1,
         {30 * kSecond},
         " -t 20" + mp3,
         1,
         "-af afade=t=out:st=17:d=3:curve=qua",
         "-map 0:0 -map 1:0",
         ""},
        {"a fade longer than the sound fades all of it",
         10,
         false,
         0,
         1,
         {4500000},
         std::nullopt,
         1,
         "-af afade=t=out:st=0:d=4.5:curve=qua",
         "-map 0:0 -map 1:0",
         "all of it fades"},
        {"repeat two 4 s songs to 20 s",
         0,
         true,
         0,
         1,
         {4 * kSecond, 4 * kSecond},
         " -t 20" + mp3,
         3,
         "",
         "-map 0:0 -map 1:0",
         ""},
        {"repeat one song: joined with itself",
         0,
         true,
         0,
         1,
         {6 * kSecond},
         " -t 20" + mp3,
         4,
         "",
         "-map 0:0 -map 1:0",
         ""},
        {"repeat songs already long enough",
         0,
         true,
         0,
         1,
         {12 * kSecond, 12 * kSecond},
         " -t 20" + mp3,
         1,
         "",
         "-map 0:0 -map 1:0",
         ""},
        {"repeat songs of zero length plays them once",
         0,
         true,
         0,
         1,
         {0, 0},
         mp3,
         1,
         "",
         "-map 0:0 -map 1:0",
         "no length"},
        {"repeat and fade end at the video's end",
         2,
         true,
         0,
         1,
         {8 * kSecond},
         " -t 20" + mp3,
         3,
         "-af afade=t=out:st=18:d=2:curve=qua",
         "-map 0:0 -map 1:0",
         ""},
        {"video sound at 50 %",
         0,
         false,
         50,
         1,
         {8 * kSecond},
         std::nullopt,
         1,
         "-filter_complex [0:1]volume=0.5[videosound];[1:0][videosound]"
         "amix=inputs=2:duration=longest:normalize=0[sound]",
         "-map 0:0 -map [sound]",
         ""},
        {"video sound and fade: the fade ends with the video",
         3,
         false,
         7,
         2,
         {8 * kSecond},
         std::nullopt,
         1,
         "-filter_complex [0:2]volume=0.07[videosound];[1:0][videosound]"
         "amix=inputs=2:duration=longest:normalize=0,afade=t=out:st=17:d=3:curve=qua[sound]",
         "-map 0:0 -map [sound]",
         ""},
        {"video sound of a silent video: the songs alone",
         0,
         false,
         100,
         -1,
         {8 * kSecond},
         std::nullopt,
         1,
         "",
         "-map 0:0 -map 1:0",
         "no sound of its own"},
    };
    // A fade out ends where the sound ends. For an 8 s song a 3 s fade starts at 5; for a join cut
    // to 20 it starts at 17. With the video's sound mixed in, the sound lasts to 20, so the fade
    // starts at 17 though the song is 8 s. For repeat, two 4 s songs need 3 passes (24 s) and one
    // 6 s song needs 4. Two 12 s songs reach 24 s in one pass, and zero-length songs play once
    // with a note.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMergeRequest request;
        request.VideoFile = "/videos/clip.mp4";
        request.VideoDuration = 20 * kSecond;
        request.FirstVideoStreamIndex = 0;
        // A videoAudioStream of -1 means the video has no sound, so a video-sound percentage is
        // ignored and noted.
        request.Video = {"mov,mp4,m4a,3gp,3g2,mj2", "h264", c.videoAudioStream, true};
        request.OutputFolder = "/no/such/out";
        request.Choices = {FormatIndexOf("MKV"), 0, 0, false, 1};
        request.Choices.FadeOutSeconds = c.fade;
        request.Choices.RepeatSongs = c.repeat;
        // The percentage becomes a volume factor on the video's audio stream: 50 gives volume=0.5
        // on [0:1], and 7 on stream 2 gives volume=0.07 on [0:2].
        request.Choices.VideoSoundPercent = c.videoSound;
        for (std::size_t i = 0; i < c.songs.size(); ++i) {
            request.AudioFiles.push_back({"/music/song" + std::to_string(i) + ".mp3", c.songs[i]});
        }
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->JoinOutput.has_value(), c.join.has_value());
        if (plan->JoinOutput) {
            EXPECT_EQ(plan->JoinOutput->Options, *c.join);
            EXPECT_EQ(plan->JoinOutput->Passes, c.passes);
            // In these cases the join flag is set exactly when more than one input is played
            // across all passes; one 6 s song over 4 passes counts as 4.
            EXPECT_EQ(plan->JoinOutput->Join, c.songs.size() * c.passes > 1);
        }
        // The sound options sit between the MKV video part and the map; with the video's sound
        // mixed in, the map takes the [sound] label instead of 1:0.
        EXPECT_EQ(Collapse(plan->FinalOptions),
                  Collapse(std::string(kMkvVideo) + " " + c.sound + " " + c.map));
        ExpectNoteOrNone(plan->Notes, c.note);
    }
}

// "Even loudness" on a 20 s video: each song's gain where it is played, in
// the join (a concat instead of the join flag, or the crossfade chain) or in
// the final task when it takes the one song as it is.
TEST(MergePlan, EvenLoudnessLevelsEachSongWhereItIsPlayed) {
    const std::string mp3 = " -c:a libmp3lame  -ac 2 -ab 128000 -ar 44100  -vn";
    struct Song {
        std::int64_t duration;
        std::optional<double> gain;
    };
    struct Case {
        const char* name;
        bool even;
        int crossfade;
        bool repeat;
        int videoSound;
        int fade;
        std::vector<Song> songs;
        std::optional<std::string> join;  // nullopt: no join
        bool joinFlag;
        const char* sound;  // the final options between the preset's and the map's
        const char* map;
    };
    const Case cases[] = {
        {"two songs, each at its own gain",
         true,
         0,
         false,
         0,
         0,
         {{8 * kSecond, 14.2}, {8 * kSecond, -6}},
         " -filter_complex [0:a]volume=14.2dB[l0];[1:a]volume=-6dB[l1];"
         "[l0][l1]concat=n=2:v=0:a=1[songs] -map [songs]" +
             mp3,
         false,
         "",
         "-map 0:0 -map 1:0"},
        {"a song that keeps its level goes in as it is",
         true,
         0,
         false,
         0,
         0,
         {{8 * kSecond, 14.2}, {8 * kSecond, std::nullopt}},
         " -filter_complex [0:a]volume=14.2dB[l0];[l0][1:a]concat=n=2:v=0:a=1[songs] -map [songs]" +
             mp3,
         false,
         "",
         "-map 0:0 -map 1:0"},
        {"nothing measured: the join as without the choice",
         true,
         0,
         false,
         0,
         0,
         {{8 * kSecond, std::nullopt}, {8 * kSecond, 0}},
         mp3,
         true,
         "",
         "-map 0:0 -map 1:0"},
        {"the choice off: gains are not used",
         false,
         0,
         false,
         0,
         0,
         {{8 * kSecond, 3}, {8 * kSecond, -3}},
         mp3,
         true,
         "",
         "-map 0:0 -map 1:0"},
        {"one long song cut to the video",
         true,
         0,
         false,
         0,
         0,
         {{30 * kSecond, -2.5}},
         " -filter_complex [0:a]volume=-2.5dB[songs] -map [songs] -t 20" + mp3,
         false,
         "",
         "-map 0:0 -map 1:0"},
        {"one short song: levelled by the final task, before the fade",
         true,
         0,
         false,
         0,
         3,
         {{8 * kSecond, 3.5}},
         std::nullopt,
         false,
         "-af volume=3.5dB,afade=t=out:st=5:d=3:curve=qua",
         "-map 0:0 -map 1:0"},
        {"one short song under the video's sound",
         true,
         0,
         false,
         50,
         0,
         {{8 * kSecond, 3.5}},
         std::nullopt,
         false,
         "-filter_complex [0:1]volume=0.5[videosound];[1:0]volume=3.5dB[songs];[songs][videosound]"
         "amix=inputs=2:duration=longest:normalize=0[sound]",
         "-map 0:0 -map [sound]"},
        {"crossfaded songs are levelled before they overlap",
         true,
         2,
         false,
         0,
         0,
         {{10 * kSecond, 14.2}, {10 * kSecond, -6}},
         " -filter_complex [0:a]volume=14.2dB[l0];[1:a]volume=-6dB[l1];"
         "[l0][l1]acrossfade=d=2:c1=tri:c2=tri[songs] -map [songs]" +
             mp3,
         false,
         "",
         "-map 0:0 -map 1:0"},
        {"a repeated song keeps its gain on every pass",
         true,
         0,
         true,
         0,
         0,
         {{6 * kSecond, 2}},
         " -filter_complex [0:a]volume=2dB[l0];[1:a]volume=2dB[l1];[2:a]volume=2dB[l2];"
         "[3:a]volume=2dB[l3];[l0][l1][l2][l3]concat=n=4:v=0:a=1[songs] -map [songs] -t 20" +
             mp3,
         false,
         "",
         "-map 0:0 -map 1:0"},
    };
    // A measured gain becomes volume=<gain>dB on that song's input, ahead of concat or acrossfade.
    // A song with no gain, or a gain of 0, goes in unchanged. Once any song is levelled, the join
    // uses a concat filter and the join flag is off; when none is, the plain flagged join stays,
    // just as when the choice is off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMergeRequest request;
        request.VideoFile = "/videos/clip.mp4";
        request.VideoDuration = 20 * kSecond;
        request.FirstVideoStreamIndex = 0;
        // The video has sound at stream 1, so the 50 % case mixes [0:1]. A single song shorter
        // than the video is levelled by the final task on [1:0], ahead of the fade or the mix.
        request.Video = {"mov,mp4,m4a,3gp,3g2,mj2", "h264", 1, true};
        request.OutputFolder = "/no/such/out";
        request.Choices = {FormatIndexOf("MKV"), 0, 0, false, 1};
        request.Choices.EvenLoudness = c.even;
        request.Choices.CrossfadeSeconds = c.crossfade;
        request.Choices.RepeatSongs = c.repeat;
        request.Choices.VideoSoundPercent = c.videoSound;
        request.Choices.FadeOutSeconds = c.fade;
        for (std::size_t i = 0; i < c.songs.size(); ++i) {
            TMergeAudioFile song{"/music/song" + std::to_string(i) + ".mp3", c.songs[i].duration};
            // Left empty when the case gives no gain, which the planner treats like a song that
            // keeps its level.
            song.LoudnessGainDb = c.songs[i].gain;
            request.AudioFiles.push_back(song);
        }
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->JoinOutput.has_value(), c.join.has_value());
        if (plan->JoinOutput) {
            EXPECT_EQ(plan->JoinOutput->Options, *c.join);
            // joinFlag is true only in the cases where no levelling filter is built.
            EXPECT_EQ(plan->JoinOutput->Join, c.joinFlag);
        }
        EXPECT_EQ(Collapse(plan->FinalOptions),
                  Collapse(std::string(kMkvVideo) + " " + c.sound + " " + c.map));
        EXPECT_TRUE(plan->Notes.empty()) << plan->Notes.front();
    }
}

// How long the join's sound is, which its progress is measured against: the
// songs as played, less their overlaps, cut to the video's 20 s.
TEST(MergePlan, AJoinKnowsHowLongItsSoundIs) {
    const struct {
        const char* name;
        int crossfade;
        bool repeat;
        std::vector<std::int64_t> songs;
        std::int64_t length;
    } cases[] = {
        {"two songs", 0, false, {8 * kSecond, 7 * kSecond}, 15 * kSecond},
        {"cut to the video", 0, false, {8 * kSecond, 30 * kSecond}, 20 * kSecond},
        {"less the crossfade", 2, false, {8 * kSecond, 7 * kSecond}, 13 * kSecond},
        {"repeated to the video's end", 0, true, {6 * kSecond}, 20 * kSecond},
        {"a song of unknown length", 0, false, {-1, 8 * kSecond}, -1},
    };
    // Length is the join's sound in microseconds: 8 + 7 = 15 s; 8 + 30 cut to 20; 8 + 7 - 2 = 13
    // with a crossfade; one 6 s song repeated to the 20 s end; and -1 when a song's length is
    // unknown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMergeRequest request = SongsUnderAVideo(c.songs, c.crossfade, c.repeat);
        const auto plan = PlanMerge(request, Encoders({"aac", "libmp3lame"}));
        ASSERT_TRUE(plan);
        // Each case here has a join task, from two songs or from one repeated song.
        ASSERT_TRUE(plan->JoinOutput);
        EXPECT_EQ(plan->JoinOutput->Length, c.length);
    }
}

// "Original": the video's own container when it carries the copied video
// with sound this build encodes, else Matroska; the songs joined as PCM.
TEST(MergePlan, OriginalCopiesTheVideoIntoItsOwnContainerOrMatroska) {
    // Fake muxers: mp4 takes no VP9 here, avi no H.264, webm only Opus.
    const MuxerTest carries = [](std::string_view muxer, std::string_view video,
                                 std::string_view audio) {
        // The arguments are the muxer, the copied video codec and the audio encoder; true means
        // the muxer can hold that combination.
        return !(muxer == "mp4" && video == "vp9") && !(muxer == "avi" && video == "h264") &&
               !(muxer == "webm" && audio != "libopus");
    };
    struct Case {
        const char* name;
        const char* container;
        const char* file;
        const char* codec;
        std::set<std::string> encoders;
        const char* options;  // before the map
        const char* suffix;
        bool note;
    };
    const Case cases[] = {
        {"mp4 stays mp4",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/clip.MP4",
         "h264",
         {"aac"},
         "-f mp4 -c:v copy -c:a aac -astrict experimental",
         ".mp4",
         false},
        {"mov by its extension",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/clip.mov",
         "h264",
         {"aac"},
         "-f mov -c:v copy -c:a aac -astrict experimental",
         ".mov",
         false},
        // Phones and cameras name their files in capitals: the extension
        // decides in any letter case.
        {"MOV in capitals",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/CLIP.MOV",
         "h264",
         {"aac"},
         "-f mov -c:v copy -c:a aac -astrict experimental",
         ".mov",
         false},
        {"Mov in mixed case",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/Clip.Mov",
         "h264",
         {"aac"},
         "-f mov -c:v copy -c:a aac -astrict experimental",
         ".mov",
         false},
        {"3GP in capitals",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/CLIP.3GP",
         "h264",
         {"aac"},
         "-f 3gp -c:v copy -c:a aac -astrict experimental",
         ".3gp",
         false},
        {"3G2 in capitals",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/CLIP.3G2",
         "h264",
         {"aac"},
         "-f 3g2 -c:v copy -c:a aac -astrict experimental",
         ".3g2",
         false},
        {"M4v in mixed case",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/Clip.M4v",
         "h264",
         {"aac"},
         "-f mp4 -c:v copy -c:a aac -astrict experimental",
         ".m4v",
         false},
        {"WEBM in capitals",
         "matroska,webm",
         "/v/CLIP.WEBM",
         "vp9",
         {"libopus", "aac"},
         "-f webm -c:v copy -c:a libopus",
         ".webm",
         false},
        {"libfaac where it exists",
         "mov,mp4,m4a,3gp,3g2,mj2",
         "/v/clip.mp4",
         "h264",
         {"aac", "libfaac"},
         "-f mp4 -c:v copy -c:a libfaac",
         ".mp4",
         false},
        {"the next encoder of the row",
         "avi",
         "/v/clip.avi",
         "mpeg4",
         {"mp2"},
         "-f avi -c:v copy -c:a mp2",
         ".avi",
         false},
        {"a codec the own container cannot carry",
         "avi",
         "/v/clip.avi",
         "h264",
         {"aac"},
         "-f matroska -c:v copy -c:a aac -astrict experimental",
         ".mkv",
         true},
        {"no encoder for the own container",
         "webm",
         "/v/clip.webm",
         "vp9",
         {"aac"},
         "-f matroska -c:v copy -c:a aac -astrict experimental",
         ".mkv",
         true},
        {"webm with Opus",
         "matroska,webm",
         "/v/clip.webm",
         "vp9",
         {"libopus", "aac"},
         "-f webm -c:v copy -c:a libopus",
         ".webm",
         false},
        {"a container the merge does not write",
         "h264",
         "/v/raw.264",
         "h264",
         {"aac"},
         "-f matroska -c:v copy -c:a aac -astrict experimental",
         ".mkv",
         true},
    };
    // The mov,mp4,... family is split by the file's extension in any letter case: .MP4 and .M4v
    // give -f mp4 (keeping .m4v as the suffix), .mov gives mov, and .3GP and .3G2 give 3gp and
    // 3g2. The audio encoder follows a preference for each container: libfaac over aac, mp2 for
    // avi when it is the only one, libopus for webm. When the container cannot carry the codec,
    // has no usable encoder, or is not one the merge writes, Matroska with aac is used and one
    // note explains why.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMergeRequest request;
        request.VideoFile = c.file;
        request.VideoDuration = 20 * kSecond;
        request.FirstVideoStreamIndex = 0;
        // No audio stream and no decodable sound, so no video-sound mixing enters the options.
        request.Video = {c.container, c.codec, -1, false};
        request.OutputFolder = "/no/such/out";
        // Size 5 and ticked quality 3 would add -s and -qscale to a preset. The expected texts
        // show Original adds neither, and no -threads despite the four processors.
        request.Choices = {FormatIndexOf("Original"), 5, 3, true, 4};  // size and quality unused
        // Two 12 s songs make 24 s, so a join runs and is cut at 20.
        request.AudioFiles = {{"/music/a.mp3", 12 * kSecond}, {"/music/b.mp3", 12 * kSecond}};
        const auto plan = PlanMerge(request, Encoders(c.encoders), nullptr, carries);
        ASSERT_TRUE(plan);
        EXPECT_EQ(Collapse(plan->FinalOptions),
                  Collapse(std::string(c.options) + " -map 0:0 -map 1:0"));
        EXPECT_EQ(plan->OutputSuffix, c.suffix);
        EXPECT_EQ(plan->Notes.size(), c.note ? 1u : 0u);
        ASSERT_TRUE(plan->JoinOutput);
        // For Original the join writes 16-bit PCM WAV rather than MP3, so the temporary file ends
        // in .wav.
        EXPECT_EQ(plan->JoinOutput->Options, " -t 20 -c:a pcm_s16le  -ac 2 -ar 44100  -vn -f wav");
        // The temporary file is named after the first song, a.mp3, under the given folder.
        EXPECT_EQ(plan->TempAudioFile, "/no/such/out/tempaudio-a.wav");
    }

    // No container at all takes the codec: a clear refusal.
    TMergeRequest request;
    request.VideoFile = "/v/clip.xyz";
    request.Video = {"odd", "odd_codec", -1, false};
    request.Choices.FormatIndex = FormatIndexOf("Original");
    request.AudioFiles = {{"/music/a.mp3", kSecond}};
    std::string error;
    // A muxer test that refuses every combination leaves even Matroska unusable, so PlanMerge
    // fails and its reason names the codec.
    const MuxerTest none = [](std::string_view, std::string_view, std::string_view) {
        return false;
    };
    EXPECT_FALSE(PlanMerge(request, Encoders({"aac"}), &error, none));
    EXPECT_NE(error.find("odd_codec video cannot be copied"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavrin
