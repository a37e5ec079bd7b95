// The output folder chooser and the "..." and "Open" handlers, driven through
// the real chooser window with the desktop and the disc test replaced.
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/core/settings.h"
#include "app/gui/folder_chooser.h"
#include "app/gui/output_folder_actions.h"
#include "core/core_test_support.h"
#include "desktop_recorder.h"
#include "picture_support.h"

using namespace tavrin;
using tavrin::testing::TDesktopRecorder;
using tavrin::testing::TempDir;

namespace {

// A user with an empty home folder and a settings file that stores `current`.
struct FolderScene {
    explicit FolderScene(const std::string& current) {
        // HOME is pointed at the temporary home here, so FallbackOutputDir and "~" resolve inside
        // it; the stored setting and the box start with the same text, so a test can tell whether
        // an action changed either one.
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        settings.SetOutputDir(current);
        box.setText(QString::fromStdString(current));
    }
    // Puts back the HOME value captured before the constructor body replaced it.
    ~FolderScene() { qputenv("HOME", oldHome); }

    // Declared first, so it reads HOME before the constructor body changes it.
    QByteArray oldHome = qgetenv("HOME");
    TempDir home;
    TempDir config;
    // Members initialize in declaration order: config must come before iniFile, and iniFile before
    // settings, because each uses the one before it.
    std::string iniFile = (config / "tavrin.ini").string();
    TSettings settings{iniFile};
    // window is declared before box, so box, its child, is destroyed first and removes itself from
    // window instead of being deleted by it.
    QWidget window;
    QLineEdit box{&window};
    // Stands where the desktop would be; tests read its messages, questions and urls and set
    // answerYes.
    TDesktopRecorder desktop;
};

}  // namespace

// Each test function builds its own scene and temporary folders, so the only state they share is
// the process environment.
class OutputFolderTest : public QObject {
    Q_OBJECT

private slots:
    // Rows name their folder by key, because the real paths are made only inside the test
    // function; an empty message means no dialog may appear.
    void choosingThroughTheChooserAppliesTheRules_data() {
        QTest::addColumn<QString>("pick");  // "current", "root", "disc", "locked", "good"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");  // "$F" stands for the picked folder
        QTest::addColumn<QString>("shown");    // "$F", "current" or "fallback"
        QTest::addColumn<bool>("chooserStaysOpen");
        // Picking the folder that is already stored: nothing is said and nothing changes.
        QTest::newRow("same folder") << "current"
                                     << ""
                                     << ""
                                     << "current" << false;
        // "/" is refused with a warning, and the old folder stays in the box and the setting.
        QTest::newRow("short path") << "root"
                                    << "Warning"
                                    << "The path / is not a valid directory."
                                    << "current" << false;
        // Only this row expects the chooser to stay open after Ok, because the disc test refuses
        // the folder inside the chooser; its title "Tavrin" also selects the Information icon in
        // the check below.
        QTest::newRow("cd-rom") << "disc"
                                << "Tavrin"
                                << "Output folder cannot be located in CD-ROM.Please select "
                                   "another folder."
                                << "current" << true;
        // The stubbed user name ends with a newline, yet the expected text has "alice" followed by
        // a space; the refused folder is replaced by the fallback.
        QTest::newRow("no permission as alice")
            << "locked"
            << "Warning"
            << "You login as alice .You don't have permission to write to directory:$F"
            << "fallback" << false;
        // A writable ordinary folder is stored and shown as picked.
        QTest::newRow("good folder") << "good"
                                     << ""
                                     << ""
                                     << "$F" << false;
    }

    // Runs ChooseOutputFolder with a callback that works the real TfmDirectory window, then checks
    // the single message, the box, the stored setting, and that no URL was opened.
    void choosingThroughTheChooserAppliesTheRules() {
        QFETCH(QString, pick);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, chooserStaysOpen);

