// What the programs do to the user's files, tried as a careless or hostile
// user would: an output that is an input, files and links where the merge's
// own files go, two merges at once, odd audio inputs, very short videos, a
// full disk, long names, and runs that are killed. Each case checks every
// input and every other file of the output folder afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/merge_test_support.h"
#include "fixtures/build_paths.h"
#include "fixtures/media_fixtures.h"
#include "fixtures/small_disk.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Path of the merge program under test; EndAfterSignal spawns this path directly, so it needs no
// PATH search.
const std::string kMerge = ProgramPath("tavrin-merge");
// The transcode program is used only to check that writing over one of its own inputs is refused.
const std::string kTranscode = ProgramPath("tavrin-transcode");

// FNV-1a of a file's bytes (through a link, its target's).
std::uint64_t Checksum(const fs::path& file) {
    // A missing or unreadable file reads no bytes, so it hashes to the starting value, the same as
    // an empty file.
    std::ifstream in(file, std::ios::binary);
    // 64-bit FNV-1a: start at the offset basis, then for each byte XOR it in and multiply by the
    // FNV prime, wrapping modulo 2^64.
    std::uint64_t hash = 14695981039346656037ull;
    char c = 0;
    while (in.get(c)) {
        // The cast to unsigned char keeps bytes above 0x7f from sign-extending into the upper bits
        // before the XOR.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// What a set of files holds, to be compared after a run: content for files,
// the target for links.
class FileSnapshot {
public:
    // Links are recorded by their target text and not followed, so a run that points a link
    // somewhere else, or writes through it, is caught by different checks: the link's own entry
    // and its target's entry.
    void Add(const fs::path& file) {
        std::error_code error;
        // The error_code overload makes a missing path read as "not a link" instead of throwing,
        // so it falls through to the checksum.
        if (fs::is_symlink(file, error)) {
            entries_[file] = "link to " + fs::read_symlink(file).string();
        } else {
            entries_[file] = std::to_string(Checksum(file));
        }
    }
    // Adds every entry FolderEntries lists, one level deep; subfolders are not descended into.
    void AddFolder(const fs::path& folder) {
        for (const auto& name : FolderEntries(folder)) {
            Add(folder / name);
        }
    }
    // Every file is still there, unchanged.
    void ExpectUnchanged() const {
        // Each file is measured again through a fresh snapshot, so the comparison uses exactly the
        // same rule (link target or checksum) as the one that recorded it.
        for (const auto& [file, content] : entries_) {
            FileSnapshot now;
            now.Add(file);
            EXPECT_EQ(now.entries_[file], content) << file;
        }
    }
    // The folder holds the snapshot's files and the given new names only.
    void ExpectFolderGained(const fs::path& folder, std::vector<std::string> added) const {
        // Expected names are the added ones plus the snapshot's files whose parent is exactly this
        // folder; files recorded from other folders are ignored here.
        std::vector<std::string> expected = std::move(added);
        for (const auto& [file, content] : entries_) {
            if (file.parent_path() == folder) {
                expected.push_back(file.filename().string());
            }
        }
        // After sorting, the whole listing must match, so a leftover temporary file or a missing
        // user file both fail the check.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderEntries(folder), expected);
    }

private:
    std::map<fs::path, std::string> entries_;
};

// ffprobe prints one line per selected stream ("v" or "a"), so the newline count is the number of
// such streams, and 0 when there are none.
int StreamCount(const fs::path& file, const std::string& type) {
    const std::string text =
        RunFfprobe("-v error -select_streams " + type + " -show_entries stream=index -of csv=p=0 " +
                   ShellQuote(file.string()));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Short media for every case: a 3 s video, two 3 s songs (together longer
// than the video, so they are joined and cut), a 2 s song that carries its
// cover picture as stream 0, and a 2 s second video with sound.
class SafetyMedia {
public:
    // Built on first use and kept for the whole test program, so every test shares one set of
    // media and the ffmpeg work is done once.
    static SafetyMedia& Get() {
        static SafetyMedia media;
        return media;
    }
    fs::path Path(const std::string& name) const { return dir_ / name; }

private:
    // Together a.mp3 and b.mp3 last 6 s against the 3 s video, so they are joined and then cut;
    // c.mp3 (2 s) is shorter and is used as it is.
    SafetyMedia() {
        MakeMergeVideo(dir_, "video.mp4", 3);
        MakeSong(dir_, "a.mp3", 3, 440);
        MakeSong(dir_, "b.mp3", 3, 880);
        MakeSong(dir_, "c.mp3", 2, 660);
        MakeMergeVideo(dir_, "other.mp4", 2);
        // The cover song is made from c.mp3, so c.mp3 must exist before this call.
        MakeSongWithCover(dir_, "cover.mka", dir_ / "c.mp3");
    }
    TempDir dir_;
};

class MergeSafetyTest : public ::testing::Test {
protected:
    // dir_ is a member, so each test gets its own empty folder; out_ is created up front because
    // most cases snapshot it before the merge runs.
    void SetUp() override {
        media_ = &SafetyMedia::Get();
        out_ = dir_.path() / "out";
        fs::create_directories(out_);
    }

    std::string Q(const fs::path& path) const { return ShellQuote(path.string()); }

    // tavrin-merge with a home of its own; exit status, stdout and stderr.
    int Merge(const std::string& arguments, std::string* out = nullptr, std::string* err = nullptr,
              const fs::path& folder = {}) const {
        // stderr goes to a file because RunCommand captures only what the command writes to
        // stdout.
        const fs::path err_file = dir_.path() / "merge.err";
        std::string output;
        // shell_setup_ comes first so that limits such as ulimit apply to the merge started by the
        // same shell; --format MP4 is always passed, ahead of the caller's arguments.
        const int status = RunCommand(
            shell_setup_ + Environment() + kMerge + " --format MP4 --out " +
                Q(folder.empty() ? out_ : folder) + " " + arguments + " 2>" + Q(err_file),
            &output);
        if (out != nullptr) {
            *out = output;
        }
        if (err != nullptr) {
            *err = ReadWholeFile(err_file);
        }
        return status;
    }
    std::string Environment() const { return OwnHomeEnvironment(dir_.path()); }
    // The name the dry run would write.
    std::string DryRunOutput(const std::string& arguments) const {
        // A failed dry run is recorded as a test failure but still returns whatever name it
        // printed, or an empty string.
        std::string out;
        EXPECT_EQ(Merge("--dry-run " + arguments, &out), 0);
        const std::string key = "output file: ";
        // The name ends at the next newline; if the key is on the last line with no newline, the
        // length wraps to a huge value and substr takes the rest of the text.
        const auto at = out.find(key);
        return at == std::string::npos
                   ? std::string()
                   : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    }
    // Runs a command in the background with SIGINT at its default, as a
    // terminal starts it (a shell's "&" ignores it), sends it the signal
    // after the delay and returns its exit status.
    // tavrin-merge started as a terminal starts it, with the stop signals at
    // their default from the first instruction (a shell's "&" would ignore
    // SIGINT until the program sets its own handler), sent `signal` once
    // `ready` holds or gives up; "exit <status>" or "killed by <signal>".
    std::string EndAfterSignal(const std::vector<std::string>& arguments, int signal,
                               const std::function<bool(pid_t)>& ready,
                               const fs::path& temp = {}) const {
        // argv[0] is the program path itself, as a shell would pass it.
        std::vector<std::string> words = {kMerge};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // A fixed, minimal environment: a home and config folder inside the test folder and a
        // plain PATH, so the user's settings cannot change the run.
        std::vector<std::string> environment = {"HOME=" + dir_.path().string(),
                                                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                                "PATH=/usr/bin:/bin"};
        if (!temp.empty()) {
            environment.push_back("TMPDIR=" + temp.string());
        }
        // The char pointers point into the strings' own buffers, so words and environment must
        // outlive posix_spawn; both stay alive until this function returns.
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> list;
            for (auto& text : texts) {
                list.push_back(text.data());
            }
            list.push_back(nullptr);
            return list;
        };
        auto argv = pointers(words);
        auto envp = pointers(environment);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdout is discarded; stderr goes to signalled.err, which is truncated on each call, so
        // the file holds only the last run's messages.
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string err_file = (dir_ / "signalled.err").string();
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        // Without this, a disposition the test process itself inherited (such as SIGINT ignored
        // under a shell's "&") would pass through to the child.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        // An empty mask unblocks every signal in the child, so the signal sent below is delivered
        // at once and not held.
        posix_spawnattr_setsigmask(&attributes, &none);
        // The attributes set above take effect only when these flags are set.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, kMerge.c_str(), &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        // posix_spawn reports failure through its return value, not errno; the empty string
        // returned here matches none of the expected outcomes, so the calling test fails too.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << kMerge;
            return {};
        }
        // Polls `ready` at most 10000 times with a 1 ms sleep, so after about 10 s or more the
        // signal is sent anyway, even if `ready` never held.
        for (int i = 0; i < 10000 && !ready(pid); ++i) {
            ::usleep(1000);
        }
        ::kill(pid, signal);
        // waitpid also reaps the child, so no zombie is left between cases.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // For example, SIGKILL gives "killed by 9", and a program that catches SIGINT and exits
        // 130 gives "exit 130".
        return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "killed by " + std::to_string(WTERMSIG(status));
    }
    // The two 3 s songs, longer together than the 3 s video, so a merge with them always goes
    // through the join.
    std::string Songs() const { return Q(media_->Path("a.mp3")) + " " + Q(media_->Path("b.mp3")); }

    // Shell commands run before each merge, such as limits.
    std::string shell_setup_;
    SafetyMedia* media_ = nullptr;
    TempDir dir_;
    fs::path out_;
};

// Each spelling of the same file must be refused with exit 1 and the output's name in the message;
// the snapshot of the whole test folder, taken once, must hold after every case.
TEST_F(MergeSafetyTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    const fs::path song = dir_ / "song.mp3";
    fs::copy_file(media_->Path("a.mp3"), song);
    const fs::path video = dir_ / "same.mp4";
    fs::copy_file(media_->Path("video.mp4"), video);
    fs::create_symlink(song, dir_ / "song-link.mp3");
    fs::create_hard_link(song, dir_ / "song-hard.mp3");
    fs::create_hard_link(video, dir_ / "video-hard.mp4");
    const struct {
        const char* name;
        std::string arguments;
        fs::path output;
    } cases[] = {
        {"same name", "-i " + Q(song) + " " + Q(song), song},
        {"another spelling", "-i " + Q(song) + " " + Q(dir_.path() / "." / "song.mp3"), song},
        {"symbolic link", "-i " + Q(song) + " " + Q(dir_ / "song-link.mp3"), song},
        {"hard link", "-i " + Q(song) + " " + Q(dir_ / "song-hard.mp3"), song},
        {"second input, video encoder",
         "-i " + Q(media_->Path("a.mp3")) + " -i " + Q(video) + " -c:v mpeg4 -y " +
             Q(dir_ / "video-hard.mp4"),
         video},
    };
    // Taken after the links are made, so the links themselves and the files behind them are both
    // checked.
    FileSnapshot before;
    before.AddFolder(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(RunCommand(kTranscode + " -loglevel error " + c.arguments + " 2>&1", &log), 1)
            << log;
        EXPECT_NE(log.find("is the same file as input"), std::string::npos) << log;
        EXPECT_NE(log.find(c.output.filename().string()), std::string::npos) << log;
        before.ExpectUnchanged();
    }
}

// A user's file or link sits on the name the join's temporary file would take; the merge must pick
// another name, leave the file, the link and its target alone, and create nothing through a
// dangling link.
TEST_F(MergeSafetyTest, TheJoinsTemporaryFileNeverTakesAUsersFileOrLink) {
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "the user's own text\n";
    const struct {
        const char* name;
        void (*make)(const fs::path& temp, const fs::path& victim);
    } cases[] = {
        {"a file of that name",
         [](const fs::path& temp, const fs::path&) { std::ofstream(temp) << "mine\n"; }},
        {"a link to a file",
         [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); }},
        {"a dangling link",
         [](const fs::path& temp, const fs::path& victim) {
             fs::create_symlink(victim.string() + ".new", temp);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case so the one occupying entry is the only thing in it.
        fs::remove_all(out_);
        fs::create_directories(out_);
        c.make(out_ / "tempaudio-a.mp3", victim);
        FileSnapshot before;
        before.Add(victim);
        before.Add(media_->Path("a.mp3"));
        before.Add(media_->Path("b.mp3"));
        before.AddFolder(out_);
        // Taken before the real run, so the dry run has to predict the name with the same occupied
        // entry in place.
        const std::string planned = DryRunOutput(Q(media_->Path("video.mp4")) + " " + Songs());
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(Q(media_->Path("video.mp4")) + " " + Songs(), &out, &err), 0) << err;
        const fs::path written = LastLine(out);
        // The _(1) in the expected name follows from tempaudio-a.mp3 already being taken, so the
        // join's file moved to the next name.
        EXPECT_EQ(written, out_ / "merger-video-tempaudio-a_(1)_(new).mp4");
        EXPECT_EQ(written.string(), planned);
        EXPECT_NEAR(StreamSeconds(written, "a"), 3, 0.1);
        before.ExpectUnchanged();
        before.ExpectFolderGained(out_, {written.filename().string()});
        // The dangling link pointed at victim.txt.new; that file existing would mean something was
        // written through the link.
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    }
}

// Both runs share one output folder and the same inputs; each must succeed and produce its own
// file, with no temporary files left.
TEST_F(MergeSafetyTest, TwoMergesAtOnceIntoOneFolderBothSucceed) {
    FileSnapshot before;
    before.Add(media_->Path("video.mp4"));
    before.Add(media_->Path("a.mp3"));
    before.Add(media_->Path("b.mp3"));
    const std::string one = Environment() + kMerge + " --format MP4 --out " + Q(out_) + " " +
                            Q(media_->Path("video.mp4")) + " " + Songs();
    std::string output;
    // Each subshell writes its own exit status to a file, and the final `wait` holds the command
    // until both are done.
    ASSERT_EQ(RunCommand("(" + one + " >" + Q(dir_ / "1.out") + " 2>&1; echo $? >" +
                             Q(dir_ / "1.status") + ") & (" + one + " >" + Q(dir_ / "2.out") +
                             " 2>&1; echo $? >" + Q(dir_ / "2.status") + ") & wait",
                         &output),
              0);
    EXPECT_EQ(ReadWholeFile(dir_ / "1.status"), "0\n") << ReadWholeFile(dir_ / "1.out");
    EXPECT_EQ(ReadWholeFile(dir_ / "2.status"), "0\n") << ReadWholeFile(dir_ / "2.out");
    const auto entries = FolderEntries(out_);
    // Exactly two entries: one output per run, and no leftover temporary file under any name.
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
    for (const auto& name : entries) {
        EXPECT_EQ(name.rfind("merger-video-tempaudio-a", 0), 0u) << name;
        EXPECT_NEAR(StreamSeconds(out_ / name, "a"), 3, 0.1) << name;
        EXPECT_NEAR(StreamSeconds(out_ / name, "v"), 3, 0.1) << name;
    }
    before.ExpectUnchanged();
}

// The first audio stream is taken even when a picture stream comes first or the "audio" is a
// video; the merged file has exactly one video and one audio stream.
TEST_F(MergeSafetyTest, TheAudioInputsFirstSoundStreamIsMerged) {
    const struct {
        const char* name;
        std::string audio;
    } cases[] = {
        {"cover picture first, used directly", Q(media_->Path("cover.mka"))},
        {"cover picture first, joined",
         Q(media_->Path("cover.mka")) + " " + Q(media_->Path("b.mp3"))},
        {"a video given as the audio", Q(media_->Path("other.mp4"))},
    };
    FileSnapshot before;
    for (const char* input : {"video.mp4", "cover.mka", "b.mp3", "other.mp4"}) {
        before.Add(media_->Path(input));
    }
    // Snapshotted while out_ is empty, so ExpectFolderGained allows only the one output of the
    // current case.
    before.AddFolder(out_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(Q(media_->Path("video.mp4")) + " " + c.audio, &out, &err), 0) << err;
        const fs::path written = LastLine(out);
        EXPECT_EQ(StreamCount(written, "v"), 1);
        EXPECT_EQ(StreamCount(written, "a"), 1);
        // The shortest sound here is the 2 s cover song, so anything above 1.9 s shows the sound
        // stream itself was merged and not dropped.
        EXPECT_GT(StreamSeconds(written, "a"), 1.9);
        before.ExpectUnchanged();
        before.ExpectFolderGained(out_, {written.filename().string()});
        // Removed so the next case's folder check again expects one file only.
        fs::remove(written);
    }
    // A file without any sound ends the merge with the audio error.
    const fs::path silent = dir_ / "silent.mp4";
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=64x64:duration=1 -c:v mpeg4 " + Q(silent)));
    std::string err;
    // Exit 1, a message naming the silent file, and nothing in out_.
    EXPECT_EQ(Merge(Q(media_->Path("video.mp4")) + " " + Q(silent), nullptr, &err), 1);
    EXPECT_NE(err.find("***Audio file open error: " + silent.string() + ": "), std::string::npos)
        << err;
    EXPECT_NE(err.find("no audio stream"), std::string::npos) << err;
    EXPECT_TRUE(FolderEntries(out_).empty());
}

// For a 0.2 s video and one of 5.96 s, just under the 6 s of the two songs, the joined sound must
// end where the measured video ends.
TEST_F(MergeSafetyTest, TheJoinIsCutToTheVideosMilliseconds) {
    for (const double seconds : {0.2, 5.96}) {
        SCOPED_TRACE(seconds);
        const fs::path video = MakeMergeVideo(dir_, "short.mp4", seconds);
        // The measured length, not the requested seconds, is the reference, since the encoded
        // video's length is what the merge sees.
        const double length = StreamSeconds(video, "v");
        FileSnapshot before;
        before.Add(video);
        before.Add(media_->Path("a.mp3"));
        before.Add(media_->Path("b.mp3"));
        before.AddFolder(out_);
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(Q(video) + " " + Songs(), &out, &err), 0) << err;
        const fs::path written = LastLine(out);
        // Within one frame of the join's MP3 (1152 samples at 44100 Hz).
        EXPECT_NEAR(StreamSeconds(written, "a"), length, 1152.0 / 44100) << written;
        before.ExpectUnchanged();
        before.ExpectFolderGained(out_, {written.filename().string()});
        fs::remove(written);
    }
}

