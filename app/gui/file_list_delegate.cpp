/*
 * Chooses row colours and paints each cell of the audio list by hand. RowColoursFor and
 * DarkRowColoursFor turn a row's index, its selection and the view's focus into a fill and an
 * optional frame colour, and IsDarkPalette picks between them by the Base colour's lightness.
 * TFileListDelegate::paint uses that result to fill, frame and write one cell at a time.
 */
#include "app/gui/file_list_delegate.h"

#include <QAbstractItemView>
#include <QPainter>

namespace tavrin {

TRowColours RowColoursFor(int row, bool selected, bool focused) {
    if (selected) {
        // A focused selection gets the stronger blue pair, and an unfocused one a paler fill and
        // frame.
        return focused ? TRowColours{QColor(185, 204, 236), QColor(122, 160, 218)}
                       : TRowColours{QColor(229, 236, 248), QColor(152, 181, 226)};
    }
    // Odd rows (1, 3, ...) get the tint and even rows white; unselected rows get no frame.
    return {row % 2 == 1 ? QColor(226, 230, 246) : QColor(Qt::white), std::nullopt};
}

bool IsDarkPalette(const QPalette& palette) {
    // Lightness runs from 0 to 255, so a Base below the midpoint counts as dark.
    return palette.color(QPalette::Base).lightness() < 128;
}

TRowColours DarkRowColoursFor(const QPalette& palette, int row, bool selected, bool focused) {
    const QColor highlight = palette.color(QPalette::Highlight);
    if (selected) {
        // The highlight itself becomes the frame and a darkened copy the fill; without focus the
        // fill is darkened further (220 against 150).
        return {focused ? highlight.darker(150) : highlight.darker(220), highlight};
    }
    return {palette.color(row % 2 == 1 ? QPalette::AlternateBase : QPalette::Base), std::nullopt};
}

void TFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The focus is the view's and not the cell's, so the whole selection turns pale when the list
    // loses the focus.
    const bool focused = view != nullptr && view->hasFocus();
    const bool dark = IsDarkPalette(option.palette);
    const TRowColours colours =
        dark ? DarkRowColoursFor(option.palette, index.row(), selected, focused)
             : RowColoursFor(index.row(), selected, focused);

    // Each cell is painted on its own; the frame's sides belong to the first
    // and last column, its top and bottom to every cell, so the cells add up
    // to one frame around the row narrowed by a pixel on the left and right.
    const int lastColumn = index.model()->columnCount(index.parent()) - 1;
    QRect bounds = option.rect;
    if (index.column() == 0) {
        bounds.setLeft(bounds.left() + 1);
    }
    if (index.column() == lastColumn) {
        bounds.setRight(bounds.right() - 1);
    }
    // Saving and restoring keeps the pen and font changes made here from leaking into whatever the
    // view paints next.
    painter->save();
    painter->fillRect(bounds, colours.Fill);
    if (colours.Frame) {
        painter->setPen(*colours.Frame);
        painter->drawLine(bounds.topLeft(), bounds.topRight());
        painter->drawLine(bounds.bottomLeft(), bounds.bottomRight());
        if (index.column() == 0) {
            painter->drawLine(bounds.topLeft(), bounds.bottomLeft());
        }
        if (index.column() == lastColumn) {
            painter->drawLine(bounds.topRight(), bounds.bottomRight());
        }
    }
    // Only the first column's text is kept 3 pixels off the frame's left side.
    const int inset = index.column() == 0 ? 3 : 0;
    const QRect textRect = bounds.adjusted(inset, 0, -inset, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // Only the horizontal part of the model's alignment is used, because the text is always
    // centred vertically.
    const Qt::Alignment horizontal =
        alignment.isValid() ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
                            : Qt::AlignLeft;
    painter->setPen(dark ? option.palette.color(QPalette::Text) : QColor(Qt::black));
    painter->setFont(option.font);
    // Text too wide for the cell is cut with an ellipsis at its end rather than wrapped.
    painter->drawText(textRect, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
                      option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}

}  // namespace tavrin
