/*
 * Builds the share bar. For each link from ShareLinks it adds a TImageButton whose three pictures
 * come from a badge found by the link's hint text. The hint is the button's tooltip and accessible
 * name. A click opens the link's address through the desktop services' openUrl. TImageButton picks
 * its picture from the pressed state and a hover flag that the enter and leave events keep. When
 * the button has focus it draws a ring on top of that picture.
 */
#include "app/gui/share_buttons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <array>

#include "app/core/product_links.h"

namespace tavrin {

namespace {

constexpr QSize kButtonSize(32, 32);

struct TBadge {
    std::string_view site;
    const char* mark;
    QColor colour;
};

// Our own badges: the site's letters on a colour of our choosing, found by
// the site's name so that a change in the addresses' order cannot move a
// badge onto another site.
constexpr std::array<TBadge, 7> kBadges = {{
    {"Facebook", "Fb", QColor(59, 89, 152)},
    {"Google Classroom", "Gc", QColor(52, 128, 72)},
    {"X (Twitter)", "X", QColor(20, 20, 20)},
    {"Diigo", "Di", QColor(40, 110, 170)},
    {"Digg", "Dg", QColor(80, 80, 80)},
    {"Hacker News", "HN", QColor(240, 100, 20)},
    {"Reddit", "Re", QColor(230, 90, 20)},
}};

// A site without a badge of its own gets its first letter on grey.
TBadge BadgeOf(std::string_view site) {
    // Exact, case-sensitive match on the name; any other spelling falls through to the grey
    // default.
    for (const TBadge& badge : kBadges) {
        if (badge.site == site) {
            return badge;
        }
    }
    // The mark is left null; BadgeMark then uses the name's first character.
    return TBadge{site, nullptr, QColor(100, 100, 100)};
}

}  // namespace

QString BadgeMark(std::string_view site) {
    const TBadge badge = BadgeOf(site);
    if (badge.mark != nullptr) {
        return QString::fromLatin1(badge.mark);
    }
    // An empty name gives an empty mark.
    return site.empty() ? QString() : QString(QLatin1Char(site.front()));
}

TImageButton::TImageButton(TButtonPictures pictures, QWidget* parent)
    : QAbstractButton(parent), pictures_(std::move(pictures)) {
    setFixedSize(kButtonSize);
    setCursor(Qt::PointingHandCursor);
}

TImageButton::TFace TImageButton::CurrentFace() const {
    // Pressed outranks hover.
    if (isDown()) {
        return TFace::Pressed;
    }
    return hovered_ ? TFace::Hover : TFace::Normal;
}

const QPixmap& TImageButton::Picture(TFace face) const {
    switch (face) {
        case TFace::Hover:
            return pictures_.hover;
        case TFace::Pressed:
            return pictures_.pressed;
        case TFace::Normal:
            break;
    }
    return pictures_.normal;
}

QSize TImageButton::sizeHint() const {
    return kButtonSize;
}

void TImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The chosen picture is scaled into the fixed 32x32 rect with smoothing.
    painter.drawPixmap(rect(), Picture(CurrentFace()));
    if (hasFocus()) {
        // Reached with Tab: a ring around the badge shows where the keys act.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 so the 2-pixel pen stays inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void TImageButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    // The face depends on hovered_, so a repaint is needed.
    update();
    QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

TShareBar::TShareBar(const std::string& productPageUrl, TDesktopServices services, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Share:"), this);
    label->setObjectName(QStringLiteral("lblShare"));
    layout->addWidget(label);

    const std::vector<TShareLink> links = ShareLinks(productPageUrl);
    for (std::size_t i = 0; i < links.size(); ++i) {
        const QString hint = QString::fromStdString(links[i].hint);
        const QString mark = BadgeMark(links[i].hint);
        auto* button =
            new TImageButton(DrawBadgePictures(mark, BadgeOf(links[i].hint).colour,
                                               qApp != nullptr ? qApp->devicePixelRatio() : 1),
                             this);
        button->setToolTip(hint);
        button->setAccessibleName(hint);
        const QUrl address(QString::fromStdString(links[i].address));
        // The lambda holds its own openUrl and address, so a click does not need services or links
        // after the constructor.
        connect(button, &QAbstractButton::clicked, this,
                [open = services.openUrl, address] { open(address); });
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    // The stretch keeps the label and buttons packed to the left.
    layout->addStretch();
}

}  // namespace tavrin
