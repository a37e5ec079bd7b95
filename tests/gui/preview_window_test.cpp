// The audio preview in the main window with the real player, SDL's disk
// audio driver and no display: which buttons "Play", "Pause", "Stop" and the
// player's states switch, the probes' log lines, and the playing position in
// the status label. The player runs its own threads.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/gui/main_window.h"
#include "fixtures/media_fixtures.h"
#include "window_seams_support.h"

using namespace tavrin;
using namespace tavrin::testing;

// Each test function gets a new main window and fake desktop; the temporary folder, home, SDL disk
// driver and the three tones are made once for all of them.
class PreviewWindowTest : public QObject {
    Q_OBJECT

private:
    // Made in initTestCase and kept for the whole run.
    std::unique_ptr<TempDir> dir_;
    std::shared_ptr<TFakeDesktop> desktop_;
    std::unique_ptr<TfrmMain> window_;
    QStringList tones_;

    // Widgets are found by object name; findChild gives null when no widget has that name.
    QPushButton* Button(const char* name) const {
        return window_->findChild<QPushButton*>(QLatin1String(name));
    }
    QTreeWidget* List() const {
        return window_->findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
    }
    QString Status() const {
        return window_->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
    }
    bool Enabled(const char* name) const { return Button(name)->isEnabled(); }

private slots:
    void initTestCase() {
        StartWindowRuntime();
        dir_ = std::make_unique<TempDir>();
        // The window's home lives inside the temporary folder, and the disk driver writes the
        // played sound to sound.raw there.
        UseOwnHome(QPath(dir_->path() / "home"));
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", (dir_->path() / "sound.raw").c_str(), 1);
        for (int i = 0; i < 3; ++i) {
            // Three tones that differ in their last argument: 300 + 200 * i gives 300, 500 and 700
            // for i = 0, 1 and 2.
            const auto tone =
                MakeTone(*dir_, "tone" + std::to_string(i) + ".wav", 1.5, 300 + 200 * i);
            QVERIFY(std::filesystem::exists(tone));
            tones_ << QPath(tone);
        }
    }

    void cleanupTestCase() {
        // The window is released before StopWindowRuntime.
        window_.reset();
        ::unsetenv("SDL_DISKAUDIOFILE");
        StopWindowRuntime();
    }

    void init() {
        desktop_ = std::make_shared<TFakeDesktop>();
        window_ = std::make_unique<TfrmMain>(FakeSeams(desktop_));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() { window_.reset(); }

    // With an empty list, Play adds nothing to the log and starts nothing.
    void emptyListPlaysNothing() {
        const QString log = window_->LogText();
        window_->PlayClicked();
        QCOMPARE(window_->LogText(), log);
        QVERIFY(!window_->Preview().Playing());
    }

    void playPauseStopAndTheButtons() {
        window_->AddAudioFiles(tones_);
        QTRY_VERIFY(!window_->OpeningFiles());
        List()->setCurrentItem(List()->topLevelItem(1));
        // The log length before the click, so only the lines that Play adds are searched.
        const qsizetype logBefore = window_->LogText().size();
        Button("btnPlay")->click();

        // Every row probed in order, then the selected one plays.
        const QString probes = window_->LogText().mid(logBefore);
        // Play probes every row in list order, so the three paths appear in that order even though
        // row 1 is the one played.
        const qsizetype first = probes.indexOf(tones_[0]);
        const qsizetype second = probes.indexOf(tones_[1]);
        const qsizetype third = probes.indexOf(tones_[2]);
        QVERIFY(first >= 0 && first < second && second < third);
        // While the preview starts, these buttons are off but the list stays enabled.
        for (const char* name :
             {"btnAddVideo", "btnAddAudio", "btnStart", "btnStop", "btnPause", "btnClear"}) {
            QVERIFY2(!Enabled(name), name);
        }
        QVERIFY(List()->isEnabled());
        // Stop and Pause are enabled later by the player's own threads, so these checks wait.
        QTRY_VERIFY_WITH_TIMEOUT(Enabled("btnPlayStop") && Enabled("btnPlayPause"), 5000);
        QVERIFY(window_->Preview().Playing());
        // The position shows as "00:00:0" followed by one more digit while the tone plays.
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("00:00:0")), 5000);

