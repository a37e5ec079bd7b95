/*
 * Builds window seams that act on a shared TFakeDesktop instead of real dialogs, and adds the
 * runtime and environment helpers the window tests need. Each lambda keeps its own copy of the
 * shared_ptr, so the record lives as long as any seam does. A test sets NextFiles, NextFolder and
 * AnswerYes before the window asks, then reads the counters and lists that the seams append to.
 */
#include "window_seams_support.h"

#include <QDir>
#include <QUrl>

#include "app/gui/qt_dispatcher.h"
#include "media/runtime/main_thread.h"

namespace tavrin::testing {

TWindowSeams FakeSeams(const std::shared_ptr<TFakeDesktop>& desktop) {
    TWindowSeams seams;
    seams.OpenFiles = [desktop](QWidget*, const QStringList& nameFilters, bool multiple,
                                const QString& startFolder) {
        // Counted even when NextFiles is empty, so a cancelled dialog still shows as shown.
        ++desktop->DialogsShown;
        desktop->LastStartFolder = startFolder;
        desktop->LastNameFilters = nameFilters;
        desktop->LastMultiple = multiple;
        return desktop->NextFiles;
    };
    seams.ShowMessage = [desktop](QWidget*, TMessageKind kind, const QString& title,
                                  const QString& text) {
        desktop->Messages.push_back({kind, title, text});
    };
    seams.AskYesNo = [desktop](QWidget*, const QString&, const QString& text) {
        desktop->Questions << text;
        return desktop->AnswerYes;
    };
    // Local file URLs are kept as paths in OpenedFolders; any other URL goes to OpenedUrls.
    seams.Desktop.openUrl = [desktop](const QUrl& url) {
        if (url.isLocalFile()) {
            desktop->OpenedFolders << url.toLocalFile();
        } else {
            desktop->OpenedUrls << url;
        }
    };
    seams.Desktop.showMessage = [desktop](QWidget*, const QString& title, const QString& text,
                                          TMessageIcon icon) {
        // Both message seams feed the same Messages list; any icon other than Warning is recorded
        // as Information.
        desktop->Messages.push_back(
            {icon == TMessageIcon::Warning ? TMessageKind::Warning : TMessageKind::Information,
             title, text});
    };
    // Shares the AskYesNo lambda, so questions from either route land in one Questions list.
    seams.Desktop.askYesNo = seams.AskYesNo;
    seams.ChooseFolder = [desktop](QWidget*) { return desktop->NextFolder; };
    return seams;
}

QString QPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

void StartWindowRuntime() {
    InitMainThread();
    InstallQtDispatcher();
}

// Undoes StartWindowRuntime in reverse order: the dispatcher is cleared before the main thread
// shuts down.
void StopWindowRuntime() {
    SetMainThreadDispatcher(nullptr);
    ShutdownMainThread();
}

// qputenv changes the environment of the whole test process, not only of one window.
void UseOwnHome(const QString& folder) {
    QDir().mkpath(folder);
    qputenv("HOME", folder.toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
}

}  // namespace tavrin::testing