// Whether the limit is a per-file size limit or a small tmpfs, the failed merge exits 1 with the
// system's reason, prints no output path, leaves the folder empty and the inputs unchanged.
TEST_F(MergeSafetyTest, AFullDiskLeavesNoBrokenOutput) {
    FileSnapshot before;
    before.Add(media_->Path("video.mp4"));
    before.Add(media_->Path("a.mp3"));
    before.Add(media_->Path("b.mp3"));
    // The join's file fits; the best-quality video does not.
    const auto expect_failed_write = [&](const fs::path& folder, const std::string& reason) {
        std::string out;
        std::string err;
        EXPECT_EQ(
            Merge("--quality 0 --size 640x480 " + Q(media_->Path("video.mp4")) + " " + Songs(),
                  &out, &err, folder),
            1)
            << err;
        EXPECT_NE(err.find(reason), std::string::npos) << err;
        // The folder must be empty: no partial output and no temporary file of the join are left
        // behind.
        EXPECT_TRUE(FolderEntries(folder).empty())
            << ::testing::PrintToString(FolderEntries(folder));
        // Stdout is where a finished merge prints the written path, so it must stay empty.
        EXPECT_TRUE(out.empty()) << out;
        before.ExpectUnchanged();
    };
    {
        // Files limited to 256 KiB, the limit's signal ignored: writes past
        // it fail with EFBIG, as a full disk fails them with ENOSPC.
        SCOPED_TRACE("file size limit");
        // The limit applies only to the shell started for this one merge, and is cleared right
        // after so later merges run without it.
        shell_setup_ = "trap '' XFSZ; ulimit -f 512; ";
        expect_failed_write(out_, "File too large");
        shell_setup_.clear();
    }
    const fs::path disk = dir_ / "disk";
    // The small disk is made after the first case, so the size-limit case runs even where the disk
    // cannot be mounted and the test is then skipped.
    const SmallDisk small_disk(disk, 256 * 1024);
    if (!small_disk.Mounted()) {
        GTEST_SKIP() << SmallDisk::kSkipReason;
    }
    SCOPED_TRACE("full tmpfs");
    expect_failed_write(disk, "No space left on device");
}

