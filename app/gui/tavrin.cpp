// The windowed program: the main window on Qt's event loop, with the main
// thread's queue of calls served from that loop. A video file named on the
// command line ("Open with" of the desktop) goes into the video box as
// "Add Video" puts it there.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <string_view>

#include "app/core/global_object.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_dispatcher.h"
#include "media/runtime/main_thread.h"

namespace {

constexpr const char* kUsage =
    "Usage: tavrin [VIDEO]\n"
    "Merge a video with an ordered list of songs into a new video, in a window.\n"
    "\n"
    "  VIDEO        a video file to put into the video box\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Qt's own options (for example -platform offscreen) are accepted too.\n"
    "tavrin-merge does the same merge from the command line.\n";

// --help and --version are answered before Qt starts, so that they need no
// display; -1 when neither was asked.
int AnswerInformationOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--version") {
            std::printf("tavrin %s\n", tavrin::ProjectVersion().c_str());
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const int answered = AnswerInformationOptions(argc, argv); answered >= 0) {
        return answered;
    }
    QApplication application(argc, argv);
    // Qt has taken its own options out of the arguments by now. What is left
    // that looks like an option and names no file is a mistake, not a video.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 2) {
        std::fprintf(stderr, "tavrin: one video at most (see tavrin --help)\n");
        return 2;
    }
    if (arguments.size() == 2 && arguments.at(1).startsWith(QLatin1Char('-')) &&
        !QFileInfo::exists(arguments.at(1))) {
        std::fprintf(stderr, "tavrin: unknown option '%s' (see tavrin --help)\n",
                     arguments.at(1).toLocal8Bit().constData());
        return 2;
    }
    QApplication::setApplicationName(QLatin1String(tavrin::kApplicationTitle));
    // The installed menu entry and icon carry this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tavrin")));
    tavrin::InitMainThread();
    tavrin::InstallQtDispatcher();
    int status = 0;
    {
        tavrin::TfrmMain window;
        window.show();
        if (arguments.size() > 1) {
            window.AddVideoFile(arguments.at(1));
        }
        status = QApplication::exec();
    }
    tavrin::SetMainThreadDispatcher(nullptr);
    tavrin::ShutdownMainThread();
    return status;
}
