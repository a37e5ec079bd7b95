// The main menu's entries and the share bar: each opens its address through
// the desktop services; the image buttons paint their three pictures.
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/core/product_links.h"
#include "app/gui/about_window.h"
#include "app/gui/drawn_pictures.h"
#include "app/gui/main_menu.h"
#include "app/gui/share_buttons.h"
#include "desktop_recorder.h"

using namespace tavrin;
using tavrin::testing::TDesktopRecorder;

namespace {

// The product page address, expected from the site entry and inside the share addresses.
const QString kPage = "https://tavrin.org/free/";

// Returns by value a product object whose page address is kPage; the menu and the About window
// both read this one object.
TGlobalObject Product() {
    TGlobalObject global;
    global.SetProductName("Tavrin Free ");
    global.SetVersionText(" 1.0000 ");
    global.SetProductPageUrl(kPage.toStdString());
    return global;
}

// Passes the length explicitly, because a string_view need not end in a zero byte; exactly
// text.size() bytes are decoded.
QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Triggers every entry of a sub-menu and checks captions and addresses.
void CheckPageMenu(QAction* entry, std::span<const TMenuLink> links, TDesktopRecorder& desktop) {
    // A failed QVERIFY returns only from this helper, so the calling test carries on; the failure
    // is still recorded.
    QVERIFY(entry->menu() != nullptr);
    const QList<QAction*> actions = entry->menu()->actions();
    // The counts must match before the loop, or links[i] could run past the span's end.
    QCOMPARE(actions.size(), qsizetype(links.size()));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // Cleared before each trigger, so exactly one recorded address shows that this entry
        // opened one page.
        desktop.urls.clear();
        QCOMPARE(actions[i]->text(), FromView(links[i].caption));
        actions[i]->trigger();
        QCOMPARE(desktop.urls.size(), size_t{1});
        QCOMPARE(desktop.urls[0], QUrl(FromView(links[i].address)));
    }
}

// Converts the whole pixmap to an image on every call; the point is in image pixels.
QRgb PixelAt(const QPixmap& picture, QPoint point) {
    return picture.toImage().pixel(point);
}

}  // namespace

class MenuAndShareTest : public QObject {
    Q_OBJECT

private slots:
    void menuEntriesOpenTheirPages() {
        TDesktopRecorder desktop;
        const TGlobalObject global = Product();
        // Declared before the menu bar so it outlives it; the About entry's lambda captures it by
        // reference.
        TfrmAbout1 about(nullptr, global, desktop.Services(), 2030);
        QMenuBar bar;
        FillMainMenu(bar, global, desktop.Services(), [&] { ShowAboutWindow(about); });

        const QList<QAction*> entries = bar.actions();
        QStringList captions;
        for (QAction* entry : entries) {
            captions << entry->text();
        }
        QCOMPARE(captions, QStringList({"Related software", " Freeware Downlaod", "About", " Help ",
                                        "tavrin.org"}));
        CheckPageMenu(entries[0], RelatedSoftwareLinks(), desktop);
        // The captions were already compared with the links, so this pins which link comes last.
        QCOMPARE(entries[0]->menu()->actions().last()->text(), QString("More .. "));
        CheckPageMenu(entries[1], FreewareDownloadLinks(), desktop);

        desktop.urls.clear();
        bool shownModally = false;
        // A zero-delay timer fires only once an event loop runs, here the dialog's own modal loop
        // started by the trigger below. It records whether the dialog is the active modal widget,
        // then presses OK so that trigger can return.
        QTimer::singleShot(0, [&] {
            shownModally = about.isVisible() && QApplication::activeModalWidget() == &about;
            about.OkButton()->click();
        });
        // Returns only after the dialog has been closed by the timer above.
        entries[2]->trigger();
        QVERIFY(shownModally);
        QVERIFY(!about.isVisible());
        // The About entry shows the window and opens no address.
        QVERIFY(desktop.urls.empty());

        entries[3]->trigger();
        entries[4]->trigger();
        // The Help entry and the site entry each open one address, in that order.
        QCOMPARE(desktop.urls.size(), size_t{2});
        QCOMPARE(desktop.urls[0], QUrl(FromView(HelpPageUrl())));
        QCOMPARE(desktop.urls[1], QUrl(kPage));
    }

    void shareButtonsOpenTheirShareAddresses() {
        TDesktopRecorder desktop;
        // Shown so the layout assigns real geometry, which the position checks below rely on.
        TShareBar bar(kPage.toStdString(), desktop.Services(), nullptr);
        bar.show();
        const auto* label = bar.findChild<QLabel*>("lblShare");
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QString("Share:"));

