/*
 * Sizes each word-wrapped row of a list view for its painted width, which is the viewport less
 * twice the spacing. Views without word wrap, or a call with an invalid rect, go to the base class
 * unchanged.
 */
#include "launcher/window/wrapped_row_delegate.h"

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
