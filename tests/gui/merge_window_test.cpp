// Merging from the main window with the real libraries and small files made
// here: progress, the log, the written file and its songs in order; "Stop"
// and "Pause" during the final task; closing during a merge; and bad input,
// each ending idle with nothing left behind. The encoder runs its tasks on
// worker threads.
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/gui/main_window.h"
#include "app/gui/preview_window.h"
#include "core/merge_test_support.h"
#include "window_seams_support.h"

using namespace tavrin;
using namespace tavrin::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kMp4FormatIndex = 6;

// The size of the merge's output in a folder, -1 while there is none: the
// file under its hidden name while the final task writes it, else the file
// under its own name.
std::int64_t OutputSize(const fs::path& folder) {
    std::int64_t size = -1;
    for (const std::string& name : FolderEntries(folder)) {
        const bool partial = name.rfind(".tavrin-partial-", 0) == 0;
        if (partial || (size < 0 && name.rfind("merger-", 0) == 0)) {
            std::error_code error;
            const auto bytes = fs::file_size(folder / name, error);
            if (!error) {
                size = static_cast<std::int64_t>(bytes);
            }
            if (partial) {
                break;
            }
        }
    }
    return size;
}

bool HasTemporaryFile(const fs::path& folder) {
    for (const std::string& name : FolderEntries(folder)) {
        if (name.rfind("tempaudio-", 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

class MergeWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> media_;
    std::unique_ptr<TempDir> home_;
    fs::path out_;
    std::shared_ptr<TFakeDesktop> desktop_;
    std::unique_ptr<TfrmMain> window_;

    QString Media(const char* name) const { return QPath(media_->path() / name); }
    QPushButton* Button(const char* name) const {
        return window_->findChild<QPushButton*>(QLatin1String(name));
    }
    QProgressBar* Bar() const {
        return window_->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    }
    QString Status() const {
        return window_->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
    }

    void OpenWindow() {
        window_ = std::make_unique<TfrmMain>(FakeSeams(desktop_));
        QVERIFY(window_->Settings().SetOutputDir(out_.string()));
        QVERIFY(window_->Settings().SetOutputFormatIndex(kMp4FormatIndex));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void ListFiles(const char* video) {
        window_->AddVideoFile(Media(video));
        QTRY_VERIFY(!window_->OpeningFiles());
        window_->AddAudioFiles({Media("song440.mp3"), Media("song880.mp3"), Media("song1320.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QVERIFY(Button("btnStart")->isEnabled());
    }

    // Runs "Merge" while `step` is called every few milliseconds from the
    // window's event loop (the merge's wait loops keep it running).
    // "Merge", then the window's events served until the merge has ended.
    void MergeToTheEnd() {
        window_->MergeClicked();
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Merging(), 120000);
    }

    void MergeWhile(const std::function<void()>& step) {
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, step);
        timer.start(5);
        MergeToTheEnd();
        timer.stop();
    }

    void CheckIdleAndClean() {
        QCOMPARE(window_->Mode(), TWindowMode::Idle);
        QVERIFY(!window_->Merging());
        QVERIFY(Button("btnStart")->isEnabled());
        QVERIFY(!Button("btnStop")->isEnabled());
        QVERIFY(!Button("btnPause")->isEnabled());
        QVERIFY(!HasTemporaryFile(out_));
    }

private slots:
    void initTestCase() {
        StartWindowRuntime();
        media_ = std::make_unique<TempDir>();
        MakeMergeMediaSet(*media_);
        // Larger pictures make the final task last long enough to stop it.
        MakeMergeVideo(*media_, "large.mp4", 25, "960x540");
        std::ofstream(media_->path() / "broken.mp3") << std::string(4000, '\x5a');
        for (const char* name : {"video.mp4", "large.mp4", "song440.mp3", "song880.mp3",
                                 "song1320.mp3", "notes.txt"}) {
            QVERIFY2(fs::exists(media_->path() / name), name);
        }
    }

    void cleanupTestCase() {
        window_.reset();
        StopWindowRuntime();
    }

    void init() {
        home_ = std::make_unique<TempDir>();
        UseOwnHome(QPath(home_->path()));
        out_ = home_->path() / "out";
        fs::create_directories(out_);
        desktop_ = std::make_shared<TFakeDesktop>();
        OpenWindow();
    }

    void cleanup() {
        desktop_->AnswerYes = true;
        window_.reset();
        home_.reset();
    }

    void mergeWritesTheVideoWithTheSongsInOrder() {
        ListFiles("video.mp4");
        QList<int> progress;
        QStringList statuses;
        connect(Bar(), &QProgressBar::valueChanged, this, [&](int value) {
            progress << value;
            statuses << Status();
        });
        // The audio preview's Stop while the merge runs (as a late stop of
        // the player) leaves the merge's buttons alone.
        bool previewStopped = false;
        MergeWhile([&] {
            if (!previewStopped && window_->Mode() == TWindowMode::Busy) {
                previewStopped = true;
                window_->PlayStopClicked();
                QVERIFY(!Button("btnStart")->isEnabled());
                QVERIFY(Button("btnStop")->isEnabled());
                QVERIFY(!Button("btnAddVideo")->isEnabled());
            }
        });
        QVERIFY(previewStopped);

        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::any_of(progress.begin(), progress.end(),
                            [](int value) { return value > 0 && value < 100; }));
        const QRegularExpression statusText(
            QStringLiteral("^Current Output Size: \\d+; Time: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
        QVERIFY2(statusText.match(statuses.last()).hasMatch(), qPrintable(statuses.last()));
        QCOMPARE(Bar()->text(), QStringLiteral("Saved"));
        QCOMPARE(window_->LogText().count(QStringLiteral("mergeing finished")), 2);
        // The log opens the merge with what is merged, where to and how.
        const QRegularExpression startLine(
            QStringLiteral("\nMerging .+video\\.mp4 with 3 songs into ") +
            QRegularExpression::escape(QPath(out_)) +
            QStringLiteral(": MP4, Auto - Original, quality .*even loudness\n"));
        QVERIFY2(startLine.match(window_->LogText()).hasMatch(), qPrintable(window_->LogText()));
        // "Even Loudness", never stored, is on: each song is measured (on the
        // merge's worker) and its gain named.
        QVERIFY(window_->findChild<QCheckBox*>(QStringLiteral("chkEvenLoudness"))->isChecked());
        QCOMPARE(window_->LogText().count(QRegularExpression(
                     QStringLiteral("Even loudness: .*song\\d+\\.mp3 measures .* LUFS .*; gain "))),
                 3);
        QVERIFY(desktop_->Messages.empty());
        QCOMPARE(desktop_->OpenedFolders, QStringList{QPath(out_)});
        CheckIdleAndClean();

        const auto names = FolderEntries(out_);
        QCOMPARE(names.size(), std::size_t{1});
        const fs::path file = out_ / names[0];
        QVERIFY(names[0].rfind("merger-video-", 0) == 0);
        QCOMPARE(QString::fromStdString(StreamCodec(file, "v")).isEmpty(), false);
        QVERIFY(std::abs(StreamSeconds(file, "a") - 20) < 0.3);
        QVERIFY(std::abs(ToneAt(file, 5) - 440) < 15);
        QVERIFY(std::abs(ToneAt(file, 15) - 880) < 15);
        QVERIFY(std::abs(ToneAt(file, 19) - 880) < 15);

        // The log says where it went, the status line names the file (its
        // folder is the Output Folder's); "Play" and "Show in Folder" hand the
        // file and its folder to the desktop.
        const auto savedLine = [](const QString& namePattern) {
            return QRegularExpression(
                QStringLiteral("^Saved ") + namePattern +
                QStringLiteral(", \\d+\\.\\d MB, 00:00:(19|20)\\.\\d\\d\\d$"));
        };
        // The name, shortened in its middle when the row is narrow.
        const QString name = QString::fromStdString(names[0]);
        const QString namePattern = QRegularExpression::escape(name.left(2)) +
                                    QStringLiteral(".*") +
                                    QRegularExpression::escape(name.right(2));
        QVERIFY2(savedLine(namePattern).match(Status()).hasMatch(), qPrintable(Status()));
        const QString logLine = window_->LogText().section(QLatin1Char('\n'), -1);
        QVERIFY2(savedLine(QRegularExpression::escape(QPath(file))).match(logLine).hasMatch(),
                 qPrintable(logLine));
        QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("lblStatus"))->toolTip(), logLine);
        QVERIFY(Button("btnPlayOutput")->isVisible());
        QVERIFY(Button("btnShowOutput")->isVisible());
        Button("btnPlayOutput")->click();
        Button("btnShowOutput")->click();
        QCOMPARE(desktop_->OpenedFolders, (QStringList{QPath(out_), QPath(file), QPath(out_)}));

        // A song added for the next merge: the last one's end is no longer shown.
        window_->AddAudioFiles({Media("song440.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QVERIFY(!Button("btnPlayOutput")->isVisible());
        QCOMPARE(Bar()->text(), QStringLiteral("0%"));
        QCOMPARE(Status(), QStringLiteral("00:00:00"));
    }

    void stopDuringTheFinalTask() {
        ListFiles("large.mp4");
        bool stopped = false;
        MergeWhile([&] {
            if (!stopped && window_->Merging() && OutputSize(out_) > 0) {
                stopped = true;
                Button("btnStop")->click();
                QCOMPARE(window_->Mode(), TWindowMode::Idle);
            }
        });
        QVERIFY(stopped);
        CheckIdleAndClean();
        // The stop is said, with how far it got and the part that was kept.
        QVERIFY2(Status().startsWith(QStringLiteral("Stopped at ")), qPrintable(Status()));
        QVERIFY2(Status().endsWith(QStringLiteral(" is kept")), qPrintable(Status()));
        QVERIFY(Bar()->text().startsWith(QStringLiteral("Stopped at ")));
        QVERIFY(Bar()->value() < 100);
        QVERIFY(Button("btnPlayOutput")->isVisible());
        // The join task finished; the final task did not.
        QCOMPARE(window_->LogText().count(QStringLiteral("mergeing finished")), 1);
        QVERIFY(!window_->Encoder().Working());

        // The stop is spent: the next merge runs to its end.
        for (const std::string& name : FolderEntries(out_)) {
            fs::remove(out_ / name);
        }
        window_->AddVideoFile(Media("video.mp4"));
        QTRY_VERIFY(!window_->OpeningFiles());
        MergeToTheEnd();
        QVERIFY(window_->LogText().contains(QStringLiteral("mergeing finished")));
        QVERIFY(OutputSize(out_) > 0);
        QVERIFY2(Status().startsWith(QStringLiteral("Saved ")), qPrintable(Status()));
        CheckIdleAndClean();
    }

    // "Preview" on: the final task's pictures show in a preview window while
    // it runs, and the merge still ends with its whole output.
    void previewShowsTheMergesPictures() {
        ListFiles("video.mp4");
        auto* preview = window_->findChild<QCheckBox*>(QStringLiteral("chkPreview"));
        QVERIFY(preview != nullptr);
        QVERIFY(!preview->isChecked());
        preview->click();
        QVERIFY(window_->Encoder().Preview());
        bool pictureSeen = false;
        MergeWhile([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                const auto* form = qobject_cast<TPreviewerForm*>(top);
                if (form != nullptr && form->isVisible() && !form->Picture().isNull()) {
                    pictureSeen = true;
                }
            }
        });
        preview->click();
        QVERIFY(!window_->Encoder().Preview());
        QVERIFY(pictureSeen);
        CheckIdleAndClean();
        QCOMPARE(window_->LogText().count(QStringLiteral("mergeing finished")), 2);
        QCOMPARE(FolderEntries(out_).size(), std::size_t{1});
    }

    void pauseHoldsTheOutputUntilResumed() {
        ListFiles("large.mp4");
        bool paused = false;
        std::int64_t sizeWhilePaused = -1;
        std::int64_t sizeLater = -1;
        MergeWhile([&] {
            if (paused || !window_->Merging() || OutputSize(out_) <= 0) {
                return;
            }
            paused = true;
            Button("btnPause")->click();
            QCOMPARE(Button("btnPause")->text(), QStringLiteral("Resume"));
            QCOMPARE(window_->Mode(), TWindowMode::Paused);
            QVERIFY(Button("btnStop")->isEnabled());
            // Held once the step under way has ended: the output has stopped
            // growing for a while.
            QDeadlineTimer limit(30000);
            QElapsedTimer unchanged;
            unchanged.start();
            for (std::int64_t size = OutputSize(out_); unchanged.elapsed() < 300;) {
                QVERIFY2(!limit.hasExpired(), "the output kept growing after Pause");
                QTest::qWait(20);
                if (const std::int64_t now = OutputSize(out_); now != size) {
                    size = now;
                    unchanged.restart();
                }
            }
            sizeWhilePaused = OutputSize(out_);
            // That nothing is written while held is the check: a look of a
            // second.
            QTest::qWait(1000);
            sizeLater = OutputSize(out_);
            Button("btnPause")->click();
            QCOMPARE(Button("btnPause")->text(), QStringLiteral("Pause"));
            QCOMPARE(window_->Mode(), TWindowMode::Busy);
        });
        QVERIFY(paused);
        QVERIFY(sizeWhilePaused > 0);
        QCOMPARE(sizeLater, sizeWhilePaused);
        QVERIFY(window_->LogText().contains(QStringLiteral("mergeing finished")));
        QVERIFY(OutputSize(out_) > sizeLater);
        CheckIdleAndClean();
    }

    void closingDuringAMergeAsksFirst() {
        // No: the merge goes on and its progress is still shown.
        ListFiles("video.mp4");
        desktop_->AnswerYes = false;
        bool asked = false;
        int progressAfterAnswer = 0;
        connect(Bar(), &QProgressBar::valueChanged, this,
                [&](int) { progressAfterAnswer += asked ? 1 : 0; });
        MergeWhile([&] {
            if (!asked && window_->Merging()) {
                asked = true;
                QVERIFY(!window_->close());
            }
        });
        QVERIFY(asked);
        QCOMPARE(desktop_->Questions,
                 QStringList{QStringLiteral("A merge is running. Stop the merge and exit? Any part "
                                            "of the video already written is kept.")});
        QVERIFY(window_->isVisible());
        QVERIFY(progressAfterAnswer > 0);
        QCOMPARE(Bar()->value(), 100);
        QVERIFY(window_->LogText().contains(QStringLiteral("mergeing finished")));
        CheckIdleAndClean();

        // Yes: the merge stops, and its end closes the window, the part
        // written so far kept as a whole file.
        for (const std::string& name : FolderEntries(out_)) {
            fs::remove(out_ / name);
        }
        window_->AddVideoFile(Media("large.mp4"));
        QTRY_VERIFY(!window_->OpeningFiles());
        desktop_->AnswerYes = true;
        bool closeAsked = false;
        MergeWhile([&] {
            // Some pictures written: a part worth keeping.
            if (!closeAsked && window_->Merging() && OutputSize(out_) > 32 * 1024) {
                closeAsked = true;
                // Not yet: the window waits for the stopped merge.
                QVERIFY(!window_->close());
            }
        });
        QVERIFY(closeAsked);
        QVERIFY(!window_->isVisible());
        QVERIFY(!window_->Merging());
        QVERIFY(!window_->Encoder().Working());
        QVERIFY(!HasTemporaryFile(out_));
        QVERIFY(desktop_->Messages.empty());
        const std::vector<std::string> left = FolderEntries(out_);
        QCOMPARE(left.size(), std::size_t{1});
        std::string errors;
        const int decoded =
            RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote((out_ / left[0]).string()) +
                           " -f null - 2>&1",
                       &errors);
        QVERIFY2(decoded == 0, (left[0] + ": " + errors).c_str());
        QVERIFY2(errors.empty(), (left[0] + ": " + errors).c_str());
    }

    // Closing while the video still opens on the merge's worker (a named pipe
    // whose writer writes nothing): the open is broken off, the window closes
    // at its end, the encoder is let go of only once the open returns, and
    // nothing is written.
    void closingWhileTheVideoOpens() {
        ListFiles("video.mp4");
        const fs::path pipe = home_->path() / "pipe.mp4";
        window_->findChild<QLineEdit*>(QStringLiteral("edtVideoFile"))->setText(QPath(pipe));
        bool closeAsked = false;
        bool lentWhenClosed = false;
        bool eventsKeptWhileLent = false;
        {
            const TBlockedOpen blocked(pipe, [&] {
                lentWhenClosed = window_->Merging() && window_->Job().EncoderLent();
                closeAsked = !window_->close();
                eventsKeptWhileLent = static_cast<bool>(window_->Encoder().OnTerminate);
            });
            QVERIFY(blocked.Made());
            MergeToTheEnd();
        }
        QVERIFY(lentWhenClosed);
        QVERIFY(closeAsked);
        QVERIFY(eventsKeptWhileLent);
        // The close's own calls on the encoder ran after the open.
        QVERIFY(!window_->Encoder().OnTerminate);
        QVERIFY(!window_->isVisible());
        QVERIFY(!window_->Merging());
        QVERIFY(!window_->Encoder().Working());
        QVERIFY(FolderEntries(out_).empty());
        QVERIFY(desktop_->Messages.empty());
    }

    void badInputEndsIdleWithNothingLeft() {
        struct Case {
            const char* what;
            const char* video;
            QStringList songs;
            const char* line;  // the failure line's start
            bool removeLastSongWhenListed = false;
        };
        const Case cases[] = {
            {"video not media", "notes.txt", {Media("song440.mp3")}, "***Video file open error: "},
            {"song not media",
             "video.mp4",
             {Media("broken.mp3"), Media("song880.mp3")},
             "***Audio file open error: "},
            {"video without picture", "song1320.mp3", {Media("song440.mp3")}, "***No video stream"},
            {"song removed from the disk after it was listed",
             "video.mp4",
             {Media("song440.mp3"), Media("gone.mp3")},
             "***Audio file open error: ",
             true},
        };
        for (const Case& c : cases) {
            if (c.removeLastSongWhenListed) {
                QVERIFY(QFile::copy(Media("song880.mp3"), c.songs.last()));
            }
            desktop_->Messages.clear();
            window_->ClearClicked();
            window_->AddVideoFile(Media(c.video));
            QTRY_VERIFY(!window_->OpeningFiles());
            window_->AddAudioFiles(c.songs);
            QTRY_VERIFY(!window_->OpeningFiles());
            if (c.removeLastSongWhenListed) {
                QVERIFY(QFile::remove(c.songs.last()));
            }
            window_->SetIdleState();
            MergeToTheEnd();
            QVERIFY2(window_->LogText().contains(QLatin1String(c.line)), c.what);
            QVERIFY2(Status().startsWith(QLatin1String(c.line + 3)), c.what);
            // The failure line names each file once; the bar shows the end.
            for (const QString& line : window_->LogText().split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String(c.line))) {
                    for (const QString& file : QStringList{Media(c.video)} + c.songs) {
                        QVERIFY2(line.count(file) <= 1, qPrintable(line));
                    }
                }
            }
            QCOMPARE(Bar()->text(), QStringLiteral("Failed"));
            // Said once, in a box.
            QVERIFY2(desktop_->Messages.size() == 1, c.what);
            QVERIFY2(desktop_->Messages[0].Text.startsWith(QLatin1String(c.line + 3)), c.what);
            QCOMPARE(desktop_->Messages[0].Title, QStringLiteral("Tavrin"));
            CheckIdleAndClean();
            QVERIFY2(FolderEntries(out_).empty(), c.what);
        }
    }

    void aFailedMergeTakesAwayTheFoldersItMade() {
        const fs::path made = home_->path() / "new";
        QVERIFY(window_->Settings().SetOutputDir((made / "sub").string()));
        window_->ShowOutputFolder(QPath(made / "sub"));
        window_->AddVideoFile(Media("video.mp4"));
        QTRY_VERIFY(!window_->OpeningFiles());
        window_->AddAudioFiles({Media("broken.mp3"), Media("song880.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        MergeToTheEnd();
        QVERIFY(window_->LogText().contains(QStringLiteral("***Audio file open error: ")));
        CheckIdleAndClean();
        QVERIFY2(!fs::exists(made), "the folders made for the failed merge are left");
        // A merge that writes keeps them.
        window_->ClearClicked();
        ListFiles("video.mp4");
        MergeToTheEnd();
        QVERIFY(window_->LogText().contains(QStringLiteral("mergeing finished")));
        QCOMPARE(FolderEntries(made / "sub").size(), std::size_t{1});
    }

    void aCutOffSongIsMergedAndTheLogSaysWhereItEnds() {
        // The song's header states 10 s; the bytes stop half-way.
        const fs::path cut = home_->path() / "cut.mp3";
        {
            const fs::path whole = media_->path() / "song440.mp3";
            std::ifstream in(whole, std::ios::binary);
            std::string bytes(fs::file_size(whole) / 2, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            std::ofstream(cut, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        window_->AddVideoFile(Media("video.mp4"));
        QTRY_VERIFY(!window_->OpeningFiles());
        window_->AddAudioFiles({QPath(cut), Media("song880.mp3"), Media("song1320.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        MergeToTheEnd();
        const QString log = window_->LogText();
        QVERIFY2(log.contains(QPath(cut) + QStringLiteral(": the file ends early, at 00:00:0")),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("mergeing broken")), qPrintable(log));
        QVERIFY(desktop_->Messages.empty());
        CheckIdleAndClean();
        QVERIFY(OutputSize(out_) > 0);
    }

    void outputFolderGoneBeforeMerge() {
        ListFiles("video.mp4");
        // Removed: made again, and the merge writes into it.
        fs::remove_all(out_);
        MergeToTheEnd();
        QVERIFY(OutputSize(out_) > 0);
        CheckIdleAndClean();

        // Cannot be made (a file stands in its way): a warning, a line that
        // says why, the default folder shown, nothing written.
        fs::remove_all(out_);
        std::ofstream(out_) << "in the way\n";
        desktop_->Messages.clear();
        MergeToTheEnd();
        QVERIFY(!desktop_->Messages.empty());
        QCOMPARE(desktop_->Messages[0].Title, QStringLiteral("Warning"));
        QVERIFY(desktop_->Messages[0].Text.contains(QPath(out_)));
        QVERIFY(window_->LogText().contains(QStringLiteral("***Cannot do convert, error: ")));
        QCOMPARE(window_->OutputFolderBox()->text(), QPath(home_->path() / "tavrin"));
        QCOMPARE(window_->Mode(), TWindowMode::Idle);
        QVERIFY(fs::is_regular_file(out_));
        QVERIFY(FolderEntries(home_->path() / "tavrin").empty());
    }

    void fullDisk() {
        // A small file system of its own; only where this user may mount one.
        const fs::path small = home_->path() / "small";
        fs::create_directories(small);
        if (RunCommand("mount -t tmpfs -o size=160k tmpfs " + ShellQuote(small.string()) +
                       " 2>/dev/null") != 0) {
            QSKIP("cannot mount a small file system here");
        }
        struct Unmount {
            fs::path folder;
            ~Unmount() { RunCommand("umount " + ShellQuote(folder.string())); }
        } unmount{small};
        QVERIFY(window_->Settings().SetOutputDir(small.string()));
        window_->ShowOutputFolder(QPath(small));
        ListFiles("video.mp4");
        MergeToTheEnd();
        QVERIFY(!desktop_->Messages.empty());
        QCOMPARE(window_->Mode(), TWindowMode::Idle);
        QVERIFY(!window_->Merging());
        QVERIFY2(FolderEntries(small).empty(), qPrintable(window_->LogText()));
    }
};

QTEST_MAIN(MergeWindowTest)
#include "merge_window_test.moc"
