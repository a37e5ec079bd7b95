// The timeline under the song list: the video's length as a bar and the songs
// laid under it in the order they are heard, with their names, where the
// last one is cut, where Repeat starts the list again, the fades and the
// video's own sound. It draws the merge plan's timeline; it computes nothing.
#pragma once

#include <QStringList>
#include <QWidget>

#include "app/core/merge_plan.h"

namespace tavrin {

class TTimelineView : public QWidget {
    Q_OBJECT

public:
    explicit TTimelineView(QWidget* parent = nullptr);

    // songNames: the list's rows, by TTimelineSong::Row.
    void SetTimeline(const TSoundTimeline& timeline, const QStringList& songNames);
    // Nothing to lay out: no video or no songs.
    void Clear();

    const TSoundTimeline& Timeline() const { return timeline_; }
    // What the timeline says in words, for screen readers and tests.
    QString Description() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The file name of the list's row, "" when there is no such row.
    QString SongName(std::size_t row) const;

    TSoundTimeline timeline_;
    QStringList names_;
    bool empty_ = true;
    // What the video bar says: its length, and its sound when mixed in.
    QString video_text_;
};

}  // namespace tavrin
