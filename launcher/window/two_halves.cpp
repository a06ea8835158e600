/*
 * Places two widgets in one box layout whose direction resizeEvent switches between left-to-right
 * and top-to-bottom. The test is whether both halves' minimum widths plus the gap fit the width.
 */
#include "launcher/window/two_halves.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>

TwoHalves::TwoHalves(QWidget* first, QWidget* second, int gap)
    : layout(new QBoxLayout(QBoxLayout::LeftToRight, this)), first(first), second(second), gap(gap) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    layout->addWidget(first, 0, Qt::AlignTop);
    layout->addWidget(second, 0, Qt::AlignTop);
    // The trailing stretch keeps the halves packed to the left instead of spread over a wide row.
    layout->addStretch(1);
}

bool TwoHalves::FitsSideBySide(int width) const {
    return first->minimumSizeHint().width() + gap + second->minimumSizeHint().width() <= width;
}

QSize TwoHalves::minimumSizeHint() const {
    const QSize a = first->minimumSizeHint();
    const QSize b = second->minimumSizeHint();
    // Example: halves of minimum width 300 and 250 with gap 12 need 562, so at width 560 the
    // height is both heights plus the gap.
    const int height = FitsSideBySide(width()) ? std::max(a.height(), b.height())
                                               : a.height() + gap + b.height();
    return {std::max(a.width(), b.width()), height};
}

void TwoHalves::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QBoxLayout::Direction wanted =
        FitsSideBySide(event->size().width()) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout->direction() != wanted) {
        layout->setDirection(wanted);
        updateGeometry();  // the height needed changes with the direction
    }
}
