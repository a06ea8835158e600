#pragma once
// A list of word-wrapped rows that takes the height its page has left (the Mods tab's list).

#include <QListWidget>
#include <QStyledItemDelegate>

// A list view paints each row no wider than its viewport less the spacing on both sides, but
// asks for the row's size with the whole viewport's width. A row whose text only just fits the
// wider width wraps one line more when painted than it was given room for, and loses its last
// line (for a mod, the file count and the applied mark). This one sizes the row for the width
// it is painted in.
class WrappedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Word-wrapped rows sized by WrappedRowDelegate, no sideways scrolling, and a preferred height
// of its minimum height: it grows into the room its page has left, and asks for no more. A
// list's own preference (a fixed 192 pixels) would push the rows below it off the page at the
// default size. Ignoring its height instead leaves the list out of the page's height for its
// width, which then comes out lower than the page's rows need, and the layout squeezes the
// tallest of them: the wrapped texts above the list lose their last lines.
class WrappedList : public QListWidget {
public:
    explicit WrappedList(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};
