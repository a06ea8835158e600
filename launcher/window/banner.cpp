/*
 * Paints the launcher's picture strip. BannerLayout::For turns the strip and picture sizes into
 * flags and rectangles, and paintEvent draws from them. The strip is filled with the window
 * colour, then gets the dimmed backdrop, the picture, the side fades and a fade into the window
 * colour at the bottom. The layout keeps no state: it is worked out again from size() on every
 * paint, so a resize needs no extra step.
 */
#include "launcher/window/banner.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace {

constexpr double kBackdropOpacity = 0.35;
constexpr double kSideFadeShare = 0.25;  // of the picture's drawn width
constexpr double kSideFadeMax = 80;
constexpr int kSideFadeAlpha = 150;
constexpr double kBottomFadeFrom = 0.72;  // of the strip's height

QColor WithAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

}  // namespace

BannerLayout BannerLayout::For(QSize strip, QSize picture) {
    BannerLayout layout;
    const double w = strip.width(), h = strip.height();
    const double pw = picture.width(), ph = picture.height();
    // A picture no taller than the rows the strip shows has no backdrop to offer and would
    // divide by zero below: the strip is then left plain.
    if (pw <= 0 || ph <= kRows || w <= 0 || h <= 0) return layout;
    layout.picture = true;
    // cover fills the whole strip, and fit makes the top kRows rows span the strip's height. For a
    // 960×300 strip and a 1200×1000 picture, cover = max(0.3, 0.8) = 0.8 and fit = 300/420 ≈
    // 0.714.
    const double cover = std::max(h / ph, w / pw);
    const double fit = h / kRows;
    double scale = cover;
    // Since ph > kRows, cover exceeds fit only when the strip is wider for its height than
    // pw×kRows. In the example it is, so the picture shrinks to fit and leaves bands at the sides
    // for the backdrop.
    if (cover > fit) {
        layout.backdrop = true;
        // The backdrop covers the strip with the rows below kRows. In the example s2 =
        // max(300/580, 0.8) = 0.8, which gives a 960×464 backdrop, centred.
        const double s2 = std::max(h / (ph - kRows), w / pw);
        const double dw = pw * s2, dh = (ph - kRows) * s2;
        layout.backdrop_source = QRectF(0, kRows, pw, ph - kRows);
        layout.backdrop_target = QRectF((w - dw) * 0.5, 0, dw, dh);
        scale = fit;
    }
    const double sw = pw * scale;
    layout.picture_target = QRectF((w - sw) * 0.5, 0, sw, ph * scale);
    if (layout.backdrop) {
        // In the example the picture is drawn about 857 wide, and 857 × 0.25 ≈ 214, so the fade is
        // capped at 80.
        const double fw = std::min(sw * kSideFadeShare, kSideFadeMax);
        layout.left_fade = QRectF(layout.picture_target.left(), 0, fw, h);
        layout.right_fade = QRectF(layout.picture_target.right() - fw, 0, fw, h);
    }
    return layout;
}

Banner::Banner(QWidget* parent) : QWidget(parent), picture(":/banner.jpg") {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor window = palette().color(QPalette::Window);
    painter.fillRect(rect(), window);
    const BannerLayout layout = BannerLayout::For(size(), picture.size());
    if (!layout.picture) return;

    if (layout.backdrop) {
        painter.setOpacity(kBackdropOpacity);
        painter.drawPixmap(layout.backdrop_target, picture, layout.backdrop_source);
        painter.setOpacity(1);
    }
    painter.drawPixmap(layout.picture_target, picture, QRectF(picture.rect()));
    if (layout.backdrop) {
        QLinearGradient left(layout.left_fade.left(), 0, layout.left_fade.right(), 0);
        left.setColorAt(0, WithAlpha(window, kSideFadeAlpha));
        left.setColorAt(1, WithAlpha(window, 0));
        painter.fillRect(layout.left_fade, left);
        QLinearGradient right(layout.right_fade.right(), 0, layout.right_fade.left(), 0);
        right.setColorAt(0, WithAlpha(window, kSideFadeAlpha));
        right.setColorAt(1, WithAlpha(window, 0));
        painter.fillRect(layout.right_fade, right);
    }
    QLinearGradient bottom(0, height() * kBottomFadeFrom, 0, height());
    bottom.setColorAt(0, WithAlpha(window, 0));
    bottom.setColorAt(1, WithAlpha(window, 255));
    painter.fillRect(rect(), bottom);
}
