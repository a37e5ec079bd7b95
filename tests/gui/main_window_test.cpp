// The main window without merging: its controls after start, adding the video
// and the audio files through the (replaced) open dialog, ordering and
// clearing the list, the idle, busy and paused states, dropped files, the
// choices kept across a restart, and closing.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/settings.h"
#include "app/gui/file_filters.h"
#include "app/gui/file_list_delegate.h"
#include "app/gui/main_window.h"
#include "app/gui/timeline_view.h"
#include "app/gui/window_seams.h"
#include "core/merge_test_support.h"
#include "window_seams_support.h"

using namespace tavrin;
using namespace tavrin::testing;
namespace fs = std::filesystem;

// Qt Test case for the main window. Before each slot, init() gives it a new home folder, a new
// fake desktop and a freshly shown window, and cleanup() tears them down after it. Only the media
// folder carries over from one slot to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Media files made once in initTestCase and read by every slot; they outlive each slot's
    // window and home folder.
    std::unique_ptr<TempDir> media_;
    // Per-slot home folder handed to UseOwnHome. Settings the window keeps across a restart live
    // under it, so a restart inside one slot sees them, while the next slot starts from a first
    // start again.
    std::unique_ptr<TempDir> home_;
    // Shared with the seams built in OpenWindow, so the test and the window see the same object.
    // Answers set here and the files, folders, URLs and questions it records hold across a restart
    // within one slot.
    std::shared_ptr<TFakeDesktop> desktop_;
    // Replaced by OpenWindow to play a restart; cleanup resets it before home_, so the window goes
    // while its home folder still exists.
    std::unique_ptr<TfrmMain> window_;

    // Absolute path of a file in the media folder, converted with QPath, for comparing with what
    // the window shows.
    QString Media(const char* name) const { return QPath(media_->path() / name); }

    // T defaults to QWidget, so Control("name") gives a plain widget where only its enabled state
    // or geometry is checked.
    template <typename T = QWidget>
    T* Control(const char* name) const {
        // Finds the control by its objectName anywhere under the window. A missing name ends the
        // whole run through qFatal instead of dereferencing null, so a renamed control shows up at
        // once with its name printed.
        T* control = window_->findChild<T*>(QLatin1String(name));
        if (control == nullptr) {
            qFatal("no control %s", name);
        }
        return control;
    }
    QPushButton* Button(const char* name) const { return Control<QPushButton>(name); }
    QTreeWidget* List() const { return Control<QTreeWidget>("lvFiles"); }
    // Text of the status label, which the slots read for error lines and measurement lines.
    QString Status() const { return Control<QLabel>("lblStatus")->text(); }

    // Builds the window on the current fake desktop and waits until it is exposed, so geometry,
    // focus and grabs see a laid-out window. Calling it after window_.reset() is how the slots
    // play a restart with the same home folder.
    void OpenWindow() {
        window_ = std::make_unique<TfrmMain>(FakeSeams(desktop_));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Each row as "file|duration" from columns 0 and 1; upDownAndClear splits these strings on '|'
    // to rebuild the rows.
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            rows << List()->topLevelItem(i)->text(0) + QLatin1Char('|') +
                        List()->topLevelItem(i)->text(1);
        }
        return rows;
    }

    // Adds three songs without the dialog. Opening runs while the event loop goes on, so
    // QTRY_VERIFY keeps serving events until OpeningFiles() is false (five seconds by default)
    // before the rows are counted.
    void ListThreeSongs() {
        window_->AddAudioFiles({Media("song440.mp3"), Media("song880.mp3"), Media("short.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 3);
    }

    // Makes the given row current; callers that want no selection clear current item and selection
    // themselves.
    void Select(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }

private slots:
    // Runs once before all slots: starts the window runtime and builds the shared media folder,
    // adding a silent video and a song without a stored duration to the files MakeMergeMediaSet
    // makes.
    void initTestCase() {
        StartWindowRuntime();
        media_ = std::make_unique<TempDir>();
        MakeMergeMediaSet(*media_);
        const std::string dir = ShellQuote(media_->path().string());
        // A video without sound, and a song whose container keeps no duration.
        QVERIFY(RunFfmpeg("-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -c:v mpeg4 " +
                          ShellQuote((media_->path() / "silent.mp4").string())));
        // The song is written to pipe:1 and redirected by the shell, so the Matroska muxer cannot
        // seek back to write a duration. RunCommand's result is compared with 0 as the command's
        // exit status.
        QCOMPARE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:duration=2 "
                            "-c:a libopus -f matroska pipe:1 > " +
                            ShellQuote((media_->path() / "noduration.mka").string())),
                 0);
        // Each file the slots open must exist before any slot runs; QVERIFY2 names the missing
        // one.
        for (const char* name : {"video.mp4", "song440.mp3", "song880.mp3", "short.mp3",
                                 "silent.mp4", "noduration.mka", "notes.txt"}) {
            QVERIFY2(fs::exists(media_->path() / name), name);
        }
    }

    // The window is destroyed before the runtime it was started on is stopped.
    void cleanupTestCase() {
        window_.reset();
        StopWindowRuntime();
    }

    // Runs before each slot. The new home folder is made current before the window opens, so the
    // window reads first-start settings; controlsAfterStart checks the fallback output folder
    // under it.
    void init() {
        home_ = std::make_unique<TempDir>();
        UseOwnHome(QPath(home_->path()));
        desktop_ = std::make_shared<TFakeDesktop>();
        OpenWindow();
    }

    // Sets the fake desktop's answer back to yes, whatever the slot left it at, then destroys the
    // window and the home folder in that order.
    void cleanup() {
        desktop_->AnswerYes = true;
        window_.reset();
        home_.reset();
    }

    // Checks each button's caption and enabled state from a table. With nothing listed, only the
    // buttons that need no song are on.
    void controlsAfterStart() {
        struct Expected {
            const char* name;
            const char* caption;
            bool enabled;
        };
        const Expected buttons[] = {
            {"btnStart", "Merge", false},
            {"btnStop", "Stop", false},
            {"btnPause", "Pause", false},
            {"btnExit", "Exit", true},
            {"btn_output", "...", true},
            {"btn_open", "Open", true},
            {"btnAddVideo", "Add Video", true},
            {"btnAddAudio", "Add Audio", true},
            {"btnUp", "Up", false},
            {"btnDown", "Down", false},
            {"btnClear", "Clear", false},
            {"btnPlay", "Play", false},
            {"btnPlayStop", "Stop", false},
            {"btnPlayPause", "Pause", false},
        };
        for (const Expected& expected : buttons) {
            QPushButton* button = Button(expected.name);
            QCOMPARE(button->text(), QLatin1String(expected.caption));
            QVERIFY2(button->isEnabled() == expected.enabled, expected.name);
        }
        // Merge is the one button drawn in bold.
        QVERIFY(Button("btnStart")->font().bold());
        const Expected labels[] = {
            {"lbl2", "Output Folder:", true},
            {"lbl1", "Output Video Size:", true},
            {"Label1", "Output Video Format:", true},
            {"Label2", "Duration:", true},
            {"lblDuration", "00:00:00.000", true},
            {"lblStatus", "00:00:00", true},
            {"lblShare", "Share:", true},
        };
        for (const Expected& expected : labels) {
            QCOMPARE(Control<QLabel>(expected.name)->text(), QLatin1String(expected.caption));
        }
        QCOMPARE(Control<QCheckBox>("chkVideoQuality")->text(), QStringLiteral(" Video Quality"));
        QCOMPARE(Control<QGroupBox>("grpAddVideo")->title(), QStringLiteral("Adding Video Files"));
        QCOMPARE(Control<QGroupBox>("grpAudio")->title(), QStringLiteral("Adding Audio Files"));
        QVERIFY(!Control<QLineEdit>("edtVideoFile")->isEnabled());
        QVERIFY(Control<QLineEdit>("edDirectory")->isEnabled());
        QVERIFY(!Control<QLineEdit>("edDirectory")->isReadOnly());
        QCOMPARE(Control<QProgressBar>("ProgressBar1")->value(), 0);
        QCOMPARE(Control<QProgressBar>("ProgressBar1")->maximum(), 100);
        QVERIFY(!Control<QPlainTextEdit>("mmoLog")->isVisible());
        // Panel1 has the fixed size 100x28, which the next lines use to test that it lies inside
        // grpAudio's frame.
        QCOMPARE(Control<QWidget>("Panel1")->size(), QSize(100, 28));
        // The cover box lies inside its group's frame.
        auto* group = Control<QGroupBox>("grpAudio");
        // Panel1's top-left is mapped into grpAudio's coordinates so its rectangle can be compared
        // with the group's contents rectangle. When it sticks out, the message gives both right
        // edges.
        const QRect panel(Control<QWidget>("Panel1")->mapTo(group, QPoint(0, 0)), QSize(100, 28));
        QVERIFY2(group->contentsRect().contains(panel),
                 qPrintable(QStringLiteral("%1 outside %2")
                                .arg(panel.right())
                                .arg(group->contentsRect().right())));
        QCOMPARE(List()->headerItem()->text(0), QStringLiteral("Audio Files"));
        QCOMPARE(List()->headerItem()->text(1), QStringLiteral("Duration"));
        // The name column is 550 wide. The duration column must at least fit "00:00:00.000" in the
        // list's own font, checked against font metrics rather than a fixed width.
        QCOMPARE(List()->columnWidth(0), 550);
        QVERIFY(List()->columnWidth(1) >= 80);
        QVERIFY(List()->columnWidth(1) >
                List()->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")));
        // 702x488 is the central widget's first size and 669x468 its minimum, which
        // followsTheWindowSize relies on.
        QCOMPARE(window_->centralWidget()->size(), QSize(702, 488));
        QCOMPARE(window_->centralWidget()->minimumSize(), QSize(669, 468));

        // Shown: the caption names the product and the settings are restored
        // (first start: the fallback folder under the home folder).
        QCOMPARE(window_->windowTitle(), QStringLiteral("Tavrin Free  ver 1.0.0.0 "));
        // On a first start the output folder is "tavrinfree" under the per-slot home folder, and
        // the window creates it on disk.
        QCOMPARE(Control<QLineEdit>("edDirectory")->text(), QPath(home_->path() / "tavrinfree"));
        QVERIFY(fs::is_directory(home_->path() / "tavrinfree"));
        // The 16 presets, "Original" and the four formats of today; a first
        // start offers MP4 (H.264) at the video's own size.
        QCOMPARE(Control<QComboBox>("cboVideoFormat")->count(), 21);
        QCOMPARE(Control<QComboBox>("cboVideoFormat")->currentText(),
                 QStringLiteral("MP4 (H.264)"));
        // Eight frame sizes for the default MP4 (H.264). The count follows the format:
        // choicesSurviveARestart sees 29 for MP4 and 4 for 3GP.
        QCOMPARE(Control<QComboBox>("cboFrameSize")->count(), 8);
        QCOMPARE(Control<QComboBox>("cboFrameSize")->currentText(),
                 QStringLiteral("Auto - Original"));
        // Eleven quality steps. The list is enabled because its box is ticked on a first start.
        QCOMPARE(Control<QComboBox>("cmbVideoQuality")->count(), 11);
        QVERIFY(Control<QCheckBox>("chkVideoQuality")->isChecked());
        QVERIFY(Control<QComboBox>("cmbVideoQuality")->isEnabled());
    }

    // Sizes are taken before the resize. Layout changes arrive through events, hence QTRY_VERIFY
    // on the first check after each resize.
    void followsTheWindowSize() {
        const QSize list = List()->size();
        const QSize status = Control<QLabel>("lblStatus")->size();
        const QSize bar = Control<QProgressBar>("ProgressBar1")->size();
        window_->resize(window_->width() + 200, window_->height() + 150);
        QTRY_VERIFY(List()->width() > list.width() && List()->height() > list.height());
        QVERIFY(Control<QLabel>("lblStatus")->width() > status.width());
        QVERIFY(Control<QProgressBar>("ProgressBar1")->width() > bar.width());
        // 100x100 is below the minimum, so the central widget must stay at 669x468 or larger.
        window_->resize(100, 100);
        QTRY_VERIFY(window_->centralWidget()->width() >= 669);
        QVERIFY(window_->centralWidget()->height() >= 468);
    }

    void addVideo() {
        // NextFiles is what the fake dialog returns on its next call; setting it before the click
        // stands in for the user's choice.
        desktop_->NextFiles = {Media("video.mp4")};
        window_->AddVideoClicked();
        QTRY_VERIFY(!window_->OpeningFiles());
        // The video dialog asks for a single file and offers one filter, which starts with "Video
        // Files (".
        QCOMPARE(desktop_->LastMultiple, false);
        QCOMPARE(desktop_->LastNameFilters.size(), 1);
        QVERIFY(desktop_->LastNameFilters[0].startsWith(QStringLiteral("Video Files (")));
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("video.mp4"));
        // video.mp4 from the media set lasts 20 s.
        QCOMPARE(Control<QLabel>("lblDuration")->text(), QStringLiteral("00:00:20.000"));
        QCOMPARE(window_->LastOpenedFile(), Media("video.mp4"));

        // A file that is not media: its name stays, a line says why.
        desktop_->NextFiles = {Media("notes.txt")};
        window_->AddVideoClicked();
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("notes.txt"));
        QVERIFY(window_->LogText().contains(QStringLiteral("***File load error: ") +
                                            Media("notes.txt")));
        // The file is named once, not again by the decoder's reason.
        QCOMPARE(window_->LogText().count(Media("notes.txt")), 1);
        QVERIFY(Status().startsWith(QStringLiteral("File load error: ")));
        // The failed open does not replace the last opened file, which still names video.mp4.
        QCOMPARE(window_->LastOpenedFile(), Media("video.mp4"));

        // Cancelled: nothing changes.
        desktop_->NextFiles.clear();
        window_->AddVideoClicked();
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("notes.txt"));
    }

    void dialogFiltersMatchAnyLetterCase() {
        desktop_->NextFiles.clear();
        window_->AddAudioClicked();
        QTRY_VERIFY(!window_->OpeningFiles());
        // The audio dialog allows several files and offers two filters, audio first, then video,
        // since videos can also serve as sound.
        QCOMPARE(desktop_->LastMultiple, true);
        const QStringList audio = desktop_->LastNameFilters;
        QCOMPARE(audio.size(), 2);
        QVERIFY(audio[0].startsWith(QStringLiteral("All Supported Audio Formats (")));
        QVERIFY(audio[1].startsWith(QStringLiteral("All Supported Video Formats (")));
        // Matches in any letter case. "song.mp3.part" and a bare "mp3" fail, so a pattern must
        // match the whole name, including the dot before the suffix.
        for (const char* name : {"song.mp3", "SONG.MP3", "Song.Flac", "clip.mkv", "take.M4A"}) {
            QVERIFY2(MatchesNameFilters(QLatin1String(name), audio), name);
        }
        for (const char* name : {"notes.txt", "song.mp3.part", "mp3"}) {
            QVERIFY2(!MatchesNameFilters(QLatin1String(name), audio), name);
        }
        // DialogNameFilters turns kVideoFileFilter into the dialog's list; a mixed-case mp4
        // matches it and an mp3 does not.
        const QStringList video = DialogNameFilters(kVideoFileFilter);
        QVERIFY(MatchesNameFilters(QStringLiteral("holiday.Mp4"), video));
        QVERIFY(!MatchesNameFilters(QStringLiteral("song.mp3"), video));
        // The patterns read as people write them.
        QVERIFY2(video[0].startsWith(QStringLiteral("Video Files (*.avi *.avm *.asf ")),
                 qPrintable(video[0]));
        // No '[' anywhere: the case rule is not written into the filter text as bracket classes.
        QVERIFY(!audio.join(QString()).contains(QLatin1Char('[')));

        // The dialog itself lists songs of any letter case and nothing else.
        TempDir folder;
        // One upper-case song, one lower-case song and one file that is not media.
        for (const char* name : {"TAKE.MP3", "song.flac", "notes.txt"}) {
            std::ofstream(folder / name) << "x";
        }
        // A real dialog over that folder, built with the audio filters and multiple selection. Its
        // file system model fills in the background, so the row count is polled with QTRY_COMPARE.
        const auto dialog = MakeOpenDialog(nullptr, audio, true, QPath(folder.path()));
        const auto* model = dialog->findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        const QModelIndex listed = model->index(QPath(folder.path()));
        // Two rows out of three files: notes.txt is hidden, and the upper-case TAKE.MP3 is listed.
        QTRY_COMPARE(model->rowCount(listed), 2);
        QStringList names;
        for (int row = 0; row < 2; ++row) {
            names << model->index(row, 0, listed).data().toString();
        }
        // Sorted so that only the names are compared, not the order in which the model lists them.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("TAKE.MP3"), QStringLiteral("song.flac")}));
    }

    // Each open dialog starts where the last one of its kind was left, after a
    // restart too.
    void openDialogsRememberTheirFolders() {
        desktop_->NextFiles = {Media("video.mp4")};
        window_->AddVideoClicked();
        // Read right after the click, before the wait, since the click itself asks the fake
        // dialog. On a first start no start folder is passed.
        QCOMPARE(desktop_->LastStartFolder, QString());
        QTRY_VERIFY(!window_->OpeningFiles());
        // The song is copied into a folder of its own, so the audio dialog's folder differs from
        // the video dialog's.
        const QString songs = QPath(home_->path() / "songs");
        QVERIFY(QDir().mkpath(songs));
        QVERIFY(QFile::copy(Media("song440.mp3"), songs + "/a.mp3"));
        desktop_->NextFiles = {songs + "/a.mp3"};
        window_->AddAudioClicked();
        QCOMPARE(desktop_->LastStartFolder, QString());
        QTRY_VERIFY(!window_->OpeningFiles());

        // Restart with the same home folder. Each dialog kind now starts in the folder its last
        // file came from: the media folder for the video, the songs folder for the audio.
        window_.reset();
        OpenWindow();
        desktop_->NextFiles.clear();
        window_->AddVideoClicked();
        QCOMPARE(desktop_->LastStartFolder, QPath(media_->path()));
        // NextFiles is still empty, so this dialog is cancelled as well; only its start folder
        // matters here.
        window_->AddAudioClicked();
        QCOMPARE(desktop_->LastStartFolder, songs);
    }

    void addAudioThreeFilesFirstWithoutSound() {
        // The video without sound is listed first, ahead of two real songs.
        desktop_->NextFiles = {Media("silent.mp4"), Media("song440.mp3"), Media("song880.mp3")};
        window_->AddAudioClicked();
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 3);
        QCOMPARE(List()->topLevelItem(0)->text(0), Media("silent.mp4"));
        // song880.mp3 in row 2 lasts a little over 10 s; only the start of its duration text is
        // compared.
        QVERIFY(List()->topLevelItem(2)->text(1).startsWith(QStringLiteral("00:00:10.0")));
        // With a first row that has no sound, Merge stays off although two songs follow it.
        QVERIFY(!Button("btnStart")->isEnabled());
        QVERIFY(!Button("btnClear")->isEnabled());
        const QString log = window_->LogText();
        // The log gets the decoder's information heading and stream #0 as video at 160x120. There
        // is no stream #1 because the clip has no sound.
        QVERIFY(log.contains(QStringLiteral("***VEVarazez.FileInfoText\n")));
        QVERIFY(log.contains(QStringLiteral("\nStream #0: Video\n")));
        QVERIFY(log.contains(QStringLiteral("\n  Frame size (width X height): 160x120")));
        QVERIFY(!log.contains(QStringLiteral("Stream #1")));
        // The information heading is not a failure.
        QCOMPARE(Status(), QStringLiteral("00:00:00"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Tavrin Free  ver 1.0.0.0 "));
    }

    void addAudioWithSoundEnablesMerge() {
        window_->AddAudioFiles({Media("song440.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 1);
        QVERIFY(Rows()[0].startsWith(Media("song440.mp3") + QStringLiteral("|00:00:10.0")));
        for (const char* name :
             {"btnStart", "btnAddAudio", "btnUp", "btnDown", "btnPlay", "btnClear"}) {
            QVERIFY2(Button(name)->isEnabled(), name);
        }
        // The preview's "Stop" and "Pause" wait for a song to play.
        QVERIFY(!Button("btnPlayStop")->isEnabled());
        QVERIFY(!Button("btnPlayPause")->isEnabled());
        // The caption is the base caption followed by a blank and the song's path. The base
        // caption already ends in a blank, hence two blanks before the path.
        QCOMPARE(window_->windowTitle(),
                 QStringLiteral("Tavrin Free  ver 1.0.0.0  ") + Media("song440.mp3"));
        const QString log = window_->LogText();
        for (const char* line :
             {"\nFile Duration: 00:00:10.0", "\nStream #0: Audio\n", "\n  Audio Length: 00:00:10.0",
              "\n  Audio Sample Rate: 44100 hz\n", "\n  Audio Bit Rate: 64 kb", "\nFile Size: "}) {
            QVERIFY2(log.contains(QLatin1String(line)), line);
        }
    }

    void addAudioWithoutDuration() {
        window_->AddAudioFiles({Media("noduration.mka")});
        QTRY_VERIFY(!window_->OpeningFiles());
        // A container without a duration shows zeros in the duration column, and the log says the
        // duration is missing.
        QCOMPARE(List()->topLevelItem(0)->text(1), QStringLiteral("00:00:00.000"));
        QVERIFY(window_->LogText().contains(QStringLiteral("\nFile Duration is not preseted\n")));
    }

    void addAudioNotMediaIsListedAndExplained() {
        // A file that is not media is still listed, with a zero duration, while its error goes to
        // the log and the status label. Merge stays off although a good song follows it.
        window_->AddAudioFiles({Media("notes.txt"), Media("song440.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 2);
        QCOMPARE(List()->topLevelItem(0)->text(1), QStringLiteral("00:00:00.000"));
        QVERIFY(window_->LogText().contains(QStringLiteral("\n***File load error: ")));
        QVERIFY(Status().startsWith(QStringLiteral("File load error: ")));
        QVERIFY(!Button("btnStart")->isEnabled());
    }

    void upDownAndClear() {
        ListThreeSongs();
        const QStringList start = Rows();
        struct Case {
            const char* what;
            int selected;  // -1: none
            bool up;
            QList<int> order;  // rows of `start` after the move
            int selectedAfter;
        };
        // Moving the selected row swaps it with its neighbour, and the selection follows it. The
        // first row up and the last row down change nothing, and with no selection nothing moves
        // or becomes selected. Example "second down": rows 0,1,2 become 0,2,1, with row 2
        // selected.
        const Case cases[] = {
            {"second up", 1, true, {1, 0, 2}, 0},
            {"first up", 0, true, {0, 1, 2}, 0},
            {"second down", 1, false, {0, 2, 1}, 2},
            {"last down", 2, false, {0, 1, 2}, 2},
            {"no selection up", -1, true, {0, 1, 2}, -1},
            {"no selection down", -1, false, {0, 1, 2}, -1},
        };
        for (const Case& c : cases) {
            // Each case rebuilds the list straight into the tree widget from the saved
            // "file|duration" strings rather than through AddAudioFiles, so no opening has to be
            // awaited.
            List()->clear();
            for (const QString& row : start) {
                new QTreeWidgetItem(List(), row.split(QLatin1Char('|')));
            }
            if (c.selected >= 0) {
                Select(c.selected);
            } else {
                // The "-1" cases clear both the current item and the selection, so neither can
                // pick a row.
                List()->setCurrentItem(nullptr);
                List()->clearSelection();
            }
            c.up ? window_->UpClicked() : window_->DownClicked();
            QStringList expected;
            for (const int i : c.order) {
                expected << start[i];
            }
            QVERIFY2(Rows() == expected, c.what);
            const QList<QTreeWidgetItem*> selected = List()->selectedItems();
            if (c.selectedAfter < 0) {
                QVERIFY2(selected.isEmpty(), c.what);
            } else {
                QVERIFY2(selected.size() == 1 &&
                             List()->indexOfTopLevelItem(selected[0]) == c.selectedAfter,
                         c.what);
            }
        }

        // A single row moves nowhere.
        List()->clear();
        // With a single row, neither Down nor Up moves it.
        new QTreeWidgetItem(List(), start[0].split(QLatin1Char('|')));
        Select(0);
        window_->DownClicked();
        window_->UpClicked();
        QCOMPARE(Rows(), QStringList{start[0]});

        // Clear empties the list and turns off every button that needs a song, leaving Add Audio
        // on.
        window_->ClearClicked();
        QCOMPARE(List()->topLevelItemCount(), 0);
        for (const char* name : {"btnStart", "btnStop", "btnPause", "btnUp", "btnDown", "btnPlay",
                                 "btnPlayStop", "btnPlayPause", "btnClear"}) {
            QVERIFY2(!Button(name)->isEnabled(), name);
        }
        QVERIFY(Button("btnAddAudio")->isEnabled());
    }

    // Delete and the list's menu remove the selected song; the menu also
    // shows its folder; during a merge nothing leaves the list.
    void removingSongsOneByOne() {
        ListThreeSongs();
        const QStringList start = Rows();
        // SongMenu gives no menu while no row is selected.
        QVERIFY(window_->SongMenu() == nullptr);  // nothing selected
        Select(1);
        // Delete on the list removes the selected row 1, and the row that took its place becomes
        // current.
        QTest::keyClick(List(), Qt::Key_Delete);
        QCOMPARE(Rows(), (QStringList{start[0], start[2]}));
        QCOMPARE(List()->indexOfTopLevelItem(List()->currentItem()), 1);  // the one after

        // The test owns the menu through the unique_ptr. Its actions are Remove, Play and Show in
        // Folder, in that order.
        const std::unique_ptr<QMenu> menu = window_->SongMenu();
        QVERIFY(menu != nullptr);
        QStringList captions;
        for (const QAction* action : menu->actions()) {
            captions << action->text();
        }
        QCOMPARE(captions, (QStringList{QStringLiteral("Remove"), QStringLiteral("Play"),
                                        QStringLiteral("Show in Folder")}));
        // Show in Folder hands the selected song's folder, the media folder, to the desktop.
        menu->actions().at(2)->trigger();
        QCOMPARE(desktop_->OpenedFolders, QStringList{QPath(media_->path())});

        // While busy, Delete does nothing, Remove is disabled, and both rows stay.
        window_->SetBusyState();
        QTest::keyClick(List(), Qt::Key_Delete);
        QVERIFY(!window_->SongMenu()->actions().at(0)->isEnabled());
        QCOMPARE(Rows().size(), 2);
        window_->SetIdleState();

        // The last song removed: the window is as after "Clear".
        window_->SongMenu()->actions().at(0)->trigger();
        QTest::keyClick(List(), Qt::Key_Delete);
        QCOMPARE(List()->topLevelItemCount(), 0);
        QVERIFY(!Button("btnStart")->isEnabled());
        QVERIFY(!Button("btnClear")->isEnabled());
        QVERIFY(Button("btnAddAudio")->isEnabled());
    }

    void busyPausedAndIdle() {
        ListThreeSongs();
        const char* const merging[] = {"btnStop", "btnPause"};
        const char* const others[] = {"btnStart",    "btn_output",  "btnExit",
                                      "btnAddVideo", "btnAddAudio", "btnUp",
                                      "btnDown",     "btnClear",    "btnPlay"};
        // The merge choices too: a merge reads them once, as it starts.
        const char* const lists[] = {"cboVideoFormat",  "cboFrameSize", "cmbVideoQuality",
                                     "chkVideoQuality", "spnFadeOut",   "chkRepeatSongs",
                                     "spnVideoSound",   "spnFadeIn",    "spnCrossfade",
                                     "chkEvenLoudness", "edDirectory"};
        // In the busy checks, Stop and Pause are the only buttons of these lists that work, and
        // every merge choice is disabled; idle reverses both. The list's state is passed
        // separately, because pausing leaves it as it is. Open stays on in every state.
        const auto check = [&](bool busy, bool listEnabled) {
            for (const char* name : merging) {
                QVERIFY2(Button(name)->isEnabled() == busy, name);
            }
            for (const char* name : others) {
                QVERIFY2(Button(name)->isEnabled() != busy, name);
            }
            for (const char* name : lists) {
                QVERIFY2(Control(name)->isEnabled() != busy, name);
            }
            QCOMPARE(List()->isEnabled(), listEnabled);
            QVERIFY(Button("btn_open")->isEnabled());
            // No song plays: the preview's "Stop" and "Pause" have nothing to act on.
            QVERIFY(!Button("btnPlayStop")->isEnabled());
            QVERIFY(!Button("btnPlayPause")->isEnabled());
            // The preview switch works while the merge runs.
            QVERIFY(Control("chkPreview")->isEnabled());
        };
        window_->SetBusyState();
        check(true, false);
        QCOMPARE(window_->Mode(), TWindowMode::Busy);
        // Pausing leaves the list as it is, whichever state it is in.
        window_->SetPausedState();
        check(true, false);
        List()->setEnabled(true);
        window_->SetPausedState();
        check(true, true);

        // Idle again: every choice is usable, the quality list even with its
        // box unticked, and the output folder is shown once.
        Control<QCheckBox>("chkVideoQuality")->setChecked(false);
        window_->SetIdleState();
        check(false, true);
        // Going idle after a busy state hands the output folder to the desktop once. The second
        // SetIdleState, with no merge in between, adds nothing.
        QCOMPARE(desktop_->OpenedFolders, QStringList{Control<QLineEdit>("edDirectory")->text()});
        window_->SetIdleState();
        QCOMPARE(desktop_->OpenedFolders.size(), 1);
        // With no merge running, "Stop" and "Pause" change nothing.
        window_->StopClicked();
        window_->PauseClicked();
        QCOMPARE(Button("btnPause")->text(), QStringLiteral("Pause"));
        QCOMPARE(window_->Mode(), TWindowMode::Idle);
    }

    void rowColours() {
        struct Case {
            int row;
            bool selected;
            bool focused;
            QColor fill;
            QColor frame;  // invalid: none
        };
        // In these cases the unselected rows 0 and 2 are white and row 1 is tinted. Selected rows
        // get a fill and a frame, darker when the list has focus.
        const Case cases[] = {
            {0, false, false, QColor(Qt::white), QColor()},
            {1, false, true, QColor(226, 230, 246), QColor()},
            {2, false, false, QColor(Qt::white), QColor()},
            {3, true, true, QColor(185, 204, 236), QColor(122, 160, 218)},
            {4, true, false, QColor(229, 236, 248), QColor(152, 181, 226)},
        };
        for (const Case& c : cases) {
            // Frame is optional; an invalid QColor in the table stands for no frame.
            const TRowColours colours = RowColoursFor(c.row, c.selected, c.focused);
            QCOMPARE(colours.Fill, c.fill);
            QCOMPARE(colours.Frame.has_value(), c.frame.isValid());
            if (c.frame.isValid()) {
                QCOMPARE(*colours.Frame, c.frame);
            }
        }
        // Drawn: the second row's background and the selected row's frame.
        ListThreeSongs();
        Select(2);
        List()->setFocus();
        QTRY_VERIFY(List()->hasFocus());
        // The grab is in device pixels, so the pixel helper scales logical coordinates by
        // devicePixelRatio (for example by 2 on a doubled screen) before reading.
        const QImage picture = List()->viewport()->grab().toImage();
        const QRect second = List()->visualItemRect(List()->topLevelItem(1));
        const QRect third = List()->visualItemRect(List()->topLevelItem(2));
        const qreal ratio = picture.devicePixelRatio();
        const auto pixel = [&](int x, int y) {
            return QColor(picture.pixel(int(x * ratio), int(y * ratio)));
        };
        // 500 px into row 1, a little above its centre, for the tint. The top edge of row 2, and a
        // point just inside its left edge, for the focused frame colour.
        QCOMPARE(pixel(second.left() + 500, second.center().y() - 4), QColor(226, 230, 246));
        QCOMPARE(pixel(third.left() + 500, third.top()), QColor(122, 160, 218));
        QCOMPARE(pixel(third.left() + 1, third.center().y()), QColor(122, 160, 218));
    }

    // A named pipe with no writer, dropped: the window goes on serving its
    // events while the open waits, a file added meanwhile waits its turn, and
    // the window's end breaks the open off.
    void aDroppedPipeNeverHoldsUpTheWindow() {
        const fs::path pipe = home_->path() / "no-writer.mp3";
        // A FIFO that no process writes to. Opening it for reading blocks, so its open never ends
        // on its own.
        QVERIFY(::mkfifo(pipe.c_str(), 0600) == 0);
        window_->DropFiles({QPath(pipe)});
        // Queued after the pipe: the count of 0 below shows it is not listed while the pipe's open
        // waits.
        window_->AddAudioFiles({Media("song440.mp3")});
        // A 10 ms timer counts ticks. Twenty ticks mean the event loop ran for about 200 ms while
        // the open was pending, which a blocked main thread would not allow.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start(10);
        QTRY_VERIFY(ticks >= 20);
        QVERIFY(window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 0);
        // Destroying the window must end the pending open; the slot finishes only once this reset
        // returns.
        window_.reset();
    }

    // Songs can be dragged within the list, and files dragged in from the
    // file manager onto the list still reach the window.
    void filesDroppedOnTheSongListAreAdded() {
        ListThreeSongs();
        QWidget* viewport = List()->viewport();
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(Media("song880.mp3"))});
        const QPoint over = List()->visualItemRect(List()->topLevelItem(1)).center();
        // Drag enter and drop are sent straight to the viewport, over row 1, with a file URL as a
        // file manager would send. The enter event must be accepted for the drop to count.
        QDragEnterEvent enter(over, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(over), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        // The dropped file is appended as row 3, a top-level row with no children, rather than
        // placed under row 1 or at the drop point.
        QTRY_COMPARE(List()->topLevelItemCount(), 4);
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItem(3)->text(0), Media("song880.mp3"));
        QCOMPARE(List()->topLevelItem(3)->childCount(), 0);
        // Nothing plays: the preview's "Stop" and "Pause" stay off.
        QVERIFY(Button("btnPlay")->isEnabled());
        QVERIFY(!Button("btnPlayStop")->isEnabled());
        QVERIFY(!Button("btnPlayPause")->isEnabled());
    }

    void droppedFiles() {
        // A mixed drop: the video goes to the video box, and the two songs go to the list in the
        // order dropped.
        window_->DropFiles({Media("song440.mp3"), Media("video.mp4"), Media("song880.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("video.mp4"));
        QCOMPARE(Control<QLabel>("lblDuration")->text(), QStringLiteral("00:00:20.000"));
        QCOMPARE(List()->topLevelItemCount(), 2);
        QCOMPARE(List()->topLevelItem(0)->text(0), Media("song440.mp3"));
        QVERIFY(Button("btnStart")->isEnabled());
        // A stopped merge's buttons stay off while nothing runs.
        QVERIFY(!Button("btnStop")->isEnabled());
        QVERIFY(!Button("btnPause")->isEnabled());
        QVERIFY(window_->windowTitle().startsWith(QStringLiteral("Tavrin Free  ver 1.0.0.0  ")));

        // Only the first video goes to the box; later ones can serve as sound.
        window_->ClearClicked();
        // After Clear, two videos: the first fills the box, and the second becomes a list row
        // lasting 2 s.
        window_->DropFiles({Media("video.mp4"), Media("silent.mp4")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("video.mp4"));
        QCOMPARE(window_->windowTitle(),
                 QStringLiteral("Tavrin Free  Ver 1.0.0.0  ") + Media("video.mp4"));
        QCOMPARE(Rows(), QStringList{Media("silent.mp4") + QStringLiteral("|00:00:02.000")});

        // A song's cover art is a still picture: the song goes to the list
        // even when it comes before the video.
        window_->ClearClicked();
        // MakeSongWithCover builds covered.mp3 from song440.mp3 with a picture. It is dropped
        // first, yet the video after it still fills the box.
        const fs::path covered =
            MakeSongWithCover(*media_, "covered.mp3", media_->path() / "song440.mp3");
        window_->DropFiles({QPath(covered), Media("video.mp4")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(Control<QLineEdit>("edtVideoFile")->text(), Media("video.mp4"));
        QCOMPARE(List()->topLevelItemCount(), 1);
        QCOMPARE(List()->topLevelItem(0)->text(0), QPath(covered));
    }

    void droppedBadInput() {
        // A folder and a file that is not media: each said, neither listed.
        window_->DropFiles({QPath(media_->path()), Media("notes.txt")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 0);
        QVERIFY(Control<QLineEdit>("edtVideoFile")->text().isEmpty());
        const QString log = window_->LogText();
        QVERIFY(log.contains(QStringLiteral("***A folder cannot be added, only files: ") +
                             QPath(media_->path())));
        QVERIFY(log.contains(QStringLiteral("***File load error: ") + Media("notes.txt")));
        QVERIFY(Status().startsWith(QStringLiteral("File load error: ")));
        QCOMPARE(window_->Mode(), TWindowMode::Idle);

        // A hundred files at once: all listed, in order, the window idle.
        QStringList many;
        // One hundred copies of short.mp3 (5 s each) in the home folder are all listed in drop
        // order, and Merge is on.
        for (int i = 0; i < 100; ++i) {
            const QString copy = QPath(home_->path() / ("song" + std::to_string(i) + ".mp3"));
            QVERIFY(QFile::copy(Media("short.mp3"), copy));
            many << copy;
        }
        window_->DropFiles(many);
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 100);
        QCOMPARE(List()->topLevelItem(99)->text(0), many[99]);
        QVERIFY(List()->topLevelItem(99)->text(1).startsWith(QStringLiteral("00:00:05.0")));
        QVERIFY(Button("btnStart")->isEnabled());

        // Nothing is taken while a merge runs.
        window_->SetBusyState();
        window_->DropFiles({Media("song880.mp3")});
        QTRY_VERIFY(!window_->OpeningFiles());
        QCOMPARE(List()->topLevelItemCount(), 100);
    }

    void choicesSurviveARestart() {
        const fs::path folder = home_->path() / "chosen";
        fs::create_directories(folder);
        // The output folder is set through the window's settings rather than the box, and read
        // back after the restart.
        QVERIFY(window_->Settings().SetOutputDir(folder.string()));
        auto* format = Control<QComboBox>("cboVideoFormat");
        // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only for a
        // user's choice, so each change emits it to run the window's handler. Here index 6 is
        // "MP4", with 29 sizes.
        format->setCurrentIndex(6);
        emit format->activated(6);
        QCOMPARE(format->currentText(), QStringLiteral("MP4"));
        QCOMPARE(Control<QComboBox>("cboFrameSize")->count(), 29);
        auto* size = Control<QComboBox>("cboFrameSize");
        size->setCurrentIndex(10);
        emit size->activated(10);
        auto* quality = Control<QComboBox>("cmbVideoQuality");
        quality->setCurrentIndex(6);
        emit quality->activated(6);
        // Unticking the box disables the quality list.
        Control<QCheckBox>("chkVideoQuality")->click();
        QVERIFY(!Control<QComboBox>("cmbVideoQuality")->isEnabled());

        // A visit to "3GP" shows its short list and keeps the size chosen.
        format->setCurrentIndex(0);
        emit format->activated(0);
        QCOMPARE(Control<QComboBox>("cboFrameSize")->count(), 4);
        QCOMPARE(Control<QComboBox>("cboFrameSize")->currentIndex(), 0);
        format->setCurrentIndex(6);
        emit format->activated(6);

        // Restart: folder, format, size row 10, quality row 6 and the unticked box all come back
        // from the settings under the home folder.
        window_.reset();
        OpenWindow();
        QCOMPARE(Control<QLineEdit>("edDirectory")->text(), QPath(folder));
        QCOMPARE(Control<QComboBox>("cboVideoFormat")->currentText(), QStringLiteral("MP4"));
        QCOMPARE(Control<QComboBox>("cboFrameSize")->currentIndex(), 10);
        QCOMPARE(Control<QComboBox>("cmbVideoQuality")->currentIndex(), 6);
        QVERIFY(!Control<QCheckBox>("chkVideoQuality")->isChecked());
        QVERIFY(!Control<QComboBox>("cmbVideoQuality")->isEnabled());
    }

    // The timeline under the list follows the list and the choices that shape
    // the sound, as the merge plan lays them out.
    void theTimelineFollowsTheListAndTheChoices() {
        // The timeline is found by its objectName. With nothing listed it has no songs.
        auto* timeline = window_->findChild<TTimelineView*>(QStringLiteral("timeline"));
        QVERIFY(timeline != nullptr);
        QVERIFY(timeline->Timeline().Songs.empty());
        window_->AddVideoFile(Media("video.mp4"));
        ListThreeSongs();
        // Names in the order heard, from the timeline's rows of the list.
        const auto heard = [this, timeline] {
            QStringList names;
            for (const TTimelineSong& song : timeline->Timeline().Songs) {
                const QTreeWidgetItem* row = List()->topLevelItem(static_cast<int>(song.Row));
                names << (row != nullptr ? QFileInfo(row->text(0)).fileName() : QString()) +
                             (song.Cut ? "|cut" : "") + (song.Pass > 0 ? "|again" : "");
            }
            return names;
        };
        // 10 s and 10 s under a 20 s video: the second song reaches its end
        // only just after the video's, and short.mp3 is not heard.
        QTRY_COMPARE(heard(), (QStringList{"song440.mp3", "song880.mp3|cut"}));
        // The 20 s video is held as 20,000,000, so lengths are in microseconds; the fades below
        // use the same unit.
        QCOMPARE(timeline->Timeline().VideoLength, 20 * 1000000LL);

        // short.mp3 moves from row 2 up to row 1. 10 s plus 5 s puts song880.mp3 at 15 s, so it is
        // cut at the video's end at 20 s.
        Select(2);
        window_->UpClicked();
        QTRY_COMPARE(heard(), (QStringList{"song440.mp3", "short.mp3", "song880.mp3|cut"}));
        // The selection followed the moved row, so short.mp3 is the song removed, and the earlier
        // order returns.
        window_->RemoveSelectedSongs();
        QTRY_COMPARE(heard(), (QStringList{"song440.mp3", "song880.mp3|cut"}));
        // Removing song880.mp3 leaves song440.mp3 alone. With repeat on, it is heard a second
        // time, and that pass is cut.
        Select(1);
        window_->RemoveSelectedSongs();
        Control<QCheckBox>("chkRepeatSongs")->click();
        QTRY_COMPARE(heard(), (QStringList{"song440.mp3", "song440.mp3|cut|again"}));

        // The boxes count seconds; the timeline holds 3 s and 2 s in microseconds, and its
        // description names the fade out.
        Control<QSpinBox>("spnFadeOut")->setValue(3);
        Control<QSpinBox>("spnFadeIn")->setValue(2);
        QTRY_COMPARE(timeline->Timeline().FadeOut, 3 * 1000000LL);
        QCOMPARE(timeline->Timeline().FadeIn, 2 * 1000000LL);
        QVERIFY(timeline->Description().contains(QStringLiteral("fade out 3 s")));

        window_->ClearClicked();
        QTRY_VERIFY(timeline->Timeline().Songs.empty());
    }

    // A dark desktop palette: the list, the timeline and the log are dark
    // too, with light text; only the video box keeps its own cream colour.
    void followsADarkPalette() {
        const QPalette before = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 60));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
        // The palette is applied to the whole application, the window is grabbed, and the old
        // palette is restored before any check. A failing check returns from the slot, and it must
        // not leave later slots with the dark palette.
        QApplication::setPalette(dark);
        window_->AddVideoFile(Media("video.mp4"));
        ListThreeSongs();
        // The log is shown so that its viewport is drawn in the grab.
        Control<QToolButton>("btnShowLog")->click();
        QApplication::processEvents();
        const QImage shown = window_->grab().toImage();
        QApplication::setPalette(before);
        // Maps a point of the given widget into window coordinates and calls it dark when its
        // lightness is below 90 of 255.
        const auto darkAt = [&](QWidget* widget, QPoint point) {
            const QColor colour = shown.pixelColor(widget->mapTo(window_.get(), point));
            return colour.lightness() < 90;
        };
        auto* timeline = window_->findChild<TTimelineView*>(QStringLiteral("timeline"));
        // The rows: dark, with light text somewhere on the first one.
        const QRect firstRow = List()->visualItemRect(List()->topLevelItem(0));
        QVERIFY(darkAt(List()->viewport(), QPoint(firstRow.right() - 150, firstRow.center().y())));
        bool lightText = false;
        // Scans the first 200 px along the centre line of row 0 for one pixel lighter than 150,
        // taken as light text.
        for (int x = firstRow.left() + 2; x < firstRow.left() + 200 && !lightText; ++x) {
            const QPoint at =
                List()->viewport()->mapTo(window_.get(), QPoint(x, firstRow.center().y()));
            lightText = shown.pixelColor(at).lightness() > 150;
        }
        QVERIFY(lightText);
        // The timeline near its bottom-right corner, the log at 200,60 and the central widget at
        // its top-left corner must all be dark.
        QVERIFY(darkAt(timeline, QPoint(timeline->width() - 6, timeline->height() - 4)));
        QVERIFY(darkAt(Control<QPlainTextEdit>("mmoLog")->viewport(), QPoint(200, 60)));
        QVERIFY(darkAt(window_->centralWidget(), QPoint(2, 2)));
    }

    // Every control that is usable is reached with Tab, in a cycle.
    void everyUsableControlIsReachedWithTab() {
        window_->AddVideoFile(Media("video.mp4"));
        ListThreeSongs();
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // Starting at Add Video, Tab is pressed on whatever has focus until focus comes back to a
        // widget already reached, closing the cycle. The loop stops after 200 steps at most.
        Button("btnAddVideo")->setFocus(Qt::TabFocusReason);
        QSet<QWidget*> reached;
        for (int step = 0; step < 200 && !reached.contains(QApplication::focusWidget()); ++step) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QStringList missed;
        // Every button, combo box, spin box, line edit or tree of the window that is visible,
        // enabled and not reached is listed by name and class. A non-empty list fails the slot and
        // is printed.
        for (QWidget* control : window_->findChildren<QWidget*>()) {
            const bool operable = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                  qobject_cast<QComboBox*>(control) != nullptr ||
                                  qobject_cast<QAbstractSpinBox*>(control) != nullptr ||
                                  qobject_cast<QLineEdit*>(control) != nullptr ||
                                  qobject_cast<QTreeWidget*>(control) != nullptr;
            // Line edits inside spin boxes and combo boxes take the focus
            // through their box.
            const bool part = qobject_cast<QAbstractSpinBox*>(control->parentWidget()) ||
                              qobject_cast<QComboBox*>(control->parentWidget());
            // The window() check leaves out children that are shown as windows of their own.
            if (operable && !part && control->isVisibleTo(window_.get()) && control->isEnabled() &&
                control->window() == window_.get() && !reached.contains(control)) {
                missed << control->objectName() + QLatin1Char(':') +
                              control->metaObject()->className();
            }
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QStringLiteral(", "))));
    }

    // Numbers typed into the seconds and percent boxes: one past the largest
    // value gives the largest, not the first digit.
    void typedNumbersKeepTheirMeaning() {
        struct Case {
            const char* box;
            const char* typed;
            int value;
        };
        // In these cases the fade boxes stop at 10 and the video sound box at 100: "15" and "99"
        // give 10, and "150" gives 100. Values in range, 0 included, are kept as typed.
        const Case cases[] = {
            {"spnFadeOut", "15", 10}, {"spnFadeOut", "7", 7},        {"spnFadeIn", "99", 10},
            {"spnCrossfade", "4", 4}, {"spnVideoSound", "150", 100}, {"spnVideoSound", "0", 0},
        };
        for (const Case& c : cases) {
            auto* box = Control<QSpinBox>(c.box);
            // The value is set to 1 and its text selected so that the typed digits replace it;
            // Return commits them.
            box->setValue(1);
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QLatin1String(c.typed));
            QTest::keyClick(box, Qt::Key_Return);
            QVERIFY2(box->value() == c.value,
                     qPrintable(
                         QStringLiteral("%1 typed %2: %3").arg(c.box, c.typed).arg(box->value())));
        }
        // Nothing but digits is taken.
        auto* fadeOut = Control<QSpinBox>("spnFadeOut");
        fadeOut->setValue(2);
        fadeOut->selectAll();
        // The letter is refused, and the value stays 2.
        QTest::keyClicks(fadeOut, QStringLiteral("x"));
        QTest::keyClick(fadeOut, Qt::Key_Return);
        QCOMPARE(fadeOut->value(), 2);
    }

    // Fade out, repeat, the video's sound and even loudness are stored as they
    // change and come back; "Original" copies the video, so its size and
    // quality grey out.
    void mergeChoicesSurviveARestartAndOriginalGreysOutSizeAndQuality() {
        // Never stored: on.
        QVERIFY(Control<QCheckBox>("chkEvenLoudness")->isChecked());
        // Even loudness is unticked here; the restart below brings it back as off.
        Control<QCheckBox>("chkEvenLoudness")->click();
        // Fade out starts at 0, which the box shows as "Off"; fade in does the same.
        QVERIFY(Control<QSpinBox>("spnFadeOut")->value() == 0);
        QCOMPARE(Control<QSpinBox>("spnFadeOut")->text(), QStringLiteral("Off"));
        Control<QSpinBox>("spnFadeOut")->setValue(3);
        QCOMPARE(Control<QSpinBox>("spnFadeIn")->text(), QStringLiteral("Off"));
        Control<QSpinBox>("spnFadeIn")->setValue(2);
        Control<QSpinBox>("spnCrossfade")->setValue(10);
        Control<QCheckBox>("chkRepeatSongs")->click();
        Control<QSpinBox>("spnVideoSound")->setValue(40);
        auto* format = Control<QComboBox>("cboVideoFormat");
        // "Original" is found by its text. Its index is above 15 because the 16 presets come
        // first.
        const int original = format->findText(QStringLiteral("Original"));
        QVERIFY(original > 15);
        format->setCurrentIndex(original);
        emit format->activated(original);
        // With "Original", the size list, the quality list and the quality box are disabled.
        QVERIFY(!Control<QComboBox>("cboFrameSize")->isEnabled());
        QVERIFY(!Control<QComboBox>("cmbVideoQuality")->isEnabled());
        QVERIFY(!Control<QCheckBox>("chkVideoQuality")->isEnabled());

        window_.reset();
        OpenWindow();
        QCOMPARE(Control<QSpinBox>("spnFadeOut")->value(), 3);
        QCOMPARE(Control<QSpinBox>("spnFadeIn")->value(), 2);
        QCOMPARE(Control<QSpinBox>("spnCrossfade")->value(), 10);
        QVERIFY(Control<QCheckBox>("chkRepeatSongs")->isChecked());
        QVERIFY(!Control<QCheckBox>("chkEvenLoudness")->isChecked());
        QCOMPARE(Control<QSpinBox>("spnVideoSound")->value(), 40);
        QCOMPARE(Control<QComboBox>("cboVideoFormat")->currentText(), QStringLiteral("Original"));
        QVERIFY(!Control<QComboBox>("cboFrameSize")->isEnabled());

        // Back to a format that encodes the video: the lists are usable again.
        format = Control<QComboBox>("cboVideoFormat");
        // Index 4 is a format that encodes the video, which enables the size list and the quality
        // box again.
        format->setCurrentIndex(4);
        emit format->activated(4);
        QVERIFY(Control<QComboBox>("cboFrameSize")->isEnabled());
        QVERIFY(Control<QCheckBox>("chkVideoQuality")->isEnabled());

        // Ticked again, it is stored as on.
        Control<QCheckBox>("chkEvenLoudness")->click();
        window_.reset();
        OpenWindow();
        QVERIFY(Control<QCheckBox>("chkEvenLoudness")->isChecked());
    }

    // Each control changed to a value of its own is found in the plan of the
    // merge "Merge" would start, twice with every value different.
    void everyChoiceReachesTheMergePlan() {
        struct Case {
            const char* format;
            const char* suffix;
            int sizeRow;
            bool useQuality;
            int qualityRow;
            int fadeSeconds;
            bool repeat;
            int videoSoundPercent;
            const char* fade;        // in the final options
            const char* videoSound;  // in the final options
            int passes;              // of the songs in the join, 0: no join
        };
        // Case 1: a 20 s video and a 3 s fade give st=17:d=3, 40% gives volume=0.4, and the 5 s
        // song repeated under 20 s gives 20/5 = 4 passes. Case 2: an 8 s fade gives st=12, 90%
        // gives 0.9, and without repeat there is no join.
        const Case cases[] = {
            {"MKV", ".mkv", 3, true, 7, 3, true, 40, "afade=t=out:st=17:d=3",
             "[0:1]volume=0.4[videosound]", 4},
            {"AVI", ".avi", 5, false, 2, 8, false, 90, "afade=t=out:st=12:d=8",
             "[0:1]volume=0.9[videosound]", 0},
        };
        // The video comes from the shared media set, and one 5 s song is listed under it.
        window_->AddVideoFile(Media("video.mp4"));  // 20 s, sound as stream 1
        QTRY_VERIFY(!window_->OpeningFiles());
        window_->AddAudioFiles({Media("short.mp3")});  // 5 s
        QTRY_VERIFY(!window_->OpeningFiles());
        TZOZovadod encoder;
        TVEVarazez decoder;
        // The job is built on its own encoder and decoder and the window's settings. Preview
        // returns a plan for the source without starting a merge.
        TMergeJob job(encoder, decoder, window_->Settings(), {});
        for (const Case& c : cases) {
            auto* format = Control<QComboBox>("cboVideoFormat");
            const int formatRow = format->findText(QLatin1String(c.format));
            QVERIFY2(formatRow >= 0, c.format);
            format->setCurrentIndex(formatRow);
            emit format->activated(formatRow);
            auto* size = Control<QComboBox>("cboFrameSize");
            size->setCurrentIndex(c.sizeRow);
            emit size->activated(c.sizeRow);
            auto* qualityBox = Control<QCheckBox>("chkVideoQuality");
            if (qualityBox->isChecked() != c.useQuality) {
                qualityBox->click();
            }
            auto* quality = Control<QComboBox>("cmbVideoQuality");
            quality->setCurrentIndex(c.qualityRow);
            emit quality->activated(c.qualityRow);
            Control<QSpinBox>("spnFadeOut")->setValue(c.fadeSeconds);
            auto* repeat = Control<QCheckBox>("chkRepeatSongs");
            if (repeat->isChecked() != c.repeat) {
                repeat->click();
            }
            Control<QSpinBox>("spnVideoSound")->setValue(c.videoSoundPercent);
            auto* loudness = Control<QCheckBox>("chkEvenLoudness");
            // Even loudness is clicked until it is the opposite of repeat, which the check on
            // EvenLoudness below expects.
            if (loudness->isChecked() == c.repeat) {
                loudness->click();
            }
            // Fade in takes the case's size row as its seconds, and crossfade takes the quality
            // row unless repeat is on.
            Control<QSpinBox>("spnFadeIn")->setValue(c.sizeRow);
            // (A crossfade would lengthen the repeats the case counts.)
            const int crossfade = c.repeat ? 0 : c.qualityRow;
            Control<QSpinBox>("spnCrossfade")->setValue(crossfade);

            // MergeSourceFromControls reads the controls as Merge would. The choices are checked
            // first, then the plan's final options.
            const TMergeSource source = window_->MergeSourceFromControls();
            QCOMPARE(source.Choices.FadeInSeconds, c.sizeRow);
            QCOMPARE(source.Choices.CrossfadeSeconds, crossfade);
            QCOMPARE(source.Choices.EvenLoudness, !c.repeat);
            QCOMPARE(QString::fromStdString(source.VideoFile), Media("video.mp4"));
            std::string error;
            const auto preview = job.Preview(source, error);
            QVERIFY2(preview.has_value(), error.c_str());
            const QString options = QString::fromStdString(preview->Plan.FinalOptions);
            // The first word of the chosen size's text must follow " -s " in the final options.
            const QString chosenSize = size->itemText(c.sizeRow).section(QLatin1Char(' '), 0, 0);
            QVERIFY2(options.contains(QStringLiteral(" -s ") + chosenSize), qPrintable(options));
            // Position 7 on x264's rate-factor scale; nothing when unticked.
            QCOMPARE(options.contains(QStringLiteral(" -crf 26")), c.useQuality);
            // Neither case puts -qscale into the options.
            QVERIFY2(!options.contains(QStringLiteral("-qscale")), qPrintable(options));
            QVERIFY2(options.contains(QLatin1String(c.fade)), qPrintable(options));
            QVERIFY2(options.contains(QLatin1String(c.videoSound)), qPrintable(options));
            QCOMPARE(QString::fromStdString(preview->Plan.OutputSuffix), QLatin1String(c.suffix));
            // JoinOutput exists only when the songs are joined, and then its pass count must match
            // the case.
            QCOMPARE(preview->Plan.JoinOutput.has_value(), c.passes > 0);
            if (c.passes > 0) {
                QCOMPARE(preview->Plan.JoinOutput->Passes, c.passes);
            }
        }
    }

    void logOnRequest() {
        auto* log = Control<QPlainTextEdit>("mmoLog");
        // The status label shows what each measured song gets, while nothing
        // else shows progress yet; other lines stay in the log.
        const QString measured = QStringLiteral(
            "Even loudness: /music/a.mp3 measures -22.0 LUFS (true peak -18.1 "
            "dBTP); gain +6.0 dB.");
        // An even-loudness measurement goes to the status label. The plain line after it goes only
        // to the log and leaves the status as it was.
        window_->AppendLog(measured);
        QCOMPARE(Status(), measured);
        window_->AppendLog(QStringLiteral("a line"));
        QCOMPARE(Status(), measured);
        QVERIFY(!log->isVisible());
        // The log gets room of its own: the window grows, the song list keeps
        // its rows, and the room is given back when the log hides.
        const int windowHeight = window_->height();
        const int listHeight = List()->height();
        Control<QToolButton>("btnShowLog")->click();
        QVERIFY(log->isVisible());
        QVERIFY(log->toPlainText().endsWith(QStringLiteral("a line")));
        QTRY_VERIFY(window_->height() >= windowHeight + log->minimumHeight());
        QTRY_COMPARE(List()->height(), listHeight);
        Control<QToolButton>("btnShowLog")->click();
        QVERIFY(!log->isVisible());
        QTRY_COMPARE(window_->height(), windowHeight);
    }

    // Where the window was left, its size and its log come back at the next
    // start.
    void placeAndLogSurviveARestart() {
        // The log is shown, and the window is resized, moved and closed through close(), which
        // returns true here, before it is destroyed. The next window has the same size and place
        // and shows the log, with the toggle reading "Hide Log".
        Control<QToolButton>("btnShowLog")->click();
        window_->resize(window_->width() + 40, window_->height() + 30);
        window_->move(37, 41);
        const QSize size = window_->size();
        const QPoint place = window_->pos();
        QVERIFY(window_->close());
        window_.reset();
        OpenWindow();
        QCOMPARE(window_->size(), size);
        QCOMPARE(window_->pos(), place);
        QVERIFY(Control<QPlainTextEdit>("mmoLog")->isVisible());
        QCOMPARE(Control<QToolButton>("btnShowLog")->text(), QStringLiteral("Hide Log"));
    }

    void closingAsksFirst() {
        // Answering no makes close() return false and leaves the window visible, with the question
        // recorded once. Exit, answered yes, asks again and hides the window, so two questions are
        // recorded.
        desktop_->AnswerYes = false;
        QVERIFY(!window_->close());
        QVERIFY(window_->isVisible());
        QCOMPARE(desktop_->Questions, QStringList{QStringLiteral("Do you really want to exit?")});
        desktop_->AnswerYes = true;
        Button("btnExit")->click();
        QVERIFY(!window_->isVisible());
        QCOMPARE(desktop_->Questions.size(), 2);
    }

    // "...", "Open", the share buttons and the menu reach the desktop through
    // the window's seams.
    void folderMenuAndShareAreWired() {
        const QString chosen = QPath(home_->path() / "chosen");
        QVERIFY(QDir().mkpath(chosen));
        // The "..." button takes NextFolder from the fake desktop as the chosen folder; the box
        // and the settings both hold it.
        desktop_->NextFolder = chosen;
        Button("btn_output")->click();
        QCOMPARE(Control<QLineEdit>("edDirectory")->text(), chosen);
        QCOMPARE(QString::fromStdString(window_->Settings().OutputDir()), chosen);

        desktop_->OpenedFolders.clear();
        // "Open" hands the chosen folder to the desktop.
        Button("btn_open")->click();
        QCOMPARE(desktop_->OpenedFolders, QStringList{chosen});

        // A path typed into the box, with a blank after it, is taken on Return.
        const QString typed = QPath(home_->path() / "typed");
        QVERIFY(QDir().mkpath(typed));
        auto* folderBox = Control<QLineEdit>("edDirectory");
        folderBox->setFocus();
        folderBox->selectAll();
        // The path is typed with a trailing blank. After Return, both the box and the settings
        // hold it without the blank.
        QTest::keyClicks(folderBox, typed + " ");
        QTest::keyClick(folderBox, Qt::Key_Return);
        QCOMPARE(folderBox->text(), typed);
        QCOMPARE(QString::fromStdString(window_->Settings().OutputDir()), typed);

        // The share bar holds the "Share:" label and seven buttons. The first button opens a URL
        // that contains the product page address from the window's global data.
        QVERIFY(window_->ShareBar()->isAncestorOf(Control<QLabel>("lblShare")));
        const auto shareButtons = window_->ShareBar()->findChildren<QAbstractButton*>();
        QCOMPARE(shareButtons.size(), 7);
        shareButtons.front()->click();
        QCOMPARE(desktop_->OpenedUrls.size(), 1);
        QVERIFY(desktop_->OpenedUrls.front().toString().contains(
            QString::fromStdString(window_->Global().ProductPageUrl())));

        // The menu bar holds at least one action.
        QVERIFY(!window_->menuBar()->actions().isEmpty());
    }
};

// QTEST_MAIN gives the program a main that creates the QApplication and runs the private slots in
// order, with init and cleanup around each. The moc output is included because the Q_OBJECT class
// is declared in this file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
