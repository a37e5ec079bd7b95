// Where a running task's preview window goes: beside the main window, never
// over its controls, shrunk to fit the screen, or where the user last moved
// it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace tavrin {

// Narrower room than this beside the main window is no place for a preview.
inline constexpr int kSmallestPreviewWidth = 160;

// The client area for pictures of `picture` size. Its size keeps the
// picture's shape and shrinks (never grows) to fit the room it gets. With a
// main window (a valid mainFrame) it goes beside it, on the side with more
// room, top edges aligned; with no room on either side, into the top right
// third of the screen. Without a main window it is centred. A remembered
// place (the last preview's) is kept. Always inside screenArea.
QRect PreviewPlacement(QSize picture, QRect mainFrame, QRect screenArea,
                       std::optional<QPoint> remembered);

}  // namespace tavrin
