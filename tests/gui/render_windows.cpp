// Renders the main window into PNG pictures for the documentation: the first
// start, a video and three songs listed with their timeline, merging with the
// preview beside the window, saved, stopped, and the log shown. Media and
// settings are made in a temporary home; run it under a display (the
// screenshot script starts Xvfb). Usage: tavrin_render_windows <folder>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "app/gui/main_window.h"
#include "fixtures/media_fixtures.h"
#include "window_seams_support.h"

using namespace tavrin;
using namespace tavrin::testing;

namespace {

bool SavePicture(const QPixmap& picture, const QString& file) {
    const bool saved = picture.save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

bool Save(QWidget& window, const QString& file) {
    return SavePicture(window.grab(), file);
}

// The screen around the main window and every other window shown: the
// preview beside the main window.
bool SaveScreen(QWidget& window, const QString& file) {
    QRect area = window.frameGeometry();
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        if (shown->isVisible()) {
            area = area.united(shown->frameGeometry());
        }
    }
    area = area.adjusted(-8, -8, 8, 8).intersected(window.screen()->geometry());
    return SavePicture(
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), file);
}

// Serves events until `done` holds.
template <typename Done>
void ServeUntil(Done done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QLatin1String(kApplicationTitle));
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_render_windows <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    StartWindowRuntime();

    TempDir home;
    UseOwnHome(QPath(home.path()));
    const auto media = home.path() / "Videos";
    std::filesystem::create_directories(media);
    TempDir made;
    const bool ok = RunFfmpeg(
                        "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 -c:v mpeg4 "
                        "-q:v 4 " +
                        ShellQuote((media / "holiday.mp4").string())) &&
                    !MakeTone(made, "beach-waves.mp3", 10, 330).empty() &&
                    !MakeTone(made, "evening-song.mp3", 10, 550).empty() &&
                    !MakeTone(made, "road-home.mp3", 10, 770).empty();
    if (!ok) {
        std::fprintf(stderr, "tavrin_render_windows: cannot make the media\n");
        return 1;
    }
    QStringList songs;
    for (const char* name : {"beach-waves.mp3", "evening-song.mp3", "road-home.mp3"}) {
        std::filesystem::copy_file(made / name, media / name);
        songs << QPath(media / name);
    }

    int status = 0;
    {
        auto desktop = std::make_shared<TFakeDesktop>();
        TfrmMain window(FakeSeams(desktop));
        std::filesystem::create_directories(home.path() / "Merged");
        window.Settings().SetOutputDir((home.path() / "Merged").string());
        window.show();
        QApplication::processEvents();
        if (!Save(window, folder + QStringLiteral("/main_window_first_start.png"))) {
            status = 1;
        }

        window.AddVideoFile(QPath(media / "holiday.mp4"));
        window.AddAudioFiles(songs);
        ServeUntil([&] { return !window.OpeningFiles(); });
        window.findChild<QSpinBox*>(QStringLiteral("spnFadeOut"))->setValue(3);
        window.findChild<QSpinBox*>(QStringLiteral("spnCrossfade"))->setValue(2);
        auto* list = window.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
        list->setCurrentItem(list->topLevelItem(1));
        QApplication::processEvents();
        if (!Save(window, folder + QStringLiteral("/main_window_idle.png"))) {
            status = 1;
        }

        // Merging, with the preview beside the window: pictured at the final
        // task's first progress report (a quiet machine merges the small clip
        // in a few seconds).
        window.findChild<QCheckBox*>(QStringLiteral("chkPreview"))->click();
        bool pictured = false;
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        const auto connection =
            QObject::connect(bar, &QProgressBar::valueChanged, &window, [&](int value) {
                if (!pictured && value > 5 && value < 60 &&
                    window.LogText().contains(QStringLiteral("mergeing finished"))) {
                    pictured = true;
                    // Once the preview has drawn a picture or two.
                    QTimer::singleShot(400, &window, [&] {
                        status |=
                            !Save(window, folder + QStringLiteral("/main_window_merging.png"));
                        status |=
                            !SaveScreen(window, folder + QStringLiteral("/preview_beside.png"));
                    });
                }
            });
        window.MergeClicked();
        ServeUntil([&] { return !window.Merging(); });
        QObject::disconnect(connection);
        if (!pictured) {
            std::fprintf(stderr, "tavrin_render_windows: the merge ended before its picture\n");
            status = 1;
        }
        window.findChild<QCheckBox*>(QStringLiteral("chkPreview"))->click();
        QApplication::processEvents();
        status |= !Save(window, folder + QStringLiteral("/main_window_saved.png"));

        // Stopped part-way through the final task.
        bool stopped = false;
        QObject::connect(bar, &QProgressBar::valueChanged, &window, [&](int value) {
            if (!stopped && value > 20 &&
                window.LogText().count(QStringLiteral("mergeing finished")) >= 3) {
                stopped = true;
                window.StopClicked();
            }
        });
        window.MergeClicked();
        ServeUntil([&] { return !window.Merging(); });
        QApplication::processEvents();
        status |= !Save(window, folder + QStringLiteral("/main_window_stopped.png"));

        window.findChild<QToolButton*>(QStringLiteral("btnShowLog"))->click();
        QApplication::processEvents();
        status |= !Save(window, folder + QStringLiteral("/main_window_log.png"));
    }
    StopWindowRuntime();
    return status;
}
