/*
 * Implements the modal folder chooser: a directories-only QFileSystemModel feeds a QTreeView, and
 * signal handlers keep the path field and the tree in step. Each showing selects the start folder,
 * or its nearest existing parent, or else the home folder. A change of selection rewrites the
 * field, while typing an existing folder selects it without overwriting the text;
 * following_typing_ guards that case. Ok runs AcceptSelection, which resolves the typed text
 * against the selection, refuses missing folders and folders on an optical disc with a message,
 * and only then accepts. reject clears the result, so SelectedFolder is empty after a cancel.
 */
#include "app/gui/folder_chooser.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "app/core/global_object.h"
#include "app/core/output_folder_rule.h"

namespace tavrin {

namespace {

constexpr QSize kChooserSize(322, 351);

// The nearest folder that exists of a path and its parents; empty when none.
QString NearestExistingFolder(const QString& path) {
    // A blank or whitespace-only path gives no start folder, and the caller then falls back to the
    // home folder.
    if (path.trimmed().isEmpty()) {
        return {};
    }
    QString folder = QDir::cleanPath(path.trimmed());
    // The walk goes up one parent at a time: for "/home/a/gone/deeper" it tries "/home/a/gone" and
    // then "/home/a", and stops at the first one that is a folder.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // A root's parent is itself and a bare relative name's parent is ".", so either one means
        // the walk ran out without finding a folder.
        if (parent == folder || parent == QStringLiteral(".")) {
            return {};
        }
        folder = parent;
    }
    return folder;
}

}  // namespace

// When no disc test is given, IsOnOpticalDisc is used. The widgets are created as children of the
// dialog, which owns them.
TfmDirectory::TfmDirectory(QWidget* parent, TDesktopServices services,
                           TOpticalDiscTest isOnOpticalDisc)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      isOnOpticalDisc_(isOnOpticalDisc ? std::move(isOnOpticalDisc) : IsOnOpticalDisc),
      edtPath_(new QLineEdit(this)),
      tree_(new QTreeView(this)),
      btnNewFolder_(new QPushButton(QStringLiteral("New Folder"), this)),
      btnOk_(new QPushButton(QStringLiteral("Ok"), this)),
      btnCancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setWindowTitle(QStringLiteral("Browse"));
    setModal(true);

    // Folders only; the tree is read when shown, not kept in step with the disk.
    model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_.setOption(QFileSystemModel::DontWatchForChanges);
    model_.setRootPath(QStringLiteral("/"));

    tree_->setObjectName(QStringLiteral("stview_selectdir"));
    tree_->setModel(&model_);
    tree_->setHeaderHidden(true);
    // Column 0 holds the name, so hiding the rest leaves only the folder names in the tree.
    for (int column = 1; column < model_.columnCount(); ++column) {
        tree_->hideColumn(column);
    }
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every change of the current folder, whether by mouse, by keyboard or through SelectFolder,
    // rewrites the field and checks the buttons again.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        ShowSelectionInPathField();
        UpdateOk();
    });
    // A new folder renamed in the tree: the field shows its new name.
    connect(&model_, &QFileSystemModel::fileRenamed, this, [this] { ShowSelectionInPathField(); });

    edtPath_->setObjectName(QStringLiteral("edtFolderPath"));
    edtPath_->setClearButtonEnabled(true);
    // A typed folder that exists is selected at once; Ok takes what is typed.
    connect(edtPath_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString typed = QDir::cleanPath(text.trimmed());
        // A folder equal to the current one is not selected again, which would only scroll the
        // tree.
        if (QFileInfo(typed).isDir() && typed != CurrentFolder()) {
            // The field keeps what is being typed.
            following_typing_ = true;
            SelectFolder(typed);
            following_typing_ = false;
        }
        // Ok follows the text and not the tree: any non-blank text enables it, even a path that
        // does not exist, and AcceptSelection reports such a path.
        UpdateOk();
    });
    // Folders are read and sorted in the background, which moves the rows
    // after the selection was scrolled to: keep it in view until the user
    // scrolls or picks a folder.
    const auto keepSelectionInView = [this] {
        if (keep_selection_in_view_ && tree_->currentIndex().isValid()) {
            // The row is centred, as SelectFolder places it, so a late reload puts it back in the
            // same spot.
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
        }
    };
    connect(&model_, &QFileSystemModel::directoryLoaded, this, keepSelectionInView);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, keepSelectionInView);
    connect(&model_, &QAbstractItemModel::layoutChanged, this, keepSelectionInView);
    // actionTriggered comes only from the user's scroll actions, not from scrollTo, so the code's
    // own scrolling does not end the following.
    connect(tree_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { keep_selection_in_view_ = false; });
    connect(tree_, &QAbstractItemView::pressed, this, [this] { keep_selection_in_view_ = false; });

    btnNewFolder_->setObjectName(QStringLiteral("btnNewFolder"));
    // Because it is not auto-default, Enter in the path field presses Ok instead of making a
    // folder.
    btnNewFolder_->setAutoDefault(false);
    connect(btnNewFolder_, &QPushButton::clicked, this, [this] { MakeNewFolder(); });
    btnOk_->setObjectName(QStringLiteral("btnOk"));
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnOk_->setDefault(true);
    connect(btnOk_, &QPushButton::clicked, this, [this] { AcceptSelection(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnNewFolder_);
    buttons->addStretch();
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please select an output directory:"), this));
    layout->addWidget(edtPath_);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);
    resize(kChooserSize);
}

