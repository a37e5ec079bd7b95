/*
 * Draws a TSoundTimeline and puts it into words. SetTimeline stores the timeline and the song
 * names and builds the description once. That description supplies the accessible description, the
 * tooltip and the video bar's text, and a repaint is queued. Clear returns to the empty state,
 * whose paint shows only a placeholder sentence. paintEvent maps microseconds linearly to x over a
 * span covering the video, the sound's end and every song's end. It then draws the video bar and
 * the song boxes in one or two lanes. On top come the repeat and cut marks and the fade triangles.
 */
#include "app/gui/timeline_view.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/core/duration_text.h"

namespace tavrin {

namespace {

constexpr int kMargin = 3;
constexpr int kVideoBarHeight = 18;
constexpr int kGap = 3;
constexpr int kLaneHeight = 18;
// Every time in the timeline is in microseconds.
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

QString TimeText(std::int64_t microseconds) {
    // Negative times are shown as zero.
    return QString::fromStdString(FormatDuration(std::max<std::int64_t>(microseconds, 0)));
}

QString SecondsText(std::int64_t microseconds) {
    // Three significant digits, e.g. 1500000 gives "1.5 s" and 2000000 gives "2 s".
    return QString::number(static_cast<double>(microseconds) / kMicrosecondsPerSecond, 'g', 3) +
           QStringLiteral(" s");
}

// One colour per list row, kept when the song plays again.
QColor SongColour(std::size_t row) {
    // The hue steps 67 degrees per row from 200, wrapping at 360: rows 0 to 3 get 200, 267, 334
    // and 41. Saturation and value are fixed for pale fills under black text.
    return QColor::fromHsv(static_cast<int>((row * 67 + 200) % 360), 70, 235);
}

}  // namespace

TTimelineView::TTimelineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline"));
    setAccessibleName(QStringLiteral("Timeline"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Clear also sets the empty state's accessible description.
    Clear();
}

QString TTimelineView::SongName(std::size_t row) const {
    // A row outside the names gives an empty string instead of indexing past the list; only the
    // file name part is shown.
    return row < static_cast<std::size_t>(names_.size())
               ? QFileInfo(names_[static_cast<qsizetype>(row)]).fileName()
               : QString();
}

void TTimelineView::SetTimeline(const TSoundTimeline& timeline, const QStringList& songNames) {
    timeline_ = timeline;
    names_ = songNames;
    empty_ = false;
    // Worded once per lay-out: a file name per song.
    QString description = Description();
    // The first part of the description, which is always the video's part.
    video_text_ = description.section(QStringLiteral("; "), 0, 0);
    if (timeline_.VideoSoundPercent > 0) {
        video_text_ += QStringLiteral(", its sound at %1 %").arg(timeline_.VideoSoundPercent);
    }
    // Set before the replace below, which changes description in place: the accessible text keeps
    // "; " while the tooltip shows one part per line.
    setAccessibleDescription(description);
    setToolTip(description.replace(QStringLiteral("; "), QStringLiteral("\n")));
    update();
}

void TTimelineView::Clear() {
    timeline_ = TSoundTimeline{};
    names_.clear();
    empty_ = true;
    setAccessibleDescription(Description());
    // The empty state has no tooltip.
    setToolTip(QString());
    update();
}

QString TTimelineView::Description() const {
    if (empty_) {
        return QStringLiteral("Choose a video and songs to see how they line up");
    }
    QStringList parts;
    // A negative VideoLength means the length is unknown.
    parts << (timeline_.VideoLength >= 0
                  ? QStringLiteral("Video ") + TimeText(timeline_.VideoLength)
                  : QStringLiteral("Video of unknown length"));
    for (const TTimelineSong& song : timeline_.Songs) {
        QString part = SongName(song.Row) + QLatin1Char(' ') + TimeText(song.Start) +
                       QStringLiteral(" to ") + TimeText(song.End);
        // A Pass above zero marks a song heard on a later pass through the list.
        if (song.Pass > 0) {
            part += QStringLiteral(", repeated");
        }
        if (song.Cut) {
            part += QStringLiteral(", cut at the video's end");
        }
        parts << part;
    }
    if (timeline_.Crossfade > 0) {
        parts << QStringLiteral("crossfade ") + SecondsText(timeline_.Crossfade);
    }
    if (timeline_.FadeIn > 0) {
        parts << QStringLiteral("fade in ") + SecondsText(timeline_.FadeIn);
    }
    if (timeline_.FadeOut > 0) {
        parts << QStringLiteral("fade out ") + SecondsText(timeline_.FadeOut);
    }
    if (timeline_.VideoSoundPercent > 0) {
        parts << QStringLiteral("the video's sound at %1 %").arg(timeline_.VideoSoundPercent);
    }
    if (!timeline_.LengthsKnown) {
        parts << QStringLiteral("a song's length is unknown");
    }
    return parts.join(QStringLiteral("; "));
}

QSize TTimelineView::sizeHint() const {
    // The height is held at the minimum because the vertical size policy is Fixed.
    return {400, minimumSizeHint().height()};
}

QSize TTimelineView::minimumSizeHint() const {
    // 3 + 3 margins, an 18 video bar, a 3 gap, two 18 lanes and 1 give 64.
    return {120, 2 * kMargin + kVideoBarHeight + kGap + 2 * kLaneHeight + 1};
}

void TTimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter.fillRect(rect(), colours.base());
    if (empty_) {
        painter.setPen(colours.color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignCenter, Description());
        return;
    }

    // The span is the largest of the video length, the sound's end and every song's end, at least
    // 1 so x() never divides by zero. For example, with a 60 s video and a last song ending at 90
    // s, a song starting at 30 s lands a third of the way across.
    std::int64_t span = std::max<std::int64_t>(timeline_.VideoLength, timeline_.SoundEnd);
    for (const TTimelineSong& song : timeline_.Songs) {
        span = std::max(span, song.End);
    }
    span = std::max<std::int64_t>(span, 1);
    // Truncates to whole pixels from the area's left edge.
    const auto x = [&](std::int64_t at) {
        return area.left() +
               static_cast<int>(static_cast<double>(at) / static_cast<double>(span) * area.width());
    };

    // The video, and its own sound under the songs.
    const QRect video(
        area.left(), area.top(),
        timeline_.VideoLength >= 0 ? x(timeline_.VideoLength) - area.left() : area.width(),
        kVideoBarHeight);
    painter.setPen(QPen(colours.color(QPalette::Dark), 1,
                        timeline_.VideoLength >= 0 ? Qt::SolidLine : Qt::DashLine));
    painter.setBrush(QColor(96, 112, 140));
    painter.drawRoundedRect(video, 3, 3);
    painter.setPen(Qt::white);
    painter.drawText(
        video.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(video_text_, Qt::ElideRight, video.width() - 12));

    // The songs: two lanes when crossfades lay them over each other.
    const int lanes = timeline_.Crossfade > 0 ? 2 : 1;
    const int lanesTop = video.bottom() + kGap;
    // At the minimum height of 64 the area's bottom is 60 and lanesTop is 23. Two lanes are then
    // (60 - 23) / 2 = 18 each; one lane takes all 37.
    const int laneHeight = (area.bottom() - lanesTop) / lanes;
    for (std::size_t i = 0; i < timeline_.Songs.size(); ++i) {
        const TTimelineSong& song = timeline_.Songs[i];
        const int lane = lanes == 2 ? static_cast<int>(i % 2) : 0;
        const QRect box(x(song.Start), lanesTop + lane * laneHeight,
                        std::max(1, x(song.End) - x(song.Start)), laneHeight - 1);
        const QColor colour = SongColour(song.Row);
        painter.setPen(colour.darker(160));
        painter.setBrush(colour);
        painter.drawRect(box);
        if (song.Pass > 0) {
            // A repeat: the same colour, hatched, marked where the list starts again.
            painter.setBrush(QBrush(colour.darker(125), Qt::BDiagPattern));
            painter.drawRect(box);
        }
        QString name = SongName(song.Row);
        // Only the first row of a later pass gets the line, drawn from the video bar down across
        // both lanes.
        if (song.Pass > 0 && song.Row == 0) {
            painter.setPen(QPen(colours.color(QPalette::WindowText), 2));
            painter.drawLine(box.left(), video.bottom(), box.left(), area.bottom());
            name = QStringLiteral("Repeat: ") + name;
        }
        painter.setPen(Qt::black);
        painter.drawText(box.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, box.width() - 8));
        if (song.Cut) {
            // Where the video's end cuts the song: a torn edge.
            QPainterPath torn;
            const int edge = box.right();
            torn.moveTo(edge, box.top());
            // A zigzag down the right edge, stepping 4 pixels down while alternating 4 pixels in
            // and back.
            for (int y = box.top(), step = 0; y < box.bottom(); y += 4, ++step) {
                torn.lineTo(edge - (step % 2 == 0 ? 4 : 0), y + 4);
            }
            painter.setPen(QPen(QColor(200, 40, 40), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(torn);
        }
    }

    // The fades: the sound rises from silence and falls to it.
    const int soundTop = lanesTop;
    const int soundBottom = area.bottom();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    if (timeline_.FadeIn > 0) {
        // The shade covers the full height at time 0 and narrows to nothing at FadeIn.
        const QPolygon rise({QPoint(x(0), soundTop), QPoint(x(timeline_.FadeIn), soundTop),
                             QPoint(x(0), soundBottom)});
        painter.drawPolygon(rise);
    }
    // A fade-out needs a known sound end; the shade grows from none at SoundEnd - FadeOut to full
    // height at SoundEnd.
    if (timeline_.FadeOut > 0 && timeline_.SoundEnd > 0) {
        const QPolygon fall({QPoint(x(timeline_.SoundEnd - timeline_.FadeOut), soundTop),
                             QPoint(x(timeline_.SoundEnd), soundTop),
                             QPoint(x(timeline_.SoundEnd), soundBottom)});
        painter.drawPolygon(fall);
    }
}

}  // namespace tavrin
