/*
 * Builds the real desktop services by filling each member of TDesktopServices with a lambda that
 * calls Qt's QDesktopServices or QMessageBox directly, so code holding these services opens
 * programs and shows blocking boxes.
 */
#include "app/gui/desktop_services.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace tavrin {

TDesktopServices SystemDesktopServices() {
    TDesktopServices services;
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.showMessage = [](QWidget* parent, const QString& title, const QString& text,
                              TMessageIcon icon) {
        // Only Information gets the information box; any other icon value falls through to the
        // warning box.
        if (icon == TMessageIcon::Information) {
            QMessageBox::information(parent, title, text);
        } else {
            QMessageBox::warning(parent, title, text);
        }
    };
    services.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        // No is the default button, so pressing Enter answers false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    return services;
}

}  // namespace tavrin
