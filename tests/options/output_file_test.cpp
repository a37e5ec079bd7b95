/*
 * Tests opening an output file from option text against the real FFmpeg libraries, through the
 * OutputTaskTest helpers. Open takes option text, a path and an optional callback that edits ctx_
 * first. It returns the new file's index in task_, or -1 with task_.LastError set. Files and
 * streams build up across calls (0, 1, 2…) until ResetTask. The tests check timing limits,
 * metadata and chapter mapping, automatic and explicit stream choice, attachments, flags, and the
 * merge formats. On each failure they also check that no file or stream is left behind.
 */
#include "media/options/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/format_listing.h"
#include "app/core/merge_plan.h"
#include "fixtures/media_fixtures.h"
#include "media/common/error_text.h"
#include "media/options/output_over_input.h"
#include "options/output_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::OutputTaskTest;

// An empty subclass, so TEST_F names the suite OutputFileTest while using OutputTaskTest's
// members.
class OutputFileTest : public OutputTaskTest {};

// The file: and unicode:utf8: prefixes are stripped to a plain path; network and pipe names come
// back unchanged.
TEST(OutputOverInput, EverySpellingOfALocalFileIsCompared) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"/music/song.mp3", "/music/song.mp3"},
        {"file:/music/song.mp3", "/music/song.mp3"},
        // A name the locale cannot spell goes through the unicode protocol.
        {"unicode:utf8:/music/p-\xc3\xa9.png", "/music/p-\xc3\xa9.png"},
        {"tcp://127.0.0.1:9/x", "tcp://127.0.0.1:9/x"},
        {"pipe:1", "pipe:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalPathOfMediaName(c.name), c.expected) << c.name;
    }
}

