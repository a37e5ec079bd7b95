/*
 * Handles the output folder's box: a folder picked in the chooser or typed into the box goes
 * through DecideOutputFolder's rules, and the box afterwards shows only a folder stored in the ini
 * file's settings. ChooseOutputFolder and TakeTypedFolder both end in ApplyRules, which warns
 * through the desktop services and writes the setting. OpenOutputFolder opens the stored folder,
 * not the box's text. Each action builds a fresh TSettings from the ini file name, so it reads
 * what was last stored.
 */
#include "app/gui/output_folder_actions.h"

#include <QLineEdit>
#include <filesystem>
#include <system_error>

#include "app/core/global_object.h"
#include "app/core/settings.h"

namespace tavrin {

TOutputFolderActions::TOutputFolderActions(QWidget* window, QLineEdit* folderBox,
                                           std::string iniFileName, TDesktopServices services,
                                           TChooseFolder chooseFolder, TFolderChecks checks)
    : window_(window),
      folderBox_(folderBox),
      iniFileName_(std::move(iniFileName)),
      services_(std::move(services)),
      chooseFolder_(std::move(chooseFolder)),
      checks_(std::move(checks)) {}

namespace {

// What the box holds as a path: the text itself when it names a folder,
// otherwise without the blanks around it; a leading "~" is the home folder.
std::string TypedPath(const QString& text) {
    std::error_code error;
    // The exact text wins when it names a folder, so a folder whose name begins or ends with
    // blanks is kept as typed.
    if (std::filesystem::is_directory(text.toStdString(), error)) {
        return text.toStdString();
    }
    std::string path = text.trimmed().toStdString();
    if (path == "~" || path.starts_with("~/")) {
        // "~/out" becomes HomeFolder() + "/out" and "~" alone becomes HomeFolder(); "~name" is
        // left as it is.
        path = HomeFolder() + path.substr(1);
    }
    return path;
}

}  // namespace

void TOutputFolderActions::ChooseOutputFolder() {
    const QString chosen = chooseFolder_(window_);
    // The box's text is the current folder that the rules compare the chosen one with.
    ApplyRules(chosen.toStdString(), folderBox_->text().toStdString());
}

void TOutputFolderActions::TakeTypedFolder() {
    // Set for the whole call, so a nested call made while it runs returns at once.
    if (taking_typed_) {
        return;
    }
    taking_typed_ = true;
    const std::string typed = TypedPath(folderBox_->text());
    const std::string stored = TSettings(iniFileName_).OutputDir();
    // From here on the box shows the stored folder until a new one is stored.
    folderBox_->setText(QString::fromStdString(stored));
    namespace fs = std::filesystem;
    std::error_code error;
    // The error is not checked: a path that cannot be read gives a status that does not exist, and
    // that leads to the "Make it?" question.
    const fs::file_status status = fs::status(typed, error);
    if (typed.empty() || typed == stored) {
        // Nothing to take.
    } else if (!fs::path(typed).is_absolute()) {
        Warn(QString::fromLatin1(kWarningTitle),
             "Type the whole path of the output folder, starting with /: " + typed,
             TMessageIcon::Warning);
    } else if (fs::exists(status) && !fs::is_directory(status)) {
        Warn(QString::fromLatin1(kWarningTitle), typed + " is a file, not a folder.",
             TMessageIcon::Warning);
    } else if (!fs::exists(status)) {
        const QString question = QStringLiteral("The folder %1 does not exist. Make it?")
                                     .arg(QString::fromStdString(typed));
        // Without an askYesNo service, or on "No", nothing is made and the box keeps the stored
        // folder.
        if (services_.askYesNo &&
            services_.askYesNo(window_, QString::fromLatin1(kApplicationTitle), question)) {
            // create_directories returns false when it made nothing; with no error the folder is
            // already there, so the rules still run.
            if (fs::create_directories(typed, error) || !error) {
                ApplyRules(typed, stored);
            } else {
                Warn(QString::fromLatin1(kWarningTitle),
                     "The folder " + typed + " could not be made: " + error.message(),
                     TMessageIcon::Warning);
            }
        }
    } else {
        ApplyRules(typed, stored);
    }
    taking_typed_ = false;
}

void TOutputFolderActions::ApplyRules(const std::string& chosen, const std::string& current) {
    const TFolderChoice choice = DecideOutputFolder(chosen, current, checks_);
    // Unchanged and OnOpticalDisc return without storing anything; NotValid and NoPermission warn
    // and then still store choice.folder when it is set.
    switch (choice.outcome) {
        case TFolderChoiceOutcome::Unchanged:
            return;
        case TFolderChoiceOutcome::OnOpticalDisc:
            Warn(QString::fromLatin1(kApplicationTitle), choice.message, TMessageIcon::Information);
            return;
        case TFolderChoiceOutcome::NotValid:
        case TFolderChoiceOutcome::NoPermission:
            Warn(QString::fromLatin1(kWarningTitle), choice.message, TMessageIcon::Warning);
            break;
        case TFolderChoiceOutcome::Stored:
            break;
    }
    if (choice.folder.empty()) {
        return;
    }
    TSettings settings(iniFileName_);
    if (!settings.SetOutputDir(choice.folder)) {
        // The merge reads the stored folder, so the box keeps showing that one.
        Warn(QString::fromLatin1(kWarningTitle),
             "The output folder " + choice.folder +
                 " could not be saved: " + settings.LastErrorText(),
             TMessageIcon::Warning);
        return;
    }
    folderBox_->setText(QString::fromStdString(choice.folder));
}

void TOutputFolderActions::OpenOutputFolder() {
    // Box text of two characters or fewer opens nothing; for example, "/" alone is ignored.
    if (folderBox_->text().size() <= 2) {
        return;
    }
    const TSettings settings(iniFileName_);
    services_.openUrl(QUrl::fromLocalFile(QString::fromStdString(settings.OutputDir())));
}

void TOutputFolderActions::Warn(const QString& title, const std::string& text,
                                TMessageIcon icon) const {
    services_.showMessage(window_, title, QString::fromStdString(text), icon);
}

}  // namespace tavrin
