/*
 * Paints the program's pictures with QPainter at run time: a fixed product picture and, for each
 * share button, three circular badges that differ in shade and in a one-pixel inset. A shared
 * helper makes transparent pixmaps whose device pixel ratio is set so that every drawing
 * coordinate stays in logical pixels. The badge painter draws an outlined circle and centres the
 * white mark on it.
 */
#include "app/gui/drawn_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace tavrin {

namespace {

constexpr int kBadgeSize = 32;

// Drawn in logical pixels at the screen's scale, so that it is sharp on a
// screen of twice the density.
QPixmap TransparentPixmap(int width, int height, qreal scale = 1) {
    // The backing store holds device pixels: a 32-pixel badge at scale 2 is 64 × 64, and setting
    // the ratio lets the painter keep drawing in 0..32.
    QPixmap pixmap(qRound(width * scale), qRound(height * scale));
    pixmap.setDevicePixelRatio(scale);
    // A new QPixmap's contents are undefined, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap DrawBadge(const QString& mark, const QColor& fill, int inset, qreal scale) {
    QPixmap pixmap = TransparentPixmap(kBadgeSize, kBadgeSize, scale);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle sits a pixel in from each edge to leave room for its outline, and the inset
    // shrinks it further: inset 1 gives a 28 × 28 circle at (2, 2) instead of 30 × 30 at (1, 1).
    const QRectF circle(1 + inset, 1 + inset, kBadgeSize - 2 - 2 * inset,
                        kBadgeSize - 2 - 2 * inset);
    painter.setPen(QPen(fill.darker(150), 1));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    QFont font = painter.font();
    font.setBold(true);
    // Two-letter marks get the smaller size so that they fit inside the circle.
    font.setPixelSize(mark.size() > 1 ? 12 : 16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text box moves by the inset too, so the pressed face's mark shifts down and right along
    // with the smaller circle.
    painter.drawText(circle.translated(inset, inset), Qt::AlignCenter, mark);
    return pixmap;
}

}  // namespace

QPixmap DrawProductIcon() {
    QPixmap pixmap = TransparentPixmap(37, 35);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A film frame with sprocket holes along both edges.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(45, 62, 96));
    painter.drawRoundedRect(QRectF(1, 3, 35, 29), 4, 4);
    painter.setBrush(Qt::white);
    for (int x = 4; x < 34; x += 6) {
        painter.drawRect(QRectF(x, 5, 3, 3));
        painter.drawRect(QRectF(x, 27, 3, 3));
    }
    painter.setBrush(QColor(226, 230, 246));
    painter.drawRect(QRectF(4, 10, 29, 15));
    // A note on the picture: the sound that joins the video.
    painter.setBrush(QColor(214, 90, 40));
    painter.drawEllipse(QRectF(12, 18, 6, 5));
    painter.drawEllipse(QRectF(21, 16, 6, 5));
    painter.setPen(QPen(QColor(214, 90, 40), 1.6));
    painter.drawLine(QPointF(17.4, 20.5), QPointF(17.4, 12));
    painter.drawLine(QPointF(26.4, 18.5), QPointF(26.4, 10.5));
    painter.drawLine(QPointF(17.4, 12), QPointF(26.4, 10.5));
    return pixmap;
}

TButtonPictures DrawBadgePictures(const QString& mark, const QColor& colour, qreal scale) {
    // The order follows the struct: normal, then hover at 135% lightness, then pressed at 140%
    // darkness with a one-pixel inset.
    return {DrawBadge(mark, colour, 0, scale), DrawBadge(mark, colour.lighter(135), 0, scale),
            DrawBadge(mark, colour.darker(140), 1, scale)};
}

}  // namespace tavrin