        // Fresh folders for each row; "/" already exists, and the locked folder comes from
        // UnwritableFolder.
        TempDir folders;
        std::filesystem::create_directories(folders / "current");
        std::filesystem::create_directories(folders / "disc");
        std::filesystem::create_directories(folders / "good");
        tavrin::testing::UnwritableFolder locked;
        const QString current = QString::fromStdString((folders / "current").string());
        const QMap<QString, QString> picks = {
            {"current", current},
            {"root", "/"},
            {"disc", QString::fromStdString((folders / "disc").string())},
            {"locked", QString::fromStdString(locked.path())},
            {"good", QString::fromStdString((folders / "good").string())},
        };
        // An unknown key would give an empty QString.
        const QString picked = picks.value(pick);
        // HOME changes here, so FallbackOutputDir must be read after this line to give the
        // temporary home's path.
        FolderScene scene(current.toStdString());
        const QString fallback = QString::fromStdString(FallbackOutputDir());
        // Pins the fallback to home/tavrinfree, so the "fallback" row checks a path inside the
        // temporary home.
        QCOMPARE(fallback, QString::fromStdString(scene.home.path().string()) + "/tavrinfree");

        const QString disc = picks.value("disc");
        // The disc test given here answers true only for the "disc" folder.
        TfmDirectory chooser(&scene.window, scene.desktop.Services(), [&](const std::string& f) {
            return QString::fromStdString(f) == disc;
        });
        // Set by the callback, because its return value carries only the folder.
        bool stayedOpen = false;
        bool okWasEnabled = false;
        // The chooser's own "Ok" path: select the folder, press the button.
        auto chooseInWindow = [&](QWidget*) {
            chooser.show();
            if (!chooser.SelectFolder(picked)) {
                qWarning() << "cannot select" << picked;
                return QString();
            }
            // Read before the click: Ok must be enabled for every pick, including the ones refused
            // afterwards.
            okWasEnabled = chooser.OkButton()->isEnabled();
            chooser.OkButton()->click();
            // Still visible after Ok means the chooser refused the folder itself; Cancel then
            // closes it, which leaves SelectedFolder empty.
            stayedOpen = chooser.isVisible();
            if (stayedOpen) {
                chooser.CancelButton()->click();
            }
            return chooser.SelectedFolder();
        };
        // The real checks, except for the user name, so the permission message does not depend on
        // who runs the test.
        TFolderChecks checks = SystemFolderChecks();
        checks.userName = [] { return std::string("alice\n"); };
        TOutputFolderActions actions(&scene.window, &scene.box, scene.iniFile,
                                     scene.desktop.Services(), chooseInWindow, checks);
        actions.ChooseOutputFolder();

