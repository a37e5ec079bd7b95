// The preview window of a running task: a small always-on-top tool window,
// built in code, placed beside the main window (app/gui/preview_placement),
// its client area sized once to the first picture or shrunk to fit the
// screen; the caption shows the picture's time; a press of the left button
// anywhere in it moves it like its title bar. Closing it ends that task's
// preview (the task goes on converting).
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/encoder/previewer.h"

namespace tavrin {

// The picture as a Qt image (a deep copy), in any of the bitmap formats.
QImage ImageOfBitmap(const TBitmap& bitmap);

class TPreviewerForm final : public QWidget {
    Q_OBJECT

public:
    // place: the client area's size and the window's top left corner;
    // last_place (may be null) is told where the window was when it hides.
    TPreviewerForm(QRect place, std::function<void()> on_close,
                   std::shared_ptr<std::optional<QPoint>> last_place);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> on_close_;
    std::shared_ptr<std::optional<QPoint>> last_place_;
    QImage picture_;
    QPoint drag_offset_;
    bool dragging_ = false;
};

// The factory that an encoder's PreviewViewFactory takes in a windowed
// program: every view is a TPreviewerForm, placed beside `beside` (the main
// window; null: centred on the screen), each where the last one was left.
TPreviewViewFactory MakePreviewViewFactory(QWidget* beside = nullptr);

}  // namespace tavrin