// A first, unlimited run measures the output; the second run may write all but its last 2 KiB, so
// only the final write fails.
TEST_F(MergeSafetyTest, AFullDiskAtTheLastWriteFailsTheMergeAndLeavesNothing) {
    FileSnapshot before;
    before.Add(media_->Path("video.mp4"));
    before.Add(media_->Path("a.mp3"));
    before.Add(media_->Path("b.mp3"));
    const std::string arguments = "--size 640x480 " + Q(media_->Path("video.mp4")) + " " + Songs();
    std::string out;
    std::string err;
    ASSERT_EQ(Merge(arguments, &out, &err), 0) << err;
    const auto size = fs::file_size(LastLine(out));
    fs::remove(LastLine(out));
    // Below 16 KiB the 2 KiB margin would be a large share of the file, so the test requires a
    // bigger output first.
    ASSERT_GT(size, 16u * 1024);
    // Everything fits but the last kilobytes, which the end of the file
    // writes (its index, or the last buffer at close).
    shell_setup_ = "trap '' XFSZ; ulimit -f " + std::to_string((size - 2048) / 512) + "; ";
    // The limit is counted in 512-byte blocks as computed above; for example, a 40960-byte output
    // gives (40960 − 2048) / 512 = 76 blocks, 38912 bytes.
    EXPECT_EQ(Merge(arguments, &out, &err), 1) << err;
    shell_setup_.clear();
    // The size error must be the last line of stderr: it is what ended the merge.
    EXPECT_NE(LastLine(err).find("File too large"), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(FolderEntries(out_).empty()) << ::testing::PrintToString(FolderEntries(out_));
    before.ExpectUnchanged();
}

// A merge killed while its partial file grows must leave no data under an output name; the next
// run removes the leftovers, keeps the user's file, and takes the first output name again.
TEST_F(MergeSafetyTest, AKilledMergeLeavesNoFinishedLookingFileAndTheNextRunTidiesUp) {
    // Long enough for the final task to be caught while it writes.
    const fs::path video = MakeMergeVideo(dir_, "long.mp4", 30, "640x480");
    const fs::path song = MakeSong(dir_, "long.mp3", 20, 440);
    const fs::path song2 = MakeSong(dir_, "long2.mp3", 20, 660);
    // A file of the user's whose name the merge's own files could have.
    const fs::path users = out_ / "tempaudio-long.mp3";
    fs::copy_file(song, users);
    FileSnapshot before;
    before.AddFolder(out_);
    // Ready once a ".tavrin-partial-" file holds more than 20000 bytes, so the kill lands
    // mid-write; the error_code makes a file vanishing during the listing count as not ready.
    const auto partial_written = [&](pid_t) {
        for (const std::string& name : FolderEntries(out_)) {
            std::error_code error;
            if (name.rfind(".tavrin-partial-", 0) == 0 &&
                fs::file_size(out_ / name, error) > 20000) {
                return true;
            }
        }
        return false;
    };
    const std::vector<std::string> arguments = {
        "--format", "MKV", "--out", out_.string(), video.string(), song.string(), song2.string()};
    // SIGKILL cannot be caught, so the merge gets no chance to tidy up; 9 is SIGKILL's number.
    ASSERT_EQ(EndAfterSignal(arguments, SIGKILL, partial_written), "killed by 9");
    // Nothing under an output's name holds data: only a finished merge puts
    // it there.
    for (const std::string& name : FolderEntries(out_)) {
        // An entry under an output name may exist only empty, as a held name, never with data from
        // an unfinished merge.
        if (name.rfind("merger-", 0) == 0) {
            EXPECT_EQ(fs::file_size(out_ / name), 0u) << name;
        }
    }
    // The next run removes what the killed one left, and nothing else, so
    // that its own files take the first names again.
    std::string out;
    std::string err;
    ASSERT_EQ(Merge("--format MKV " + Q(video) + " " + Q(song) + " " + Q(song2), &out, &err, out_),
              0)
        << err;
    const fs::path written = LastLine(out);
    // The same name a run in a clean folder (apart from the user's file) would get, which shows
    // the killed run's entries were removed first.
    EXPECT_EQ(written.filename().string(), "merger-long-tempaudio-long_(1)_(new).mkv");
    before.ExpectUnchanged();
    before.ExpectFolderGained(out_, {written.filename().string()});
    std::string errors;
    // Decoding the whole file to the null muxer, with errors only, checks that the finished file
    // is complete and readable.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + Q(written) + " -f null - 2>&1", &errors),
              0);
    EXPECT_TRUE(errors.empty()) << errors;
}