        QVERIFY(okWasEnabled);
        QCOMPARE(stayedOpen, chooserStaysOpen);
        QVERIFY(!chooser.isVisible());
        if (message.isEmpty()) {
            QVERIFY(scene.desktop.messages.empty());
        } else {
            QCOMPARE(scene.desktop.messages.size(), size_t{1});
            QCOMPARE(scene.desktop.messages[0].title, title);
            QCOMPARE(scene.desktop.messages[0].text, QString(message).replace("$F", picked));
            // The title decides the icon: only the disc message, titled "Tavrin", is Information.
            QCOMPARE(scene.desktop.messages[0].icon,
                     title == "Tavrin" ? TMessageIcon::Information : TMessageIcon::Warning);
        }
        // Turns the row's "shown" keyword into a path: the current folder, the fallback, or the
        // picked folder itself.
        const QString expected = shown == "current"    ? current
                                 : shown == "fallback" ? fallback
                                                       : picked;
        QCOMPARE(scene.box.text(), expected);
        // The setting must match the box in every row, so a refusal leaves both unchanged and the
        // locked case writes the fallback to both.
        QCOMPARE(QString::fromStdString(scene.settings.OutputDir()), expected);
        // Choosing a folder never opens it on the desktop.
        QVERIFY(scene.desktop.urls.empty());
    }

    // One chooser is shown again and again from different start texts; each time it must land on a
    // usable folder, with the path field matching and the current row visible.
    void chooserStartsAtTheOutputFolderAndCancelChoosesNothing() {
        FolderScene scene("/somewhere");
        const auto out = scene.home / "videos" / "out";
        std::filesystem::create_directories(out);
        const QString home = QString::fromStdString(scene.home.path().string());
        const QString outPath = QString::fromStdString(out.string());
        TfmDirectory chooser(&scene.window, scene.desktop.Services());

        // Where each showing starts, from the output folder box's text.
        const struct {
            // The text in the output folder box when the chooser is shown.
            QString start;
            // The folder the chooser is expected to open at for that text.
            QString selected;
        } starts[] = {
            {outPath, outPath},
            {outPath + "/", outPath},
            {"  " + outPath + "  ", outPath},         // pasted with blanks
            {outPath + "/gone/deeper", outPath},      // removed since: its nearest parent
            {QString(), home},                        // nothing stored
            {QStringLiteral("relative/name"), home},  // not a path of this machine
        };
        for (const auto& start : starts) {
            chooser.SetStartFolder(start.start);
            chooser.show();
            // Every showing has the same fixed size and title.
            QCOMPARE(chooser.size(), QSize(322, 351));
            QCOMPARE(chooser.windowTitle(), QString("Browse"));
            QCOMPARE(chooser.CurrentFolder(), start.selected);
            QCOMPARE(chooser.PathField()->text(), start.selected);
            QVERIFY(chooser.OkButton()->isEnabled());
            // The current row must be scrolled into view, not just selected.
            QVERIFY(
                chooser.FolderTree()->visualRect(chooser.FolderTree()->currentIndex()).isValid());
            // Ok without a change keeps the folder it opened at.
            chooser.OkButton()->click();
            QCOMPARE(chooser.SelectedFolder(), start.selected);
            QVERIFY(!chooser.isVisible());
        }

        chooser.SetStartFolder(outPath);
        chooser.show();
        // Clearing the tree's current index leaves nothing selected, and that must disable both Ok
        // and New Folder.
        chooser.FolderTree()->setCurrentIndex({});
        QVERIFY(!chooser.OkButton()->isEnabled());
        QVERIFY(!chooser.NewFolderButton()->isEnabled());
        chooser.CancelButton()->click();
        // Cancel leaves no selection, not the folder the chooser opened at.
        QVERIFY(chooser.SelectedFolder().isEmpty());
        // A folder that does not exist cannot be selected, and no message is shown for it.
        QVERIFY(!chooser.SelectFolder(outPath + "/missing"));
        QVERIFY(scene.desktop.messages.empty());
    }

    void aTypedFolderIsTakenAndAMissingOneRefused() {
        FolderScene scene("/somewhere");
        std::filesystem::create_directories(scene.home / "a" / "b");
        const QString home = QString::fromStdString(scene.home.path().string());
        TfmDirectory chooser(&scene.window, scene.desktop.Services());
        chooser.SetStartFolder(home);
        chooser.show();

        // Typing an existing folder moves the tree there and keeps the text.
        chooser.PathField()->clear();
        // Typed one key at a time with a trailing blank: the tree follows the trimmed path, while
        // the field keeps exactly what was typed.
        QTest::keyClicks(chooser.PathField(), home + "/a/b ");
        QCOMPARE(chooser.CurrentFolder(), home + "/a/b");
        QCOMPARE(chooser.PathField()->text(), home + "/a/b ");
        chooser.OkButton()->click();
        QCOMPARE(chooser.SelectedFolder(), home + "/a/b");
        QVERIFY(!chooser.isVisible());

        // A folder that does not exist: said, and the chooser stays open.
        chooser.show();
        chooser.PathField()->setText(home + "/a/missing");
        chooser.OkButton()->click();
        // A missing folder keeps the chooser open, selects nothing, is reported once and is not
        // created.
        QVERIFY(chooser.isVisible());
        QVERIFY(chooser.SelectedFolder().isEmpty());
        QCOMPARE(scene.desktop.messages.size(), size_t{1});
        QCOMPARE(scene.desktop.messages[0].text,
                 "The folder " + home +
                     "/a/missing does not exist. Choose another one, or make it with "
                     "\"New Folder\".");
        QVERIFY(!std::filesystem::exists(scene.home / "a" / "missing"));

        // A name relative to the selected folder.
        QVERIFY(chooser.SelectFolder(home + "/a"));
        // "b" has no leading slash, so it is taken relative to the folder selected just before,
        // home/a.
        chooser.PathField()->setText("b");
        chooser.OkButton()->click();
        QCOMPARE(chooser.SelectedFolder(), home + "/a/b");
    }

    void newFolderIsMadeInTheSelectedOneWithAFreeName() {
        FolderScene scene("/somewhere");
        const QString home = QString::fromStdString(scene.home.path().string());
        TfmDirectory chooser(&scene.window, scene.desktop.Services());
        chooser.SetStartFolder(home);
        chooser.show();

        // Creates "New Folder" in the current folder and moves both the tree and the field to it.
        QVERIFY(chooser.MakeNewFolder());
        QVERIFY(std::filesystem::is_directory(scene.home / "New Folder"));
        QCOMPARE(chooser.CurrentFolder(), home + "/New Folder");
        QCOMPARE(chooser.PathField()->text(), home + "/New Folder");
        // Back at home, where "New Folder" now exists, so the button must pick the next free name,
        // "New Folder (2)".
        QVERIFY(chooser.SelectFolder(home));
        chooser.NewFolderButton()->click();
        QVERIFY(std::filesystem::is_directory(scene.home / "New Folder (2)"));
        QCOMPARE(chooser.CurrentFolder(), home + "/New Folder (2)");
        chooser.OkButton()->click();
        QCOMPARE(chooser.SelectedFolder(), home + "/New Folder (2)");

        // Where no folder can be made, the reason is said and nothing changes.
        tavrin::testing::UnwritableFolder locked;
        const QString lockedPath = QString::fromStdString(locked.path());
        chooser.SetStartFolder(lockedPath);
        chooser.show();
        // The chooser can open at a folder it cannot write to.
        QCOMPARE(chooser.CurrentFolder(), lockedPath);
        QVERIFY(!chooser.MakeNewFolder());
        QCOMPARE(chooser.CurrentFolder(), lockedPath);
        QCOMPARE(scene.desktop.messages.size(), size_t{1});
        // Only the start of the text is checked, because the system's reason follows the colon.
        QVERIFY2(scene.desktop.messages[0].text.startsWith("The folder " + lockedPath +
                                                           "/New Folder could not be made: "),
                 qPrintable(scene.desktop.messages[0].text));
        chooser.CancelButton()->click();
    }

    // A folder typed or pasted into the box: what is stored, what is made,
    // and what the user is told.
    void typingAFolderIntoTheBox_data() {
        // "$T" is replaced with the scratch folder, and "$H" with the temporary home, by expand in
        // the test function.
        QTest::addColumn<QString>("typed");     // "$T" stands for a scratch folder
        QTest::addColumn<bool>("answerYes");    // to "Make it?"
        QTest::addColumn<QString>("stored");    // afterwards; "current" or a path
        QTest::addColumn<QString>("question");  // empty when none is asked
        QTest::addColumn<QString>("message");   // the start of the one message, or empty
        // Blanks around an existing folder are trimmed before it is stored.
        QTest::newRow("existing, blanks around it") << "  $T/there  " << false << "$T/there"
                                                    << ""
                                                    << "";
        QTest::newRow("the same folder") << "$T/current" << false << "current"
                                         << ""
                                         << "";
        // An emptied box keeps the stored folder and says nothing.
        QTest::newRow("emptied box") << "" << false << "current"
                                     << ""
                                     << "";
        // A missing folder is asked about; answering yes creates both levels, because "new" does
        // not exist either.
        QTest::newRow("missing, made") << "$T/new/sub" << true << "$T/new/sub"
                                       << "The folder $T/new/sub does not exist. Make it?"
                                       << "";
        // Answering no leaves nothing behind, which the last check of the test verifies.
        QTest::newRow("missing, not made") << "$T/new/sub" << false << "current"
                                           << "The folder $T/new/sub does not exist. Make it?"
                                           << "";
        QTest::newRow("a file") << "$T/file.txt" << false << "current"
                                << ""
                                << "$T/file.txt is a file, not a folder.";
        // A relative name is refused with a message.
        QTest::newRow("relative") << "videos" << false << "current"
                                  << ""
                                  << "Type the whole path of the output folder, starting with /";
        // "~" is expanded from HOME, which is the scene's temporary home.
        QTest::newRow("home folder") << "~/there" << false << "$H/there"
                                     << ""
                                     << "";
        // A path below a file is asked about, but creating it fails, and the reason follows the
        // colon.
        QTest::newRow("cannot be made") << "$T/file.txt/sub" << true << "current"
                                        << "The folder $T/file.txt/sub does not exist. Make it?"
                                        << "The folder $T/file.txt/sub could not be made: ";
    }

    // Puts text into the box, then calls TakeTypedFolder, and checks the box, the ini file, the
    // questions asked and the message.
    void typingAFolderIntoTheBox() {
        QFETCH(QString, typed);
        QFETCH(bool, answerYes);
        QFETCH(QString, stored);
        QFETCH(QString, question);
        QFETCH(QString, message);
        TempDir scratch;
        std::filesystem::create_directories(scratch / "current");
        std::filesystem::create_directories(scratch / "there");
        { std::ofstream(scratch / "file.txt") << "not a folder"; }
        const QString current = QString::fromStdString((scratch / "current").string());
        FolderScene scene(current.toStdString());
        // Made after the scene, because the scene creates the temporary home; the "~/there" row
        // needs this folder.
        std::filesystem::create_directories(scene.home / "there");
        // Replaces $T and $H in a row's text with the scratch path and the home path.
        const auto expand = [&](QString text) {
            return text.replace("$T", QString::fromStdString(scratch.path().string()))
                .replace("$H", QString::fromStdString(scene.home.path().string()));
        };
        // The recorder gives this answer to every question.
        scene.desktop.answerYes = answerYes;
        TOutputFolderActions actions(&scene.window, &scene.box, scene.iniFile,
                                     scene.desktop.Services(), [](QWidget*) { return QString(); });

        scene.box.setText(expand(typed));
        actions.TakeTypedFolder();

        const QString expected = stored == "current" ? current : expand(stored);
        QCOMPARE(scene.box.text(), expected);
        // A new TSettings reads the file again, so the check sees what was saved to disk, not what
        // was held in memory.
        QCOMPARE(QString::fromStdString(TSettings(scene.iniFile).OutputDir()), expected);
        QCOMPARE(scene.desktop.questions,
                 question.isEmpty() ? QStringList() : QStringList{expand(question)});
        if (message.isEmpty()) {
            QVERIFY(scene.desktop.messages.empty());
        } else {
            QCOMPARE(scene.desktop.messages.size(), size_t{1});
            QVERIFY2(scene.desktop.messages[0].text.startsWith(expand(message)),
                     qPrintable(scene.desktop.messages[0].text));
        }
        // Only the rows whose typed text has "new" and whose answer is no must leave no folder
        // behind.
        if (typed.contains("new") && !answerYes) {
            QVERIFY(!std::filesystem::exists(scratch / "new"));
        }
    }

    void unsavedFolderIsReportedAndNotShown() {
        FolderScene scene("/somewhere");
        TempDir good;
        // Settings that cannot be written (a file system that refuses new files).
        TOutputFolderActions actions(
            &scene.window, &scene.box, "/proc/tavrin-test/tavrin.ini", scene.desktop.Services(),
            [&](QWidget*) { return QString::fromStdString(good.path().string()); });
        // The callback returns a writable folder, but the ini file lies under /proc, so saving
        // fails: the box keeps its old text and one message names the folder.
        actions.ChooseOutputFolder();
        QCOMPARE(scene.box.text(), QString("/somewhere"));
        QCOMPARE(scene.desktop.messages.size(), size_t{1});
        QVERIFY2(scene.desktop.messages[0].text.startsWith(QString::fromStdString(
                     "The output folder " + good.path().string() + " could not be saved: ")),
                 qPrintable(scene.desktop.messages[0].text));
    }

    void openShowsTheStoredFolder() {
        FolderScene scene("/srv/videos");
        TOutputFolderActions actions(&scene.window, &scene.box, scene.iniFile,
                                     scene.desktop.Services(), [](QWidget*) { return QString(); });
        // The stored folder opens as a single file URL through the recorder.
        actions.OpenOutputFolder();
        QCOMPARE(scene.desktop.urls.size(), size_t{1});
        QCOMPARE(scene.desktop.urls[0], QUrl("file:///srv/videos"));

        scene.box.clear();
        actions.OpenOutputFolder();
        // The count stays at one, so an empty box opens nothing even though the setting still
        // holds /srv/videos.
        QCOMPARE(scene.desktop.urls.size(), size_t{1});  // an empty box opens nothing
    }

    void renderPicture() {
        // Skipped unless a picture folder is set; otherwise it builds a home with common folders
        // and saves the chooser opened at Videos.
        if (tavrin::testing::PictureFolder().isEmpty()) {
            QSKIP("set TAVRIN_PICTURE_DIR to render folder_chooser.png");
        }
        TempDir root;
        const auto home = root / "home" / "alice";
        for (const char* folder : {"Documents", "Music", "Pictures", "Videos", "tavrinfree"}) {
            std::filesystem::create_directories(home / folder);
        }
        const QByteArray oldHome = qgetenv("HOME");
        // Set by hand because no FolderScene is used here.
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        TDesktopRecorder desktop;
        // Without a parent, the chooser is shown as a top-level window of its own.
        TfmDirectory chooser(nullptr, desktop.Services());
        const auto* model = qobject_cast<QFileSystemModel*>(chooser.FolderTree()->model());
        QVERIFY(model != nullptr);
        // The spy is attached before show, so no directoryLoaded signal from the first reads is
        // missed.
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        QVERIFY(chooser.SelectFolder(QString::fromStdString((home / "Videos").string())));
        // The tree reads folders in the background; the picture leaves out
        // the other temporary folders of the machine, once they are read.
        const QString temporary = QString::fromStdString(root.path().parent_path().string());
        // Waits up to 30 seconds for that parent to be read, because its rows can only be hidden
        // once they are listed.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(loaded.cbegin(), loaded.cend(),
                                             [&temporary](const QList<QVariant>& arguments) {
                                                 return arguments.at(0).toString() == temporary;
                                             }),
                                 30000);
        const QModelIndex ours = model->index(QString::fromStdString(root.path().string()));
        // Hides every sibling of root under that parent, so only this test's folder stays in the
        // picture.
        for (int row = 0; row < model->rowCount(ours.parent()); ++row) {
            chooser.FolderTree()->setRowHidden(row, ours.parent(), row != ours.row());
        }
        chooser.FolderTree()->scrollTo(chooser.FolderTree()->currentIndex(),
                                       QAbstractItemView::PositionAtCenter);
        // The view lays out and scrolls on timers of its own, with nothing
        // to wait on: a short settling time before the picture.
        QTest::qWait(200);
        // The result is kept and checked only after HOME is restored, so a failing QVERIFY cannot
        // leave the changed HOME behind.
        const bool saved = tavrin::testing::SaveWindowPicture(chooser, "folder_chooser.png");
        qputenv("HOME", oldHome);
        QVERIFY(saved);
    }
};

QTEST_MAIN(OutputFolderTest)
#include "output_folder_test.moc"
