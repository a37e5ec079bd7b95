/*
 * Builds the About dialog by hand with fixed pixel geometry: a drawn icon, four labels placed by
 * AddLabel at given offsets, and an Ok button anchored to the bottom-right corner of a fixed-size
 * dialog. The link label is made to look and act like a link: it gets the link color, a hand
 * cursor and the home page URL as its tooltip. An event filter on it opens that URL through the
 * injected desktop services on a left click. showEvent resets the label widths just before the
 * dialog appears.
 */
#include "app/gui/about_window.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app/core/about_text.h"
#include "app/gui/drawn_pictures.h"

namespace tavrin {

namespace {

constexpr QSize kAboutSize(330, 170);
constexpr int kLabelWidth = 300;
constexpr int kLabelLeft = 15;

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The width is fixed at 300, and the height is taken from the text's size hint.
    label->setGeometry(left, top, kLabelWidth, label->sizeHint().height());
    return label;
}

}  // namespace

TfrmAbout1::TfrmAbout1(QWidget* parent, const TGlobalObject& global, TDesktopServices services,
                       int year)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      homePage_(QString::fromStdString(global.ProductPageUrl())) {
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto* picture = new QLabel(this);
    picture->setPixmap(DrawProductIcon());
    picture->setGeometry(kLabelLeft, 12, 37, 35);

    const std::string host = AboutHost(global.ProductPageUrl());
    name_label_ = AddLabel(
        this, "lbl4",
        QString::fromStdString(AboutNameLine(global.ProductName(), global.VersionText())), 62, 22);
    QFont bold = name_label_->font();
    bold.setBold(true);
    name_label_->setFont(bold);
    years_label_ =
        AddLabel(this, "lbl1", QString::fromStdString(AboutYearsLine(year, host)), kLabelLeft, 58);
    rights_label_ = AddLabel(
        this, "lbl2", QString::fromLatin1(kRightsText.data(), kRightsText.size()), kLabelLeft, 78);
    link_label_ = AddLabel(this, "lbl3", QString::fromStdString(host), kLabelLeft, 98);
    link_label_->setFont(bold);
    QPalette linkPalette = link_label_->palette();
    // The text takes the palette's link color, so the host reads as a link.
    linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
    link_label_->setPalette(linkPalette);
    link_label_->setCursor(Qt::PointingHandCursor);
    link_label_->setToolTip(homePage_);
    link_label_->installEventFilter(this);

    ok_button_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_button_->setObjectName(QStringLiteral("btn1"));
    ok_button_->setDefault(true);
    // The button is placed from the dialog size: 330 - 90 = 240 from the left and 170 - 38 = 132
    // from the top. That leaves margins of 15 and 12 pixels around a 75 by 26 button.
    ok_button_->setGeometry(kAboutSize.width() - 90, kAboutSize.height() - 38, 75, 26);
    connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(kAboutSize);
}

void TfrmAbout1::showEvent(QShowEvent* event) {
    // Every label gets back its 300-pixel width on each show, before the years line is fitted to
    // its text.
    for (QLabel* label : {name_label_, years_label_, rights_label_, link_label_}) {
        label->resize(kLabelWidth, label->height());
    }
    // The years line is as wide as its text.
    years_label_->adjustSize();
    QDialog::showEvent(event);
}

bool TfrmAbout1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link_label_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        services_.openUrl(QUrl(homePage_));
        // Returning true consumes the release, so the label gets no further handling; every other
        // event goes to the base filter.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ShowAboutWindow(TfrmAbout1& about) {
    about.exec();
}

}  // namespace tavrin