        // Pause switches its text between "Resume" and "Pause" at once, with no wait.
        Button("btnPlayPause")->click();
        QCOMPARE(Button("btnPlayPause")->text(), QStringLiteral("Resume"));
        Button("btnPlayPause")->click();
        QCOMPARE(Button("btnPlayPause")->text(), QStringLiteral("Pause"));

        // Add Audio returns at once on Stop; Stop and Pause go off only after the player has
        // stopped.
        Button("btnPlayStop")->click();
        QVERIFY(Enabled("btnAddAudio"));
        QTRY_VERIFY_WITH_TIMEOUT(!Enabled("btnPlayStop") && !Enabled("btnPlayPause"), 5000);
        for (const char* name : {"btnAddVideo", "btnStart", "btnClear"}) {
            QVERIFY2(Enabled(name), name);
        }
    }

    // "Play" with no row selected plays the first song; a selected row plays
    // that row.
    void playTakesTheSelectedRowOrElseTheFirst() {
        window_->AddAudioFiles(tones_);
        QTRY_VERIFY(!window_->OpeningFiles());
        struct Case {
            int selected;  // -1: none
            int played;
        };
        // No-selection cases come both before and after row 2, so a selection left from the play
        // before must not carry over.
        for (const Case c : {Case{-1, 0}, Case{2, 2}, Case{-1, 0}}) {
            // Both the selection and the current item are cleared, so -1 really means no row.
            List()->clearSelection();
            List()->setCurrentItem(nullptr);
            if (c.selected >= 0) {
                List()->setCurrentItem(List()->topLevelItem(c.selected));
            }
            Button("btnPlay")->click();
            QTRY_VERIFY_WITH_TIMEOUT(window_->Preview().Playing(), 5000);
            QCOMPARE(QString::fromStdString(window_->Preview().PlayingFile()), tones_[c.played]);
            Button("btnPlayStop")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!window_->Preview().Playing(), 5000);
        }
    }

    void theEndOfTheSongFreesTheWindow() {
        window_->AddAudioFiles({tones_[0]});
        QTRY_VERIFY(!window_->OpeningFiles());
        // A double click on a row plays it too.
        List()->setCurrentItem(List()->topLevelItem(0));
        // The signal is emitted directly, with no mouse clicks.
        emit List()->itemDoubleClicked(List()->topLevelItem(0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Enabled("btnPlayStop"), 5000);
        // This wait lasts until the tone ends on its own, with no Stop pressed.
        QTRY_VERIFY_WITH_TIMEOUT(!Enabled("btnPlayStop"), 10000);
        for (const char* name : {"btnAddVideo", "btnStart", "btnClear"}) {
            QVERIFY2(Enabled(name), name);
        }
        QVERIFY(!Enabled("btnPlayPause"));
        QVERIFY(List()->isEnabled());
    }

    void anUnreadableRowStopsThePlay() {
        const auto broken = dir_->path() / "broken.wav";
        // Text in a .wav file, which the probe cannot read.
        std::ofstream(broken) << "not a song";
        window_->AddAudioFiles({tones_[0], tones_[1], QPath(broken)});
        QTRY_VERIFY(!window_->OpeningFiles());
        window_->PlayClicked();
        // The same "failed to load" line goes to both the log and the status, and nothing plays.
        const QString line = QStringLiteral("failed to load ") + QPath(broken);
        QVERIFY(window_->LogText().contains(line));
        QCOMPARE(Status(), line);
        QVERIFY(!window_->Preview().Playing());
    }

    // No sound device: the status line says so, and the window is as before.
    void noSoundDeviceIsSaid() {
        window_->AddAudioFiles({tones_[0]});
        QTRY_VERIFY(!window_->OpeningFiles());
        ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        window_->PlayClicked();
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        QVERIFY2(Status().startsWith(QStringLiteral("Cannot play ") + tones_[0] + ": "),
                 qPrintable(Status()));
        QVERIFY(!window_->Preview().Playing());
        QVERIFY(Enabled("btnAddAudio"));
        QVERIFY(Enabled("btnPlay"));
        QVERIFY(!Enabled("btnPlayStop"));
        QVERIFY(!Enabled("btnPlayPause"));
        // With a device again, the song plays.
        window_->PlayClicked();
        QTRY_VERIFY(window_->Preview().Playing());
        window_->PlayStopClicked();
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
