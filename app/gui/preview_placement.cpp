/*
 * Computes the preview's client rectangle from the picture size, the main window's frame and the
 * screen's available area. One of three cases picks the size and corner. A remembered corner, when
 * given, then replaces that corner. KeptInside clamps the result so it stays on the screen.
 */
#include "app/gui/preview_placement.h"

#include <algorithm>

namespace tavrin {

namespace {

constexpr int kGap = 8;  // between the main window's frame and the preview

// A picture that already fits is returned as it is; otherwise it is scaled down keeping its shape,
// e.g. 640x480 in a 320x600 room gives 320x240. Room and result are both held at 1x1 or more.
QSize FitInside(QSize picture, QSize room) {
    if (picture.width() <= room.width() && picture.height() <= room.height()) {
        return picture;
    }
    return picture.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio)
        .expandedTo(QSize(1, 1));
}

QRect KeptInside(QRect place, QRect area) {
    // QRect's right() is left + width - 1, so area.right() + 1 - width is the last left edge that
    // stays inside; the outer max pins a place wider than the area to its left edge.
    place.moveLeft(std::max(area.left(), std::min(place.left(), area.right() + 1 - place.width())));
    place.moveTop(std::max(area.top(), std::min(place.top(), area.bottom() + 1 - place.height())));
    return place;
}

}  // namespace

QRect PreviewPlacement(QSize picture, QRect mainFrame, QRect screenArea,
                       std::optional<QPoint> remembered) {
    QRect place;
    if (!mainFrame.isValid()) {
        place = QRect(QPoint(), FitInside(picture, screenArea.size()));
        place.moveCenter(screenArea.center());
    } else {
        // Free width on each side, less the gap, e.g. screen 0..1919 and frame right 1199 gives
        // right = 1919 - 1199 - 8 = 712.
        const int right = screenArea.right() - mainFrame.right() - kGap;
        const int left = mainFrame.left() - screenArea.left() - kGap;
        if (std::max(left, right) >= kSmallestPreviewWidth) {
            const bool onRight = right >= left;
            const QSize size =
                FitInside(picture, QSize(onRight ? right : left, screenArea.height()));
            const int x =
                onRight ? mainFrame.right() + 1 + kGap : mainFrame.left() - kGap - size.width();
            place = QRect(QPoint(x, mainFrame.top()), size);
        } else {
            const QSize size = FitInside(picture, screenArea.size() / 3);
            place = QRect(QPoint(screenArea.right() + 1 - size.width(), screenArea.top()), size);
        }
    }
    if (remembered) {
        place.moveTopLeft(*remembered);
    }
    return KeptInside(place, screenArea);
}

}  // namespace tavrin
