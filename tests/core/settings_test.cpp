/*
 * Tests how stored settings become window state: the output folder is checked and made under a
 * fresh home, stored format, frame-size and quality indexes are kept, reset or dropped against
 * their lists, merge options are kept within their ranges, and names are proposed for merged
 * output. Each test opens TSettings on an ini file in a temporary folder, so every setter's effect
 * can be read back by a second TSettings on the same file. RestoreChoices and ChangeFormat read
 * the settings and return a TChoiceState. ProposedOutput chains folder preparation, pattern and
 * free-name search in the order a merge uses them.
 */
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/choice_lists.h"
#include "app/core/global_object.h"
#include "app/core/output_file_name.h"
#include "core_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// An empty home and configuration folder for one test.
struct FreshUser {
    TempDir home;
    TempDir config;
    // Declared after the two folders, so the variables point at folders that already exist and,
    // since members are destroyed in reverse order, are restored before those folders are removed.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.path().string()};
};

TEST(StartUp, FirstStartStoresAndCreatesTheFolderUnderHome) {
    FreshUser user;
    // Made after FreshUser has set the environment; the ini file must not exist yet, so the
    // restore below is a first start.
    const TGlobalObject global = CreateGlobalObject();
    ASSERT_FALSE(fs::exists(global.IniFileName()));
    TSettings settings(global.IniFileName());

    const std::string expected = user.home.path().string() + "/tavrinfree";
    EXPECT_EQ(RestoreOutputFolder(settings), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // The "tavrin" folder is the default used when a stored folder cannot be made (see the last
    // test); a first start makes only "tavrinfree".
    EXPECT_FALSE(fs::exists(user.home / "tavrin")) << "the default folder is not made";
    std::ifstream ini(global.IniFileName());
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    // Restoring also writes the folder to the ini, and it is the only key written.
    EXPECT_EQ(text, "[settings]\nOutPutDir=" + expected + "\n");
}

TEST(StartUp, StoredFolderIsKeptOnlyWhenItCanBeWritten) {
    FreshUser user;
    testing::UnwritableFolder locked;
    TempDir writable;
    struct Case {
        const char* name;
        std::string stored;
        bool kept;
    };
    // For example, "missing" names a folder that does not exist, so the restore gives the fallback
    // and does not create the stored path.
    const Case cases[] = {
        {"writable", writable.path().string(), true},
        {"existing but not writable", locked.path(), false},
        {"missing", (writable / "gone").string(), false},
    };
    const std::string fallback = user.home.path().string() + "/tavrinfree";
    for (const auto& c : cases) {
        // A new TSettings on the same ini each time; SetOutputDir replaces what the previous case
        // left.
        TSettings settings((user.config / "tavrin.ini").string());
        ASSERT_TRUE(settings.SetOutputDir(c.stored));
        const std::string expected = c.kept ? c.stored : fallback;
        EXPECT_EQ(RestoreOutputFolder(settings), expected) << c.name;
        // A rejected folder is replaced in the settings too, not only in the returned path.
        EXPECT_EQ(settings.OutputDir(), expected) << c.name;
        EXPECT_TRUE(fs::is_directory(expected)) << c.name;
    }
}

TEST(Choices, ListsHaveTheirEntriesInOrder) {
    // Indexes 0 to 15 are the classic formats, 16 is "Original" and 17 to 20 are the four formats
    // of today, so the last one is index 20.
    ASSERT_EQ(FormatNames().size(), 21u);
    EXPECT_EQ(FormatNames().front(), "3GP");
    EXPECT_EQ(FormatNames()[6], "MP4");
    EXPECT_EQ(FormatNames()[15], "M2V");
    EXPECT_EQ(FormatNames()[16], "Original");
    EXPECT_EQ(FormatNames()[17], "MP4 (H.264)");
    EXPECT_EQ(FormatNames().back(), "MKV (AV1)");
    // The formats of today offer 16:9 sizes (all even) and a vertical one.
    for (const std::string_view format :
         {"MP4 (H.264)", "MP4 (H.265)", "WebM (VP9)", "MKV (AV1)"}) {
        const auto sizes = FrameSizeNames(format);
        ASSERT_EQ(sizes.size(), 8u) << format;
        EXPECT_EQ(sizes.front(), "Auto - Original") << format;
        EXPECT_EQ(sizes[4], "1920x1080 - hd1080") << format;
        EXPECT_EQ(sizes[6], "3840x2160 - uhd2160") << format;
        EXPECT_EQ(sizes.back(), "1080x1920 - vertical") << format;
    }
    // MKV's sizes take indexes 0 to 28.
    EXPECT_EQ(FrameSizeNames("MKV").size(), 29u);
    EXPECT_EQ(FrameSizeNames("MKV").front(), "Auto - Original");
    EXPECT_EQ(FrameSizeNames("MKV")[15], "852x480 - wvga");
    EXPECT_EQ(FrameSizeNames("MKV").back(), "1920x1080 - hd1080");
    ASSERT_EQ(FrameSizeNames("3GP").size(), 4u);
    EXPECT_EQ(FrameSizeNames("3GP").front(), "128x96 - sqcif");
    // The lower-case name gives the same four sizes.
    EXPECT_EQ(FrameSizeNames("3gp").size(), 4u);
    // Indexes 0 to 10; 6 is the recommended one.
    ASSERT_EQ(QualityNames().size(), 11u);
    EXPECT_EQ(QualityNames()[6], "6(Recommend)");
}

TEST(Choices, RestoredSelectionsFollowTheStoredIndexes) {
    struct Case {
        const char* name;
        int format, frameSize, quality;
        bool useQuality;
        int expectedFormat, expectedFrameSize, expectedQuality;
        std::size_t sizeCount;
    };
    // Only 3GP falls back to its first size: format 0 with size 10 or -2 shows size 0 of its four.
    // Format 17 with size 28 shows nothing, because its list has eight sizes. Format 21 is past
    // the last index 20, so nothing is selected, yet the 29-entry list is still given. Quality 11
    // is past index 10.
    const Case cases[] = {
        {"ordinary", 4, 10, 6, true, 4, 10, 6, 29},
        {"3GP keeps a size it has", 0, 3, 0, false, 0, 3, 0, 4},
        {"3GP falls back to its first size", 0, 10, 0, true, 0, 0, 0, 4},
        {"3GP and a negative size", 0, -2, 0, true, 0, 0, 0, 4},
        {"the last size and quality", 15, 28, 10, true, 15, 28, 10, 29},
        {"the last format of today", 20, 7, 6, true, 20, 7, 6, 8},
        {"a classic size the list of today lacks", 17, 28, 6, true, 17, -1, 6, 8},
        {"indexes outside the lists select nothing", 21, 29, 11, true, -1, -1, -1, 29},
        {"negative indexes select nothing", -1, -1, -1, false, -1, -1, -1, 29},
    };
    for (const auto& c : cases) {
        // A folder per case, so no stored value carries into the next case.
        TempDir dir;
        TSettings settings((dir / "tavrin.ini").string());
        settings.SetOutputFormatIndex(c.format);
        settings.SetFrameSizeIndex(c.frameSize);
        settings.SetVideoQualityIndex(c.quality);
        settings.SetUseVideoQuality(c.useQuality);
        const TChoiceState state = RestoreChoices(settings);
        EXPECT_EQ(state.FormatIndex, c.expectedFormat) << c.name;
        EXPECT_EQ(state.FrameSizes.size(), c.sizeCount) << c.name;
        EXPECT_EQ(state.FrameSizeIndex, c.expectedFrameSize) << c.name;
        EXPECT_EQ(state.QualityIndex, c.expectedQuality) << c.name;
        EXPECT_EQ(state.UseVideoQuality, c.useQuality) << c.name;
        EXPECT_EQ(state.QualityListEnabled, c.useQuality) << c.name;
    }
}

TEST(Choices, AFirstStartShowsMp4H264AtTheVideosOwnSize) {
    TempDir dir;
    TSettings settings((dir / "tavrin.ini").string());
    const TChoiceState first = RestoreChoices(settings);
    // With nothing stored the format is index 17, the size 0 and the quality 6.
    EXPECT_EQ(FormatNameAt(first.FormatIndex), "MP4 (H.264)");
    ASSERT_EQ(first.FrameSizeIndex, 0);
    EXPECT_EQ(first.FrameSizes[0], "Auto - Original");
    EXPECT_EQ(QualityNames()[static_cast<std::size_t>(first.QualityIndex)], "6(Recommend)");
    // A stored quality, even 0, is shown as stored.
    ASSERT_TRUE(settings.SetVideoQualityIndex(0));
    EXPECT_EQ(RestoreChoices(settings).QualityIndex, 0);
    // A stored format, even 0, is shown as stored.
    ASSERT_TRUE(settings.SetOutputFormatIndex(0));
    EXPECT_EQ(RestoreChoices(settings).FormatIndex, 0);
}

TEST(Choices, ASizeChosenForAnotherFormatSurvivesAVisitTo3gp) {
    TempDir dir;
    TSettings settings((dir / "tavrin.ini").string());
    settings.SetOutputFormatIndex(4);  // MKV
    settings.SetFrameSizeIndex(10);

    // ChangeFormat stores the new format index but leaves the stored size alone; 3GP has four
    // sizes, so the stored 10 is shown as 0 while 10 stays stored.
    TChoiceState state = ChangeFormat(settings, 0);  // 3GP
    EXPECT_EQ(state.FrameSizes.size(), 4u);
    EXPECT_EQ(state.FrameSizeIndex, 0);
    EXPECT_EQ(settings.OutputFormatIndex(), 0);
    EXPECT_EQ(settings.FrameSizeIndex(), 10);

    // Back on MKV's 29 sizes the stored 10 is shown again.
    state = ChangeFormat(settings, 4);
    EXPECT_EQ(state.FrameSizes.size(), 29u);
    EXPECT_EQ(state.FrameSizeIndex, 10);
    EXPECT_EQ(settings.OutputFormatIndex(), 4);

    settings.SetFrameSizeIndex(2);  // a size within the 3GP list is shown there
    EXPECT_EQ(ChangeFormat(settings, 0).FrameSizeIndex, 2);
}

// The output name a merge proposes in the stored folder, prepared first.
std::string ProposedOutput(TSettings& settings, std::string_view video, std::string_view audio,
                           std::string_view suffix, const WarningSink& warn) {
    // PrepareOutputFolder runs first, so the pattern is built on the folder it returns after
    // checking it, and any warning goes to warn. The result of FreeFileName is dereferenced as
    // present; with Propose the file itself is not made, as the output-name test checks.
    return *FreeFileName(
        MergeOutputPattern(PrepareOutputFolder(settings, warn), video, audio, suffix),
        TNameUse::Propose);
}

// Both relative paths are joined to the test folder with "/". Each name in existing is written as
// a file inside "out".
struct OutputNameCase {
    const char* name;
    std::string storedFolder;  // relative to the test folder
    std::vector<std::string> existing;
    std::string video;
    std::string audio;
    std::string suffix;
    std::string expected;  // relative to the test folder
};

TEST(Choices, MergeChoicesAreOffInAnOlderFileAndReadBackAsStored) {
    TempDir dir;
    const auto ini = dir / "tavrin.ini";
    // A file from before the merge choices, and stored values outside their ranges.
    std::ofstream(ini) << "[settings]\noutputformatindex=6\nusevideoquality=1\n";
    TSettings settings(ini.string());
    EXPECT_EQ(settings.FadeOutSeconds(), 0);
    EXPECT_EQ(settings.FadeInSeconds(), 0);
    EXPECT_FALSE(settings.RepeatSongs());
    EXPECT_EQ(settings.VideoSoundPercent(), 0);
    EXPECT_EQ(settings.OutputFormatIndex(), 6);

    ASSERT_TRUE(settings.SetFadeOutSeconds(3));
    ASSERT_TRUE(settings.SetFadeInSeconds(10));
    ASSERT_TRUE(settings.SetRepeatSongs(true));
    ASSERT_TRUE(settings.SetVideoSoundPercent(50));
    ASSERT_TRUE(settings.SetOutputFormatIndex(16));
    // A second TSettings on the file shows that each setter writes through at once.
    const TSettings restarted(ini.string());
    EXPECT_EQ(restarted.FadeOutSeconds(), 3);
    EXPECT_EQ(restarted.FadeInSeconds(), 10);
    EXPECT_TRUE(restarted.RepeatSongs());
    EXPECT_EQ(restarted.VideoSoundPercent(), 50);
    // Index 16 is "Original".
    EXPECT_EQ(FormatNameAt(restarted.OutputFormatIndex()), "Original");
    // "Original" greys out the frame-size and quality controls.
    const TChoiceState state = RestoreChoices(restarted);
    EXPECT_FALSE(state.FrameSizeListEnabled);
    EXPECT_FALSE(state.QualityListEnabled);

    // Just outside the range, -1 and 11 read back as 0, not as the earlier 3 or 10.
    for (const int outside : {-1, 11}) {
        settings.SetFadeOutSeconds(outside);
        EXPECT_EQ(settings.FadeOutSeconds(), 0) << outside;
        settings.SetFadeInSeconds(outside);
        EXPECT_EQ(settings.FadeInSeconds(), 0) << outside;
    }
    // Likewise -5 and 101 read back as 0 rather than the 50 stored above.
    for (const int outside : {-5, 101}) {
        settings.SetVideoSoundPercent(outside);
        EXPECT_EQ(settings.VideoSoundPercent(), 0) << outside;
    }
}

// "Even loudness" is on until the user switches it off; that is kept.
TEST(Choices, EvenLoudnessIsOnUnlessStoredOff) {
    TempDir dir;
    const auto ini = dir / "tavrin.ini";
    std::ofstream(ini) << "[settings]\noutputformatindex=6\n";
    TSettings settings(ini.string());
    EXPECT_TRUE(settings.EvenLoudness());
    ASSERT_TRUE(settings.SetEvenLoudness(false));
    // A fresh TSettings reads the file, so false is stored, not only held in memory.
    EXPECT_FALSE(TSettings(ini.string()).EvenLoudness());
    ASSERT_TRUE(settings.SetEvenLoudness(true));
    EXPECT_TRUE(TSettings(ini.string()).EvenLoudness());
    // A value that is not a number reads as never stored.
    std::ofstream(ini) << "[settings]\nevenloudness=maybe\n";
    EXPECT_TRUE(TSettings(ini.string()).EvenLoudness());
}

TEST(OutputFileName, NamesAreFreeAndHaveOneSeparator) {
    // Names follow merger-<video>-<audio>_(new)<suffix>, with _(new_N) taking the lowest free N:
    // with (new) and (new_2) present, (new_1) is chosen. "_psp.mp4" is another suffix, so plain
    // (new) is free beside (new).mp4. From "song.x.mp3" only ".mp3" is dropped.
    const OutputNameCase cases[] = {
        {"no trailing separator",
         "out",
         {},
         "/v/clip.avi",
         "/a/song.mp3",
         ".mp4",
         "out/merger-clip-song_(new).mp4"},
        {"trailing separator",
         "out/",
         {},
         "/v/clip.avi",
         "/a/song.mp3",
         ".mp4",
         "out/merger-clip-song_(new).mp4"},
        {"three earlier results",
         "out",
         {"merger-clip-song_(new).mp4", "merger-clip-song_(new_1).mp4",
          "merger-clip-song_(new_2).mp4"},
         "/v/clip.avi",
         "/a/song.mp3",
         ".mp4",
         "out/merger-clip-song_(new_3).mp4"},
        {"a gap is reused",
         "out",
         {"merger-c-s_(new).mkv", "merger-c-s_(new_2).mkv"},
         "c.avi",
         "s.mp3",
         ".mkv",
         "out/merger-c-s_(new_1).mkv"},
        {"another suffix is free",
         "out",
         {"merger-a-b_(new).mp4"},
         "a.mp4",
         "b.wav",
         "_psp.mp4",
         "out/merger-a-b_(new)_psp.mp4"},
        {"only the last extension goes",
         "out",
         {},
         "clip.avi",
         "song.x.mp3",
         ".mpg",
         "out/merger-clip-song.x_(new).mpg"},
        {"a missing folder is created",
         "new/deep",
         {},
         "c.avi",
         "s.mp3",
         ".avi",
         "new/deep/merger-c-s_(new).avi"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // "out" is made for every case; "new/deep" is left for PrepareOutputFolder to create.
        fs::create_directories(dir / "out");
        for (const auto& name : c.existing) {
            std::ofstream(dir / "out" / name) << "x";
        }
        TSettings settings((dir / "tavrin.ini").string());
        const std::string folder = dir.path().string() + "/" + c.storedFolder;
        settings.SetOutputDir(folder);
        int warnings = 0;
        const std::string made =
            ProposedOutput(settings, c.video, c.audio, c.suffix,
                           [&](std::string_view, std::string_view) { ++warnings; });
        EXPECT_EQ(made, dir.path().string() + "/" + c.expected) << c.name;
        EXPECT_FALSE(fs::exists(made)) << c.name;
        // Checks the "out/" case, whose stored folder already ends in a separator.
        EXPECT_EQ(made.find("//"), std::string::npos) << c.name;
        EXPECT_EQ(warnings, 0) << c.name;
        // The stored folder stays exactly as given, trailing separator included.
        EXPECT_EQ(settings.OutputDir(), folder) << c.name;
        EXPECT_TRUE(fs::is_directory(fs::path(made).parent_path())) << c.name;
    }
}

TEST(OutputFileName, AFolderThatCannotBeMadeWarnsAndStoresTheDefault) {
    FreshUser user;
    TempDir dir;
    // A folder cannot be made below a plain file, so preparing "plainfile/out" fails.
    std::ofstream(dir / "plainfile") << "x";  // a file where a folder should be
    const std::string folder = (dir / "plainfile" / "out").string();
    TSettings settings((user.config / "tavrin.ini").string());
    settings.SetOutputDir(folder);

    std::string title, text;
    const std::string made =
        ProposedOutput(settings, "clip.avi", "song.mp3", ".mkv",
                       [&](std::string_view t, std::string_view x) { title = t, text = x; });
    EXPECT_EQ(title, "Warning");
    EXPECT_NE(text.find(folder), std::string::npos) << text;
    // This name stays in the folder that was read; later merges use the default.
    EXPECT_EQ(made, folder + "/merger-clip-song_(new).mkv");
    // After this failure the default is "tavrin", not the "tavrinfree" of a first start.
    const std::string defaultFolder = user.home.path().string() + "/tavrin";
    EXPECT_EQ(settings.OutputDir(), defaultFolder);
    EXPECT_TRUE(fs::is_directory(defaultFolder));
}

}  // namespace
}  // namespace tavrin