// A merge that fails must remove the folders it created for its output, up to the first folder
// that already existed, and only those.
TEST_F(MergeSafetyTest, AFailedMergeRemovesTheFoldersItMade) {
    const fs::path text = dir_ / "notes.txt";
    std::ofstream(text) << "not a song\n";
    const struct {
        const char* name;
        std::string songs;
    } cases[] = {
        {"missing song", Q(dir_ / "missing.mp3")},
        {"text as a song", Q(text)},
        {"missing second song", Q(media_->Path("a.mp3")) + " " + Q(dir_ / "missing.mp3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path made = dir_ / "new";
        std::string err;
        // The output folder is two levels below a folder that does not exist, so the merge would
        // create both new and new/sub.
        EXPECT_EQ(Merge(Q(media_->Path("video.mp4")) + " " + c.songs, nullptr, &err, made / "sub"),
                  1)
            << err;
        EXPECT_FALSE(fs::exists(made));
    }
    // Folders that were there before stay.
    fs::create_directories(dir_ / "kept" / "sub");
    std::ofstream(dir_ / "kept" / "mine.txt") << "mine\n";
    EXPECT_EQ(Merge(Q(media_->Path("video.mp4")) + " " + Q(dir_ / "missing.mp3"), nullptr, nullptr,
                    dir_ / "kept" / "sub" / "deeper"),
              1);
    // Only "deeper" was new; kept, kept/sub and the user's file stay.
    EXPECT_EQ(FolderEntries(dir_ / "kept"), (std::vector<std::string>{"mine.txt", "sub"}));
    EXPECT_TRUE(FolderEntries(dir_ / "kept" / "sub").empty());
}

TEST_F(MergeSafetyTest, ACutOffSongOrVideoIsMergedAndTheLogSaysWhereItEnds) {
    // Cut-off copies: the song's header and the video's index (in front)
    // still state the whole length.
    const auto cut_copy = [&](const fs::path& whole, const std::string& name) {
        // A copy of the first half of the bytes, rounded down.
        std::ifstream in(whole, std::ios::binary);
        std::string bytes(fs::file_size(whole) / 2, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir_ / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return dir_ / name;
    };
    const fs::path front_index = dir_ / "front-index.mp4";
    // faststart puts the video's index in front, so the cut copy still holds the whole index and
    // states the full length.
    ASSERT_TRUE(RunFfmpeg("-i " + Q(media_->Path("video.mp4")) + " -c copy -movflags +faststart " +
                          Q(front_index)));
    const fs::path cut_song = cut_copy(media_->Path("a.mp3"), "cut-a.mp3");
    const fs::path cut_video = cut_copy(front_index, "cut-video.mp4");
    const struct {
        const char* name;
        fs::path video;
        std::string songs;
        fs::path cut;
    } cases[] = {
        {"cut song in a join", media_->Path("video.mp4"),
         Q(cut_song) + " " + Q(media_->Path("b.mp3")), cut_song},
        {"cut song used directly", media_->Path("video.mp4"), Q(cut_song), cut_song},
        {"cut video", cut_video, Songs(), cut_video},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileSnapshot before;
        before.Add(c.cut);
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(Q(c.video) + " " + c.songs, &out, &err), 0) << err;
        // The log names the cut file and a point under ten seconds where it really ends.
        const std::string note = c.cut.string() + ": the file ends early, at 00:00:0";
        EXPECT_NE(err.find(note), std::string::npos) << err;
        // The spellings "mergeing finished" and "mergeing broken" are the exact texts the program
        // prints, so they are matched as they are.
        EXPECT_NE(err.find("mergeing finished"), std::string::npos) << err;
        EXPECT_EQ(err.find("mergeing broken"), std::string::npos) << err;
        const fs::path written = LastLine(out);
        // Only the output is left in out_; no temporary file survives even the join with a cut
        // song.
        EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{written.filename().string()});
        std::string errors;
        EXPECT_EQ(
            RunCommand("ffmpeg -nostdin -v error -i " + Q(written) + " -f null - 2>&1", &errors),
            0);
        EXPECT_TRUE(errors.empty()) << errors;
        before.ExpectUnchanged();
        fs::remove(written);
    }
}

// Names long enough that the output name, built from both input names, must be cut to at most 255
// bytes on character boundaries, and the dry run must predict the same cut.
TEST_F(MergeSafetyTest, LongNamesAreShortenedToFitAndTheDryRunAgrees) {
    const std::string e_acute = "\xc3\xa9";
    std::string accented;
    // 57 two-byte characters, so the video name is 1 + 114 + 4 = 119 bytes and the song name 1 +
    // 114 + 6 = 121 bytes.
    for (int i = 0; i < 57; ++i) {
        accented += e_acute;  // 114 bytes of two-byte characters
    }
    const struct {
        const char* name;
        std::string video;
        std::string song;
    } cases[] = {
        {"115- and 117-byte names", std::string(111, 'v') + ".mp4", std::string(113, 's') + ".mp3"},
        {"one name of 230 bytes", "clip.mp4", std::string(226, 's') + ".mp3"},
        {"two-byte characters", "v" + accented + ".mp4", "s" + accented + "xx.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video = dir_ / c.video;
        const fs::path song = dir_ / c.song;
        // Overwriting lets every case reuse the test folder without clearing it first.
        fs::copy_file(media_->Path("video.mp4"), video, fs::copy_options::overwrite_existing);
        fs::copy_file(media_->Path("a.mp3"), song, fs::copy_options::overwrite_existing);
        const std::string arguments = Q(video) + " " + Q(song) + " " + Q(media_->Path("b.mp3"));
        FileSnapshot before;
        before.Add(video);
        before.Add(song);
        before.Add(media_->Path("b.mp3"));
        before.AddFolder(out_);
        const std::string planned = DryRunOutput(arguments);
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(arguments, &out, &err), 0) << err;
        const fs::path written = LastLine(out);
        EXPECT_EQ(written.string(), planned);
        const std::string name = written.filename().string();
        EXPECT_LE(name.size(), 255u) << name;
        // The output keeps the "merger-" prefix and the start of the video name, "-tempaudio-"
        // with the start of the song name, and the whole "_(new).mp4" ending (10 bytes).
        EXPECT_EQ(name.rfind("merger-" + c.video.substr(0, 4), 0), 0u) << name;
        EXPECT_NE(name.find("-tempaudio-" + c.song.substr(0, 4)), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - 10), "_(new).mp4") << name;
        // Cut on character boundaries: the name is valid UTF-8.
        EXPECT_EQ(
            RunCommand("printf %s " + ShellQuote(name) + " | iconv -f UTF-8 -t UTF-8 >/dev/null"),
            0)
            << name;
        EXPECT_NEAR(StreamSeconds(written, "a"), 3, 0.1);
        before.ExpectUnchanged();
        before.ExpectFolderGained(out_, {name});
        fs::remove(written);
    }
}

