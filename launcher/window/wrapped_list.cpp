/*
 * Gives a word-wrapped list row heights that match the width each row is painted in. Its preferred
 * height equals its minimum height, so the page layout gives it only the room left over.
 */
#include "launcher/window/wrapped_list.h"

#include <QListView>

QSize WrappedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto* view = qobject_cast<const QListView*>(option.widget);
    if (!view || !view->wordWrap() || !option.rect.isValid()) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    QStyleOptionViewItem painted = option;
    painted.rect.setWidth(
        qMin(option.rect.width(), view->viewport()->width() - 2 * view->spacing()));
    return QStyledItemDelegate::sizeHint(painted, index);
}

WrappedList::WrappedList(QWidget* parent) : QListWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWordWrap(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new WrappedRowDelegate(this));
}

QSize WrappedList::sizeHint() const { return {QListWidget::sizeHint().width(), minimumHeight()}; }