bool TfmDirectory::SelectFolder(const QString& path) {
    // Asking the model for the path's index makes it read that path into the tree; a path it
    // cannot resolve gives an invalid index.
    const QModelIndex index = model_.index(path);
    if (!index.isValid() || !model_.isDir(index)) {
        return false;
    }
    // Every ancestor from the parent up to the root is expanded, so the row can be shown before it
    // becomes current.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        tree_->expand(parent);
    }
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // This is called here as well because the currentChanged handler does not run when the index
    // was already current.
    UpdateOk();
    return true;
}

bool TfmDirectory::MakeNewFolder() {
    const QString parent = CurrentFolder();
    if (parent.isEmpty()) {
        return false;
    }
    QString name = QStringLiteral("New Folder");
    // Numbering starts at 2: "New Folder" first, then "New Folder (2)", "New Folder (3)" and so
    // on, until a name is free.
    for (int number = 2; QFileInfo::exists(QDir(parent).filePath(name)); ++number) {
        name = QStringLiteral("New Folder (%1)").arg(number);
    }
    const QString path = QDir(parent).filePath(name);
    std::error_code error;
    // The error_code overload reports a failure through error instead of throwing.
    if (!std::filesystem::create_directory(path.toStdString(), error)) {
        Tell(QStringLiteral("The folder %1 could not be made: %2")
                 .arg(path, QString::fromLocal8Bit(error.message().c_str())));
        return false;
    }
    // The tree is not kept in step with the disk: it learns of the folder by
    // being asked for it.
    if (!SelectFolder(path)) {
        return false;
    }
    // Renaming in the tree renames on the disk.
    model_.setReadOnly(false);
    // The rename starts on the new row; once it is done, fileRenamed updates the field with the
    // new name.
    tree_->edit(tree_->currentIndex());
    return true;
}

QString TfmDirectory::CurrentFolder() const {
    const QModelIndex index = tree_->currentIndex();
    // With no current index, as before the first showing, the result is empty, which disables New
    // Folder.
    return index.isValid() ? model_.filePath(index) : QString();
}

void TfmDirectory::showEvent(QShowEvent* event) {
    // The size is set again on every showing, so a window the user resized reopens at the fixed
    // size.
    resize(kChooserSize);
    // The flag is set again at each showing, and the user's first scroll or click ends it.
    keep_selection_in_view_ = true;
    // Every showing starts at the current output folder, so that Ok without
    // a change keeps it.
    QString start = NearestExistingFolder(startFolder_);
    // A start folder that exists on disk but cannot be selected in the model also falls back to
    // the home folder.
    if (start.isEmpty() || !SelectFolder(start)) {
        SelectFolder(QString::fromStdString(HomeFolder()));
    }
    ShowSelectionInPathField();
    UpdateOk();
    QDialog::showEvent(event);
    // The field gets the focus after the base class has shown the window, so typing or pasting can
    // begin at once.
    edtPath_->setFocus();
}

void TfmDirectory::UpdateOk() {
    // Ok depends only on the field's text, while New Folder needs a selected folder to make the
    // new one in.
    btnOk_->setEnabled(!edtPath_->text().trimmed().isEmpty());
    btnNewFolder_->setEnabled(!CurrentFolder().isEmpty());
}

void TfmDirectory::ShowSelectionInPathField() {
    if (!following_typing_) {
        edtPath_->setText(CurrentFolder());
    }
}

void TfmDirectory::Tell(const QString& text) {
    services_.showMessage(this, QString::fromLatin1(kApplicationTitle), text,
                          TMessageIcon::Information);
}

void TfmDirectory::AcceptSelection() {
    const QString typed = edtPath_->text().trimmed();
    if (typed.isEmpty()) {
        return;
    }
    // A relative path is taken from the selected folder.
    selectedFolder_ = QDir::cleanPath(QDir(CurrentFolder()).absoluteFilePath(typed));
    // The folder is checked after resolving: with "/home/a" selected, "sub" becomes "/home/a/sub"
    // and "../b" becomes "/home/b", while an absolute text ignores the selection.
    if (!QFileInfo(selectedFolder_).isDir()) {
        Tell(QStringLiteral("The folder %1 does not exist. Choose another one, or make it with "
                            "\"New Folder\".")
                 .arg(selectedFolder_));
        // It is cleared so that a dialog closed afterwards returns nothing rather than the refused
        // path.
        selectedFolder_.clear();
        return;
    }
    // The disc test runs only on a folder that exists, and a hit keeps the dialog open, like a
    // missing folder does.
    if (isOnOpticalDisc_(selectedFolder_.toStdString())) {
        selectedFolder_.clear();
        services_.showMessage(this, QString::fromLatin1(kApplicationTitle),
                              QString::fromUtf8(kOpticalDiscMessage.data(),
                                                static_cast<qsizetype>(kOpticalDiscMessage.size())),
                              TMessageIcon::Information);
        return;
    }
    // This is reached only with an existing folder that is not on a disc; accept ends the exec in
    // ShowFolderChooser.
    accept();
}

void TfmDirectory::reject() {
    // Cancel, the close box and Escape all arrive here, so each of them leaves SelectedFolder
    // empty.
    selectedFolder_.clear();
    QDialog::reject();
}

QString ShowFolderChooser(TfmDirectory& chooser, const QString& startFolder) {
    // The start folder must be set before exec, because showEvent reads it.
    chooser.SetStartFolder(startFolder);
    chooser.exec();
    return chooser.SelectedFolder();
}

}  // namespace tavrin