// The dry run must name the file the merge then writes, stepping to _(new_1), _(new_2) and so on
// past any entry that holds a name, a dangling link included.
TEST_F(MergeSafetyTest, TheDryRunNamesTheFileTheMergeWrites) {
    // A 2 s song against the 3 s video is used directly, so the output name takes "c" from it and
    // not a join's name.
    const fs::path song = media_->Path("c.mp3");  // shorter than the video: used directly
    const std::string arguments = Q(media_->Path("video.mp4")) + " " + Q(song);
    const std::string first = "merger-video-c_(new).mp4";
    const struct {
        const char* name;
        std::vector<std::string> existing;
        bool dangling_link;
        const char* expected;
    } cases[] = {
        {"nothing there", {}, false, "merger-video-c_(new).mp4"},
        {"a dangling link", {}, true, "merger-video-c_(new_1).mp4"},
        {"an existing file", {first}, false, "merger-video-c_(new_1).mp4"},
        {"existing _(new) and _(new_1)",
         {first, "merger-video-c_(new_1).mp4"},
         false,
         "merger-video-c_(new_2).mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_);
        fs::create_directories(out_);
        for (const auto& name : c.existing) {
            // Each placeholder holds its own name as content, so a file that was overwritten would
            // fail ExpectUnchanged.
            std::ofstream(out_ / name) << name;
        }
        if (c.dangling_link) {
            // The link's target never exists, so this entry holds the first name only as a link;
            // the merge must step past it and not write through it.
            fs::create_symlink(dir_ / "nowhere.mp4", out_ / first);
        }
        FileSnapshot before;
        before.AddFolder(out_);
        const std::string planned = DryRunOutput(arguments);
        EXPECT_EQ(planned, (out_ / c.expected).string());
        std::string out;
        std::string err;
        ASSERT_EQ(Merge(arguments, &out, &err), 0) << err;
        EXPECT_EQ(LastLine(out), planned);
        before.ExpectUnchanged();
        before.ExpectFolderGained(out_, {c.expected});
        // nowhere.mp4 appearing would mean the merge had written through the dangling link.
        EXPECT_FALSE(fs::exists(dir_ / "nowhere.mp4"));
    }
}

// A dry run stuck opening a song that is a FIFO with no writer must end promptly on SIGINT or
// SIGTERM, with the program's own exit status and stop message.
TEST_F(MergeSafetyTest, AStopDuringADryRunEndsAsAStop) {
    const fs::path fifo = dir_ / "song.mp3";
    // A FIFO with no writer makes any read-only open or read of the song wait for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The dry run waits for the song, which nothing writes; the signal comes
    // once it waits there: in an open (in any of its threads), or polling
    // the pipe it opened without waiting.
    const auto blocked_on_the_fifo = [&fifo](pid_t pid) {
        // Both lists are read with error_code, so a process that has already exited yields empty
        // listings and the check answers false.
        const fs::path process = "/proc/" + std::to_string(pid);
        std::error_code error;
        for (const auto& task : fs::directory_iterator(process / "task", error)) {
            // A task whose kernel wait channel is wait_for_partner is blocked in the FIFO's open,
            // waiting for the other end.
            if (ReadWholeFile(task.path() / "wchan") == "wait_for_partner") {
                return true;
            }
        }
        for (const auto& descriptor : fs::directory_iterator(process / "fd", error)) {
            // An open descriptor on the FIFO means the program opened it without waiting and is
            // now polling it.
            if (fs::read_symlink(descriptor.path(), error) == fifo) {
                return true;
            }
        }
        return false;
    };
    const std::vector<std::string> dry_run = {
        "--dry-run",  "--format", "MP4", "--out", out_.string(), media_->Path("video.mp4").string(),
        fifo.string()};
    for (const auto& [signal, expected] :
         {std::pair{SIGINT, "exit 130"}, std::pair{SIGTERM, "exit 143"}}) {
        SCOPED_TRACE(signal);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(EndAfterSignal(dry_run, signal, blocked_on_the_fifo), expected)
            << ReadWholeFile(dir_ / "signalled.err");
        // Not at the end of the probe's time-out (30 s): the stop ends the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_NE(ReadWholeFile(dir_ / "signalled.err").find("tavrin-merge: stopped"),
                  std::string::npos)
            << ReadWholeFile(dir_ / "signalled.err");
    }
    // A dry run writes nothing, and a stopped one must not either.
    EXPECT_TRUE(FolderEntries(out_).empty());
}

