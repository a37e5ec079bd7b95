/*
 * Turns encoder bitmaps into Qt images and shows them in TPreviewerForm tool windows.
 * MakePreviewViewFactory returns a lambda that, for each new preview, computes a place with
 * PreviewPlacement and wraps a new form in TPreviewFormView. That view passes captions and
 * pictures on to the form. Every view from one factory shares one optional point: the form writes
 * its position there when it moves while shown and when it hides, and the factory reads it to
 * place the next form. Closing a form runs the on_close callback given to that factory call.
 */
#include "app/gui/preview_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "app/gui/preview_placement.h"

namespace tavrin {

namespace {

// The 3:3:2 palette of 8-bit bitmaps: blue in the top two bits, then green,
// then red.
QList<QRgb> Palette332() {
    QList<QRgb> colours;
    colours.reserve(256);
    // Each field is scaled to 0..255, e.g. value 0x07 gives red 7*255/7 = 255 with green and blue
    // 0, and 0xFF gives white.
    for (int value = 0; value < 256; ++value) {
        const int red = (value & 0x07) * 255 / 7;
        const int green = ((value >> 3) & 0x07) * 255 / 7;
        const int blue = ((value >> 6) & 0x03) * 255 / 3;
        colours.push_back(qRgb(red, green, blue));
    }
    return colours;
}

QImage::Format QtFormatOf(TBitmapPixelFormat format) {
    switch (format) {
        case TBitmapPixelFormat::pf8bit:
            return QImage::Format_Indexed8;
        case TBitmapPixelFormat::pf15bit:
            return QImage::Format_RGB555;
        case TBitmapPixelFormat::pf16bit:
            return QImage::Format_RGB16;
        case TBitmapPixelFormat::pf24bit:
            return QImage::Format_BGR888;
        case TBitmapPixelFormat::pf32bit:
            break;
    }
    // bgra bytes are a little-endian 0xAARRGGBB word; the alpha is unused.
    return QImage::Format_RGB32;
}

class TPreviewFormView final : public TPreviewView {
public:
    TPreviewFormView(QRect place, std::function<void()> on_close,
                     std::shared_ptr<std::optional<QPoint>> last_place)
        : form_(
              std::make_unique<TPreviewerForm>(place, std::move(on_close), std::move(last_place))) {
        // Shown at once, before any picture arrives; until then paintEvent fills it black.
        form_->show();
    }
    void SetCaption(const std::string& caption) override {
        form_->setWindowTitle(QString::fromStdString(caption));
    }
    // ImageOfBitmap makes a deep copy, so the form keeps no pointer into the bitmap after Draw
    // returns.
    void Draw(const TBitmap& picture) override { form_->SetPicture(ImageOfBitmap(picture)); }

private:
    std::unique_ptr<TPreviewerForm> form_;
};

}  // namespace

QImage ImageOfBitmap(const TBitmap& bitmap) {
    // An empty bitmap gives a null image without reading ScanLine(0).
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        return {};
    }
    // This QImage only wraps the bitmap's rows, using its row stride; copy() makes the image that
    // outlives them.
    const QImage view(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.BytesPerRow(),
                      QtFormatOf(bitmap.PixelFormat()));
    QImage copy = view.copy();
    if (bitmap.PixelFormat() == TBitmapPixelFormat::pf8bit) {
        // An Indexed8 image needs a colour table to give its indices colours.
        copy.setColorTable(Palette332());
    }
    return copy;
}

TPreviewerForm::TPreviewerForm(QRect place, std::function<void()> on_close,
                               std::shared_ptr<std::optional<QPoint>> last_place)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      on_close_(std::move(on_close)),
      last_place_(std::move(last_place)) {
    // paintEvent covers the whole rect, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Sized once from place; later pictures of another size never resize the window.
    setFixedSize(place.size());
    move(place.topLeft());
}

void TPreviewerForm::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void TPreviewerForm::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // A larger picture is stretched into the client rect, whose size kept the picture's shape. A
    // smaller or equal one is drawn unscaled at the top left on black.
    if (picture_.width() > width() || picture_.height() > height()) {
        // The window was shrunk to fit the screen beside the main window.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), picture_);
    } else {
        painter.drawImage(QPoint(0, 0), picture_);
    }
}

void TPreviewerForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window system moves it like a title bar drag where it can; else
    // the window follows the mouse itself.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        return;
    }
    dragging_ = true;
    // Offset of the grab point from the frame's corner, e.g. press at (500,300) with the frame at
    // (480,270) gives (20,30). A mouse at (600,350) then moves the window to (580,320).
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton) != 0) {
        move(event->globalPosition().toPoint() - drag_offset_);
        return;
    }
    // Any move without the left button ends the manual drag.
    dragging_ = false;
    QWidget::mouseMoveEvent(event);
}

void TPreviewerForm::moveEvent(QMoveEvent* event) {
    // A task's end destroys the window while it is shown, with no hide
    // event of its own: every move the user makes is remembered as it happens.
    if (last_place_ && isVisible()) {
        *last_place_ = pos();
    }
    QWidget::moveEvent(event);
}

void TPreviewerForm::hideEvent(QHideEvent* event) {
    // The next preview opens where this one was left.
    if (last_place_) {
        *last_place_ = pos();
    }
    QWidget::hideEvent(event);
}

void TPreviewerForm::closeEvent(QCloseEvent* event) {
    if (on_close_) {
        on_close_();
    }
    event->accept();
}

TPreviewViewFactory MakePreviewViewFactory(QWidget* beside) {
    // One shared point for every view this factory makes.
    auto last_place = std::make_shared<std::optional<QPoint>>();
    return [beside = QPointer<QWidget>(beside), last_place](int width, int height,
                                                            std::function<void()> on_close) {
        // A main window that is gone (QPointer null) or hidden gives an invalid rect, so the
        // preview is centred.
        const QRect main_frame = beside && beside->isVisible() ? beside->frameGeometry() : QRect();
        const QScreen* screen = beside ? beside->screen() : QGuiApplication::primaryScreen();
        // Without any screen the area is the picture's own size, at least 1x1.
        const QRect area = screen != nullptr ? screen->availableGeometry()
                                             : QRect(0, 0, std::max(width, 1), std::max(height, 1));
        // The point is read at each call, so each preview opens where the last one was left.
        const QRect place = PreviewPlacement(QSize(width, height), main_frame, area, *last_place);
        return std::unique_ptr<TPreviewView>(
            std::make_unique<TPreviewFormView>(place, std::move(on_close), last_place));
    };
}

}  // namespace tavrin
