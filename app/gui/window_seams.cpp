/*
 * Supplies the desktop's real dialogs for the window's seams. MakeOpenDialog builds Qt's
 * non-native open dialog with case-insensitive name filters. DesktopSeams wires that dialog, the
 * three kinds of message box and the system desktop services into one TWindowSeams. It leaves
 * ChooseFolder unset.
 */
#include "app/gui/window_seams.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tavrin {

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QStringList& nameFilters,
                                            bool multiple, const QString& startFolder) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Clears only the case-sensitive bit and keeps the other filter flags, so "*.mp3" also matches
    // "SONG.MP3".
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters);
    dialog->setSizeGripEnabled(true);
    // An empty startFolder leaves the dialog in its default folder.
    if (!startFolder.isEmpty()) {
        dialog->setDirectory(startFolder);
    }
    return dialog;
}

TWindowSeams DesktopSeams() {
    TWindowSeams seams;
    seams.OpenFiles = [](QWidget* parent, const QStringList& nameFilters, bool multiple,
                         const QString& startFolder) {
        // The unique_ptr destroys the dialog when the lambda returns, whether accepted or not.
        const auto dialog = MakeOpenDialog(parent, nameFilters, multiple, startFolder);
        // Cancelling or closing gives an empty list, which callers read as "nothing chosen".
        if (dialog->exec() != QDialog::Accepted) {
            return QStringList();
        }
        return dialog->selectedFiles();
    };
    seams.ShowMessage = [](QWidget* parent, TMessageKind kind, const QString& title,
                           const QString& text) {
        // Each kind picks the matching static box, which shows an OK button and blocks until it is
        // closed.
        switch (kind) {
            case TMessageKind::Information:
                QMessageBox::information(parent, title, text);
                break;
            case TMessageKind::Warning:
                QMessageBox::warning(parent, title, text);
                break;
            case TMessageKind::Error:
                QMessageBox::critical(parent, title, text);
                break;
        }
    };
    seams.Desktop = SystemDesktopServices();
    // Yes/No questions go through the same desktop services as the small windows.
    seams.AskYesNo = seams.Desktop.askYesNo;
    return seams;
}

}  // namespace tavrin