// A stopped run must leave no private folder in TMPDIR; a killed run's folder is removed by a
// later run only once it is old enough, and a fresh one is left alone.
TEST_F(MergeSafetyTest, NoPrivateFolderOutlivesARun) {
    const fs::path temp = dir_ / "tmp";
    fs::create_directories(temp);
    const std::string command = "TMPDIR=" + Q(temp) + " " + Environment() + kMerge +
                                " --format MKV --out " + Q(out_) + " " +
                                Q(media_->Path("video.mp4")) + " " + Songs();
    // A stop at any moment of the start leaves nothing, and is a stop. A
    // signal before the handler is installed ends the program by itself.
    for (const int delay_ms : {0, 5, 20, 100}) {
        SCOPED_TRACE(delay_ms);
        const auto start = std::chrono::steady_clock::now();
        const std::string end = EndAfterSignal(
            {"--format", "MKV", "--out", out_.string(), media_->Path("video.mp4").string(),
             media_->Path("a.mp3").string(), media_->Path("b.mp3").string()},
            SIGINT,
            [&](pid_t) {
                return std::chrono::steady_clock::now() - start >=
                       std::chrono::milliseconds(delay_ms);
            },
            temp);
        // "killed by 2" covers a SIGINT that arrives before the program installs its handler, so
        // the default action ends it.
        EXPECT_TRUE(end == "exit 130" || end == "killed by 2")
            << end << "\n"
            << ReadWholeFile(dir_ / "signalled.err");
        // Checked after every delay, so a folder made just before the stop must also be removed by
        // the stop.
        EXPECT_TRUE(FolderEntries(temp).empty()) << ::testing::PrintToString(FolderEntries(temp));
    }
    // A killed run leaves its folder; the next run removes it once it is old
    // enough that no starting run can own it, and leaves a fresh one alone.
    // Killed once its folder is there (a loaded machine starts it slowly).
    RunCommand(command + " >/dev/null 2>&1 & pid=$!; for i in $(seq 400); do " + "[ -n \"$(ls -A " +
               Q(temp) + ")\" ] && break; sleep 0.05; done; " + "kill -KILL $pid; wait $pid");
    auto left = FolderEntries(temp);
    // Exactly one folder is left: SIGKILL gave the run no chance to remove it.
    ASSERT_EQ(left.size(), 1u);
    // Backdated one minute, so the next run treats it as abandoned.
    RunCommand("touch -d '-1 minute' " + Q(temp / left.front()));
    // A just-made folder with the program's name prefix, standing for one owned by a run that is
    // still starting.
    fs::create_directories(temp / "tavrin-merge-fresh1");
    std::string out;
    ASSERT_EQ(
        RunCommand("TMPDIR=" + Q(temp) + " " + Environment() + kMerge + " --dry-run --format MKV " +
                   Q(media_->Path("video.mp4")) + " " + Songs() + " >/dev/null 2>&1"),
        0);
    // The old folder is gone even though this run was only a dry run, and the fresh one remains.
    EXPECT_EQ(FolderEntries(temp), std::vector<std::string>{"tavrin-merge-fresh1"});
}

}  // namespace
}  // namespace tavrin::testing
