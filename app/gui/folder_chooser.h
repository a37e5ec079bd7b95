// The output folder chooser behind "...": a tree of the file system's folders
// rooted at "/", shown modally at the current output folder, with a path field
// that follows the selection and takes a typed or pasted folder, and "New
// Folder". "Ok" refuses a folder on a CD or DVD or one that does not exist and
// keeps the window open; "Cancel" and the close box choose nothing.
#pragma once

#include <QDialog>
#include <QFileSystemModel>
#include <functional>
#include <string>

#include "app/gui/desktop_services.h"

class QLineEdit;
class QPushButton;
class QTreeView;

namespace tavrin {

class TfmDirectory : public QDialog {
    Q_OBJECT

public:
    using TOpticalDiscTest = std::function<bool(const std::string&)>;

    explicit TfmDirectory(QWidget* parent, TDesktopServices services,
                          TOpticalDiscTest isOnOpticalDisc = nullptr);

    // The folder chosen by the last showing; empty when it was cancelled.
    const QString& SelectedFolder() const { return selectedFolder_; }
    // The folder the next showing selects: the nearest existing one of it
    // and its parents, or the home folder when there is none.
    void SetStartFolder(const QString& path) { startFolder_ = path; }

    // Selects and reveals a folder of the tree; false when it is not a folder.
    bool SelectFolder(const QString& path);
    // The folder selected in the tree, empty when none.
    QString CurrentFolder() const;

    // Makes a folder "New Folder" (or "New Folder (2)", ...) in the selected
    // one, selects it and starts editing its name in the tree; false, with
    // a message, when it cannot be made.
    bool MakeNewFolder();

    QTreeView* FolderTree() const { return tree_; }
    QLineEdit* PathField() const { return edtPath_; }
    QPushButton* NewFolderButton() const { return btnNewFolder_; }
    QPushButton* OkButton() const { return btnOk_; }
    QPushButton* CancelButton() const { return btnCancel_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateOk();
    void ShowSelectionInPathField();
    void AcceptSelection();
    void Tell(const QString& text);

    TDesktopServices services_;
    TOpticalDiscTest isOnOpticalDisc_;
    QFileSystemModel model_;
    QLineEdit* edtPath_;
    QTreeView* tree_;
    QPushButton* btnNewFolder_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    QString selectedFolder_;
    QString startFolder_;
    // Set while the tree follows the path field, which then keeps its text.
    bool following_typing_ = false;
    // From a showing until the user scrolls or picks a folder.
    bool keep_selection_in_view_ = true;
};

// Shows the chooser modally at the start folder (the output folder box's
// text) and returns its choice: what "..." asks.
QString ShowFolderChooser(TfmDirectory& chooser, const QString& startFolder);

}  // namespace tavrin