TEST_F(OutputFileTest, MuxerTimingAndTimeLimits) {
    ASSERT_EQ(Open("-muxpreload 0.5", dir_ / "a.mkv"), 0) << task_.LastError;
    // The 0.5 s preload is stored in microseconds: 0.5 × 1,000,000 gives "500000" in the muxer
    // options.
    EXPECT_EQ(DictValue(task_.output_files[0]->muxer_options.Get(), "preload"), "500000");
    // 0.7 s × 1,000,000 = 700000 µs, taken with no -muxdelay on the line.
    EXPECT_EQ(Out()->max_delay, 700000);  // the default -muxdelay 0.7
    EXPECT_EQ(task_.output_files[0]->first_stream, 0);
    EXPECT_TRUE(fs::exists(dir_ / "a.mkv"));

    struct Case {
        const char* options;
        const char* warning;  // empty: none expected
        std::int64_t recording_time;
    };
    // Times are in microseconds. "-ss 5 -to 20" gives 20 − 5 = 15 s = 15,000,000. When -to is
    // below -ss, the limit stays INT64_MAX and the expected duration is 0.
    const Case cases[] = {
        {"-t 10 -to 20", "-t and -to cannot be used together; using -t.", 10'000'000},
        {"-ss 30 -to 20", "-to value smaller than -ss; ignoring -to.", INT64_MAX},
        {"-ss 5 -to 20", "", 15'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Each case gets a fresh task and an empty log, so a warning from an earlier case cannot
        // satisfy this one.
        ResetTask();
        log_.Clear();
        ASSERT_EQ(Open(c.options, dir_ / "b.mkv"), 0) << task_.LastError;
        const OutputFile& of = *task_.output_files[0];
        EXPECT_EQ(of.recording_time, c.recording_time);
        EXPECT_EQ(Out()->duration, c.recording_time == INT64_MAX ? 0 : c.recording_time);
        if (*c.warning != '\0') {
            EXPECT_TRUE(log_.Has(llWarning, c.warning));
        } else {
            // When no warning is expected, any warning that mentions -to fails the case.
            EXPECT_FALSE(log_.Has(llWarning, "-to"));
        }
    }
    // -t raises the expected duration of the task.
    EXPECT_EQ(task_.TotalDuration, -1);
    ResetTask();
    ASSERT_EQ(Open("-t 10", dir_ / "c.mkv"), 0);
    EXPECT_EQ(task_.TotalDuration, 10'000'000);
}

TEST_F(OutputFileTest, GlobalMetadataOptions) {
    // "artist=" with an empty value removes the earlier artist=Y. -metadata:g acts like plain
    // -metadata.
    ASSERT_EQ(Open("-metadata title=X -metadata artist=Y -metadata artist= -metadata:g album=Z",
                   dir_ / "m.mkv"),
              0)
        << task_.LastError;
    EXPECT_EQ(DictValue(Out()->metadata, "title"), "X");
    EXPECT_EQ(DictValue(Out()->metadata, "artist"), "<none>");
    EXPECT_EQ(DictValue(Out()->metadata, "album"), "Z");
}

TEST_F(OutputFileTest, MetadataSpecifiers) {
    struct Case {
        const char* spec;
        int result;
        char type;
        const char* stream_spec;
        int index;
        const char* error;
    };
    // An empty spec and "g" both mean global. A ':' separates the type from the rest, so "s:a:1"
    // keeps "a:1" as the stream specifier. Chapter and program indexes are parsed as numbers, and
    // "0x10" is read as hex: 16. In "sa" a letter follows the type where ':' must, which is an
    // error.
    const Case cases[] = {
        {"", 0, 'g', "", 0, ""},
        {"g", 0, 'g', "", 0, ""},
        {"s", 0, 's', "", 0, ""},
        {"s:a:1", 0, 's', "a:1", 0, ""},
        {"c:3", 0, 'c', "", 3, ""},
        {"p:0x10", 0, 'p', "", 16, ""},
        {"sa", -1, 's', "", 0, "Invalid metadata specifier a."},
        {"x:1", -1, 'x', "", 0, "Invalid metadata type x."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Cleared so each case's error text comes only from its own parse.
        task_.LastError.clear();
        MetaSpecifier spec;
        EXPECT_EQ(ParseMetaType(task_, c.spec, spec), c.result);
        EXPECT_EQ(task_.LastError, c.error);
        if (c.result == 0) {
            EXPECT_EQ(spec.type, c.type);
            EXPECT_EQ(spec.stream_spec, c.stream_spec);
            EXPECT_EQ(spec.index, c.index);
        }
    }
}

TEST_F(OutputFileTest, AttachmentBecomesAStreamWithItsName) {
    const fs::path font = dir_ / "sub dir" / "font.ttf";
    fs::create_directories(font.parent_path());
    // The text "not really a font" is 17 bytes, which is the extradata_size checked below, so the
    // whole file is read in.
    std::ofstream(font) << "not really a font";
    // The callback sets ctx_.attachments directly before the file opens, instead of passing
    // -attach in the text.
    ASSERT_EQ(Open("", dir_ / "att.mkv", [&] { ctx_.attachments = {font.string()}; }), 0)
        << task_.LastError;
    ASSERT_EQ(Out()->nb_streams, 1u);
    const OutputStream& ost = *task_.output_streams[0];
    EXPECT_EQ(ost.stream->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
    EXPECT_EQ(ost.stream_copy, 0);
    EXPECT_EQ(ost.finished, 1);
    // attachment_filename keeps the full path through "sub dir", while the stream's filename
    // metadata keeps only "font.ttf".
    EXPECT_EQ(ost.attachment_filename, font.string());
    EXPECT_EQ(ost.codec_ctx->extradata_size, 17);
    EXPECT_EQ(DictValue(ost.stream->metadata, "filename"), "font.ttf");
}

TEST_F(OutputFileTest, FailuresLeaveNothingBehind) {
    const fs::path empty = dir_ / "empty.bin";
    // Creates a zero-byte file; attaching it fails with "Could not get size".
    std::ofstream(empty).flush();
    const fs::path out = dir_ / "out" / "o.mkv";
    // Only out/ is created, so a path under dir_/missing fails with ENOENT.
    fs::create_directories(out.parent_path());

    struct Case {
        std::string options;
        fs::path file;
        std::string message;
        std::function<void()> prepare;
    };
    // No inputs are added in this test, so every input file index in -map_metadata or
    // -map_chapters is invalid, and so is chapter 0. The early cases fail with EINVAL (unknown
    // muxer, feed format or extension) or ENOENT. The later cases fail after the file exists,
    // which checks that it is removed.
    const Case cases[] = {
        {"-f nosuchmuxer", out, ErrorText(out.string(), AVERROR(EINVAL)), nullptr},
        // There is no feed format in this library generation.
        {"-f ffm", dir_ / "out" / "feed.ffm",
         ErrorText((dir_ / "out" / "feed.ffm").string(), AVERROR(EINVAL)), nullptr},
        {"", dir_ / "out" / "o.nosuchextension",
         ErrorText((dir_ / "out" / "o.nosuchextension").string(), AVERROR(EINVAL)), nullptr},
        {"", dir_ / "missing" / "o.mkv",
         ErrorText((dir_ / "missing" / "o.mkv").string(), AVERROR(ENOENT)), nullptr},
        // These fail after the file was created: it must not stay.
        {"-metadata title", out, "No \"=\" character in metadata string title.", nullptr},
        {"-metadata:x k=v", out, "Invalid metadata type x.", nullptr},
        {"-metadata:sv k=v", out, "Invalid metadata specifier v.", nullptr},
        {"-metadata:c:0 k=v", out, "Invalid chapter index 0 in metadata specifier.", nullptr},
        {"-metadata:p:0 k=v", out, "Invalid metadata specifier p:0.", nullptr},
        {"-map_metadata 3", out, "Invalid input file index 3 while processing metadata maps",
         nullptr},
        {"-map_metadata:c:0 0", out, "Invalid input file index 0 while processing metadata maps",
         nullptr},
        {"-map_chapters 2", out, "Invalid input file index 2 in chapter mapping.", nullptr},
        {"-attach " + empty.string(), out,
         "Could not get size of the attachment " + empty.string() + ".", nullptr},
        {"", out, "Could not open attachment file " + (dir_ / "none").string() + ".",
         [&] { ctx_.attachments = {(dir_ / "none").string()}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " -> " + c.file.string());
        ResetTask();
        EXPECT_EQ(Open(c.options, c.file, c.prepare), -1);
        EXPECT_EQ(task_.LastError, c.message);
        EXPECT_TRUE(task_.output_files.empty());
        EXPECT_TRUE(task_.output_streams.empty());
        // The gtest message is built only when the check fails; it names the first entry left in
        // the folder.
        EXPECT_TRUE(fs::is_empty(out.parent_path()))
            << fs::begin(fs::directory_iterator(out.parent_path()))->path();
    }
}

TEST_F(OutputFileTest, ReadOnlyFolderIsRefused) {
    // Root may write into a folder without write permission; sysfs refuses
    // new files to everybody.
    fs::path folder = dir_ / "locked";
    if (::geteuid() == 0) {
        folder = "/sys";
    } else {
        fs::create_directories(folder);
        // Leaves the owner only read and search rights, so no file can be created inside.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const fs::path out = folder / "o.mkv";
    EXPECT_EQ(Open("", out), -1);
    EXPECT_EQ(task_.LastError, ErrorText(out.string(), AVERROR(EACCES)));
    EXPECT_FALSE(fs::exists(out));
    // Gives the owner full rights again, so the locked folder can be written and removed after the
    // test.
    if (fs::exists(dir_ / "locked")) {
        fs::permissions(dir_ / "locked", fs::perms::owner_all, fs::perm_options::replace);
    }
}

TEST_F(OutputFileTest, ExistingFileIsOverwritten) {
    const fs::path out = dir_ / "old.mkv";
    std::ofstream(out) << "old content";
    ASSERT_EQ(Open("", out), 0) << task_.LastError;
    EXPECT_EQ(fs::file_size(out), 0u);  // truncated on opening, written by the engine
}

TEST_F(OutputFileTest, AutomaticChoiceAcrossInputs) {
    // AddInput returns the input file index. The trailing comments name what each file holds.
    ASSERT_EQ(AddInput(media().video), 0) << task_.LastError;   // 160x120 + mono
    ASSERT_EQ(AddInput(media().big), 1) << task_.LastError;     // 320x240
    ASSERT_EQ(AddInput(media().stereo), 2) << task_.LastError;  // stereo
    ASSERT_EQ(Open("-c:v mpeg4 -c:a mp2", dir_ / "auto.mkv"), 0) << task_.LastError;
    ASSERT_EQ(Out()->nb_streams, 2u);
    // With no -map, one video and one audio stream are chosen. Input 1's 320x240 beats 160x120,
    // and input 2's stereo beats mono.
    EXPECT_EQ(SourceOf(0), "1:0");  // the largest picture
    EXPECT_EQ(SourceOf(1), "2:0");  // the most channels
    // Input streams: 0:0 and 0:1, then 1:0, then 2:0.
    EXPECT_EQ(OutStream(0).sync_stream, task_.input_streams[2].get());
    EXPECT_EQ(task_.input_streams[2]->discard, 0);
    EXPECT_EQ(task_.input_streams[0]->discard, 1);  // not used

    struct Case {
        const char* options;
        std::vector<std::string> sources;
    };
    const Case cases[] = {
        {"-vn", {"2:0"}},
        {"-an", {"1:0"}},
        {"-vn -an", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // No ResetTask between these opens: file 0 stays, so each new file gets index ≥ 1 and its
        // streams are appended after `first`.
        const std::size_t first = task_.output_streams.size();
        // The options go into the name, e.g. "o-vn -an.mkv", so each case writes its own file.
        const int index = Open(c.options, dir_ / (std::string("o") + c.options + ".mkv"));
        ASSERT_GE(index, 1) << task_.LastError;
        std::vector<std::string> sources;
        for (std::size_t i = first; i < task_.output_streams.size(); ++i) {
            EXPECT_EQ(OutStream(i).file_index, index);
            sources.push_back(SourceOf(i));
        }
        EXPECT_EQ(sources, c.sources);
    }

    // An audio-only format takes no video.
    ResetTask();
    ASSERT_EQ(AddInput(media().video), 0);
    ASSERT_EQ(Open("", dir_ / "audio.mp3"), 0) << task_.LastError;
    ASSERT_EQ(Out()->nb_streams, 1u);
    EXPECT_EQ(SourceOf(0), "0:1");
}

// Without -map, streams of equal standing (pictures of one size, tracks of
// as many channels) go to the first of them, in one file or across files.
TEST_F(OutputFileTest, AutomaticChoiceTakesTheFirstOfEqualStreams) {
    const fs::path twins = dir_ / "twins.mkv";
    // Makes one file with streams 0:0 and 0:1 (the same video twice) and 0:2 and 0:3 (the stereo
    // track twice). The first case expects the first of each pair.
    ASSERT_TRUE(testing::RunFfmpeg("-i " + testing::ShellQuote(media().video.string()) + " -i " +
                                   testing::ShellQuote(media().stereo.string()) +
                                   " -map 0:v -map 0:v -map 1:a -map 1:a -c copy " +
                                   testing::ShellQuote(twins.string())));
    struct Case {
        const char* name;
        std::vector<fs::path> inputs;
        const char* video;
        const char* audio;
    };
    // In the third case, big gives the video and only the two stereo files have audio, so the
    // first of them, 1:0, is chosen.
    const Case cases[] = {
        {"two of each in one file", {twins}, "0:0", "0:2"},
        {"two files alike", {media().video, media().video}, "0:0", "0:1"},
        {"two stereo songs", {media().big, media().stereo, media().stereo}, "0:0", "1:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTask();
        for (const fs::path& input : c.inputs) {
            ASSERT_GE(AddInput(input), 0) << task_.LastError;
        }
        ASSERT_EQ(Open("-c:v mpeg4 -c:a mp2", dir_ / (std::string(c.name) + ".mkv")), 0)
            << task_.LastError;
        ASSERT_EQ(Out()->nb_streams, 2u);
        EXPECT_EQ(SourceOf(0), c.video);
        EXPECT_EQ(SourceOf(1), c.audio);
    }
}

TEST_F(OutputFileTest, ExplicitMapsInTheirOrder) {
    ASSERT_EQ(AddInput(media().video), 0);
    ASSERT_EQ(AddInput(media().stereo), 1);
    // Four maps give the three streams checked below, in map order.
    const auto maps = [&] {
        ctx_.stream_maps = {StreamMap{0, 1, 0, 1, 0, ""}, StreamMap{1, 0, 1, 0, 1, ""},
                            StreamMap{0, 0, 0, 0, 0, ""}, StreamMap{0, 0, 1, 0, 1, ""}};
    };
    ASSERT_EQ(Open("-c:v mpeg4 -c:a mp2", dir_ / "maps.mkv", maps), 0) << task_.LastError;
    ASSERT_EQ(Out()->nb_streams, 3u);
    EXPECT_EQ(SourceOf(0), "1:0");
    EXPECT_EQ(SourceOf(1), "0:0");  // the disabled map is skipped
    EXPECT_EQ(SourceOf(2), "0:1");

    // A map of a disabled type creates nothing; a label no graph has fails.
    ASSERT_EQ(Open("-an", dir_ / "video.mkv", maps), 1) << task_.LastError;
    EXPECT_EQ(Out(1)->nb_streams, 1u);
    // No filter graph is defined, so no graph has the label "out"; Open fails and removes the
    // file.
    const auto label = [&] { ctx_.stream_maps = {StreamMap{0, 0, 0, 0, 0, "out"}}; };
    EXPECT_EQ(Open("", dir_ / "label.mkv", label), -1);
    EXPECT_EQ(task_.LastError,
              "Output with label \"out\" does not exist in any defined filter graph, or was "
              "already used elsewhere.");
    EXPECT_FALSE(fs::exists(dir_ / "label.mkv"));
}

TEST_F(OutputFileTest, MetadataCopiedSetAndSwitchedOff) {
    // The titled input supplies a global title "Clip" and an audio language "fra"; creation_time
    // is not copied.
    ASSERT_EQ(AddInput(media().titled), 0) << task_.LastError;
    ASSERT_EQ(Open("-c:v mpeg4 -c:a mp2", dir_ / "copied.mkv"), 0) << task_.LastError;
    EXPECT_EQ(DictValue(Out()->metadata, "title"), "Clip");
    EXPECT_EQ(DictValue(Out()->metadata, "creation_time"), "<none>");
    EXPECT_EQ(DictValue(Out()->streams[1]->metadata, "language"), "fra");

    // -map_metadata -1 turns off both global and per-stream copying.
    ASSERT_EQ(Open("-map_metadata -1 -c:v mpeg4 -c:a mp2", dir_ / "none.mkv"), 1);
    EXPECT_EQ(DictValue(Out(1)->metadata, "title"), "<none>");
    EXPECT_EQ(DictValue(Out(1)->streams[1]->metadata, "language"), "<none>");

    // The language is set on audio streams only, and the empty title removes the one that was
    // copied.
    ASSERT_EQ(Open("-metadata:s:a language=eng -metadata title=", dir_ / "set.mkv"), 2);
    EXPECT_EQ(DictValue(Out(2)->streams[1]->metadata, "language"), "eng");
    EXPECT_EQ(DictValue(Out(2)->streams[0]->metadata, "language"), "<none>");
    EXPECT_EQ(DictValue(Out(2)->metadata, "title"), "<none>");  // copied, then removed

    // A stream's metadata mapped onto the global metadata.
    ASSERT_EQ(Open("-map_metadata:g 0:s:a", dir_ / "mapped.mkv"), 3) << task_.LastError;
    EXPECT_EQ(DictValue(Out(3)->metadata, "language"), "fra");
    EXPECT_EQ(DictValue(Out(3)->metadata, "title"), "<none>");  // manual global metadata

    // No stream of input 0 matches the specifier s. The double space is part of the message text
    // and must match.
    EXPECT_EQ(Open("-map_metadata 0:s:s", dir_ / "bad.mkv"), -1);
    EXPECT_EQ(task_.LastError, "Stream specifier s does not match  any streams.");
    EXPECT_EQ(Open("-map_metadata 0:c:4", dir_ / "bad.mkv"), -1);
    EXPECT_EQ(task_.LastError, "Invalid chapter index 4 while processing metadata maps.");
    // Both failed opens used bad.mkv, and neither leaves it behind.
    EXPECT_FALSE(fs::exists(dir_ / "bad.mkv"));
}

TEST_F(OutputFileTest, ChaptersInsideTheOutputWindow) {
    ASSERT_EQ(AddInput(media().chapters), 0) << task_.LastError;
    ASSERT_EQ(task_.input_files[0]->ctx->nb_chapters, 2u);
    struct Case {
        const char* options;
        std::vector<std::string> chapters;  // "start-end title" in milliseconds
    };
    // The chapters run 0–500 and 500–1000 ms. With -t 0.2 the first is cut to 200 ms and the
    // second is dropped. With -ss 0.6 the first is dropped and the second, shifted by 600 ms, runs
    // 0–400. -map_metadata:c -1 keeps the chapters but drops their titles.
    const Case cases[] = {
        {"", {"0-500 One", "500-1000 Two"}},
        {"-t 0.2", {"0-200 One"}},
        {"-ss 0.6", {"0-400 Two"}},
        {"-map_chapters -1", {}},
        {"-map_metadata:c -1", {"0-500 <none>", "500-1000 <none>"}},
    };
    // Every Open adds a file to the same task, so the expected index equals the case number.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(Open(c.options, dir_ / ("c" + std::to_string(index) + ".mkv")), index)
            << task_.LastError;
        std::vector<std::string> chapters;
        const AVFormatContext* oc = Out(static_cast<std::size_t>(index));
        for (unsigned i = 0; i < oc->nb_chapters; ++i) {
            const AVChapter* ch = oc->chapters[i];
            const auto ms = [&](std::int64_t t) {
                // Converts chapter times from the chapter's time base to milliseconds.
                return std::to_string(ff.av_rescale_q(t, ch->time_base, AVRational{1, 1000}));
            };
            chapters.push_back(ms(ch->start) + "-" + ms(ch->end) + " " +
                               DictValue(ch->metadata, "title"));
        }
        EXPECT_EQ(chapters, c.chapters);
        ++index;
    }
}

TEST_F(OutputFileTest, FlagsReachCopiedStreams) {
    ASSERT_EQ(AddInput(media().video), 0) << task_.LastError;
    ASSERT_EQ(Open("-c copy -flags:v +bitexact", dir_ / "copy.mkv"), 0) << task_.LastError;
    // -flags:v reaches only the video stream 0; the audio stream 1 stays without bitexact.
    EXPECT_NE(OutStream(0).codec_ctx->flags & AV_CODEC_FLAG_BITEXACT, 0);
    EXPECT_EQ(OutStream(1).codec_ctx->flags & AV_CODEC_FLAG_BITEXACT, 0);
    ASSERT_EQ(Open("-c copy -flags +bitexact", dir_ / "all.mkv"), 1) << task_.LastError;
    // The second file adds streams 2 and 3, and plain -flags reaches the audio stream 3 as well.
    EXPECT_NE(OutStream(3).codec_ctx->flags & AV_CODEC_FLAG_BITEXACT, 0);
    EXPECT_EQ(Open("-c copy -flags nosuchflag", dir_ / "bad.mkv"), -1);
    EXPECT_EQ(task_.LastError, "failed to set flags");
    EXPECT_FALSE(fs::exists(dir_ / "bad.mkv"));
}

// The merge application's final task for each of its formats: the video
// input and the audio input mapped into the plan's output options.
TEST_F(OutputFileTest, EveryMergeFormatGetsItsStreamsAndEncoders) {
    // Passed to BuildFinalOutputOptions as its test of which encoders the loaded libraries
    // provide.
    const EncoderTest has_encoder = [](std::string_view name) {
        return ff.avcodec_find_encoder_by_name(std::string(name).c_str()) != nullptr;
    };
    // Indexes 0 to 15 are walked, and each must yield both options and a suffix.
    for (int format = 0; format < 16; ++format) {
        TOutputChoices choices;
        choices.FormatIndex = format;
        choices.FrameSizeIndex = 0;
        choices.QualityIndex = 3;
        choices.ProcessorCount = 2;
        const std::optional<std::string> options = BuildFinalOutputOptions(choices, 0, has_encoder);
        const std::optional<std::string> suffix = FinalOutputSuffix(format);
        ASSERT_TRUE(options && suffix);
        SCOPED_TRACE(*suffix + ":" + *options);

        ResetTask();
        ASSERT_EQ(AddInput(media().video), 0) << task_.LastError;
        ASSERT_EQ(AddInput(media().mono), 1) << task_.LastError;
        const fs::path out = dir_ / ("merger" + *suffix);
        ASSERT_EQ(Open(*options, out), 0) << task_.LastError;
        EXPECT_TRUE(fs::exists(out));
        ASSERT_EQ(Out()->nb_streams, 2u);
        EXPECT_EQ(SourceOf(0), "0:0");
        EXPECT_EQ(SourceOf(1), "1:0");

        const OutputStream& video = OutStream(0);
        const OutputStream& audio = OutStream(1);
        EXPECT_EQ(video.stream->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(audio.stream->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(video.encoder, nullptr);
        ASSERT_NE(audio.encoder, nullptr);
        // When the options name no codec, the encoder must be the format's default codec.
        const std::string video_codec = LastOptionValue(*options, "-c:v");
        const std::string audio_codec = LastOptionValue(*options, "-c:a");
        if (!video_codec.empty()) {
            EXPECT_EQ(video.encoder->name, video_codec);
        } else {
            EXPECT_EQ(video.encoder->id, Out()->oformat->video_codec);
        }
        if (!audio_codec.empty()) {
            EXPECT_EQ(audio.encoder->name, audio_codec);
        } else {
            EXPECT_EQ(audio.encoder->id, Out()->oformat->audio_codec);
        }
        // Quality 3 of the list on the encoder's own scale (a quantiser or a
        // rate factor), and the sizes, rates and channels asked for.
        const std::string rate_factor = LastOptionValue(*options, "-crf");
        // With no -crf, the quality is applied as a fixed quantiser, shown by the QSCALE flag.
        if (rate_factor.empty()) {
            EXPECT_NE(video.codec_ctx->flags & AV_CODEC_FLAG_QSCALE, 0);
        } else {
            // Handed to the encoder when it opens, with the stream's picture.
            const AVDictionaryEntry* taken =
                ff.av_dict_get(video.encoder_options.Get(), "crf", nullptr, 0);
            ASSERT_NE(taken, nullptr);
            EXPECT_STREQ(taken->value, rate_factor.c_str());
            EXPECT_EQ(video.codec_ctx->flags & AV_CODEC_FLAG_QSCALE, 0);
        }
        const std::string size = LastOptionValue(*options, "-s");
        if (!size.empty()) {
            EXPECT_EQ(std::to_string(video.codec_ctx->width) + "x" +
                          std::to_string(video.codec_ctx->height),
                      size);
        }
        const std::string rate = LastOptionValue(*options, "-ar");
        // With no -ar or -ac in the options, the rate and channel count are expected to stay 0 at
        // this stage.
        EXPECT_EQ(audio.codec_ctx->sample_rate, rate.empty() ? 0 : std::stoi(rate));
        const std::string channels = LastOptionValue(*options, "-ac");
        EXPECT_EQ(audio.codec_ctx->ch_layout.nb_channels,
                  channels.empty() ? 0 : std::stoi(channels));
    }
}

}  // namespace
}  // namespace tavrin
