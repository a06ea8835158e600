#pragma once
// Row sizes for a list view of word-wrapped rows (the Mods tab's list).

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