        const QStringList hints = {"Facebook", "Google Classroom", "X (Twitter)", "Diigo",
                                   "Digg",     "Hacker News",      "Reddit"};
        // Diigo's and Digg's badges were once each other's.
        const QStringList marks = {"Fb", "Gc", "X", "Di", "Dg", "HN", "Re"};
        const auto links = ShareLinks(kPage.toStdString());
        QCOMPARE(bar.Buttons().size(), size_t{7});
        // Starts from the label's right edge, so each button must lie to the right of the label
        // and of the button before it.
        int previousRight = label->geometry().right();
        for (std::size_t i = 0; i < bar.Buttons().size(); ++i) {
            TImageButton* button = bar.Buttons()[i];
            QCOMPARE(button->toolTip(), hints[qsizetype(i)]);
            // Checks the letters drawn on each badge, as derived from that link's hint.
            QCOMPARE(BadgeMark(links[i].hint), marks[qsizetype(i)]);
            QCOMPARE(button->size(), QSize(32, 32));
            QVERIFY(button->geometry().left() > previousRight);
            previousRight = button->geometry().right();

            desktop.urls.clear();
            // A real mouse click through QTest, so the button's own press and release handling
            // opens the address.
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(desktop.urls.size(), size_t{1});
            QCOMPARE(desktop.urls[0], QUrl(QString::fromStdString(links[i].address)));
            // This one share address is not required to contain the page text unchanged.
            if (hints[qsizetype(i)] != "X (Twitter)") {
                QVERIFY(desktop.urls[0].toString().contains(kPage));
            }
        }
    }

    void imageButtonPaintsItsThreePictures() {
        TDesktopRecorder desktop;
        TShareBar bar(kPage.toStdString(), desktop.Services(), nullptr);
        bar.show();
        TImageButton* button = bar.Buttons().front();
        // Inside the badge and clear of its letters.
        const QPoint probe(4, 16);
        using Face = TImageButton::TFace;
        // All three pictures are sampled at the same point; they must differ pairwise there, and
        // Normal must be fully opaque.
        const QRgb normal = PixelAt(button->Picture(Face::Normal), probe);
        const QRgb hover = PixelAt(button->Picture(Face::Hover), probe);
        const QRgb pressed = PixelAt(button->Picture(Face::Pressed), probe);
        QVERIFY(normal != hover && hover != pressed && normal != pressed);
        QCOMPARE(qAlpha(normal), 255);

        // grab() renders the button as it paints now, so matching a face's pixel shows which
        // picture is drawn.
        auto painted = [&] { return PixelAt(button->grab(), probe); };
        QCOMPARE(button->CurrentFace(), Face::Normal);
        QCOMPARE(painted(), normal);

        // A synthetic enter event with local, scene and global positions all at (10, 10), sent
        // directly; no real pointer is needed.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(button, &enter);
        QCOMPARE(button->CurrentFace(), Face::Hover);
        QCOMPARE(painted(), hover);

        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(button->CurrentFace(), Face::Pressed);
        QCOMPARE(painted(), pressed);
        QTest::mouseRelease(button, Qt::LeftButton);
        // After release the face goes back to Hover, not Normal, because no leave event has
        // arrived.
        QCOMPARE(button->CurrentFace(), Face::Hover);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QCOMPARE(button->CurrentFace(), Face::Normal);
        QCOMPARE(painted(), normal);

        // Reached with the keyboard: a ring shows the focus, and Space acts.
        const QPoint edge(1, 16);
        // Sampled before focus, so the focus ring shows as a change at this edge pixel.
        const QRgb unfocused = PixelAt(button->grab(), edge);
        bar.activateWindow();
        // Keyboard focus only reaches a widget in the active window, hence the wait.
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(PixelAt(button->grab(), edge) != unfocused);
        // Compared with the count before the key press, so addresses opened earlier do not matter.
        const std::size_t opened = desktop.urls.size();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(desktop.urls.size(), opened + 1);
    }

    // On a screen of twice the density the badges are drawn with twice the
    // pixels, not enlarged: the same picture, finer.
    void badgesAreSharpAtTwiceTheDensity() {
        // Draws the same badge at device ratio 1 and ratio 2.
        const TButtonPictures single = DrawBadgePictures(QStringLiteral("Fb"), Qt::darkBlue, 1);
        const TButtonPictures twice = DrawBadgePictures(QStringLiteral("Fb"), Qt::darkBlue, 2);
        QCOMPARE(single.normal.size(), QSize(32, 32));
        QCOMPARE(twice.normal.size(), QSize(64, 64));
        QCOMPARE(twice.normal.devicePixelRatio(), 2.0);
        // 64 device pixels at ratio 2 give the same 32 by 32 logical size as the single-density
        // picture.
        QCOMPARE(twice.normal.deviceIndependentSize(), QSizeF(32, 32));
        // The circle's soft rim is one device pixel wide at either density,
        // so it has about twice the pixels at twice the density; the 32-pixel
        // picture enlarged would have four times as many.
        const auto rimPixels = [](const QImage& picture) {
            int count = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const int alpha = qAlpha(picture.pixel(x, y));
                    // A rim pixel is one that is neither fully clear nor fully opaque.
                    count += alpha > 0 && alpha < 255 ? 1 : 0;
                }
            }
            return count;
        };
        const int singleRim = rimPixels(single.normal.toImage());
        QVERIFY(singleRim > 0);
        // scaled() defaults to fast transformation, so each rim pixel becomes a 2 by 2 block. For
        // example, 100 rim pixels become at least 392, while the redrawn picture must stay under
        // 300.
        QVERIFY(rimPixels(single.normal.toImage().scaled(64, 64)) >= 4 * singleRim - 8);
        // On failure the message prints the double-density rim count.
        QVERIFY2(rimPixels(twice.normal.toImage()) < 3 * singleRim,
                 qPrintable(QString::number(rimPixels(twice.normal.toImage()))));
    }
};

// QTEST_MAIN creates the application object and runs each private slot in turn.
QTEST_MAIN(MenuAndShareTest)
#include "menu_and_share_test.moc"
