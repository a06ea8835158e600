#pragma once
// The picture strip above the main window's pages.

#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QWidget>

// Where the banner picture goes in a strip of a given size. A strip wide for its height shows
// the picture at the height-fit scale over a dimmed backdrop (the picture's lower part, below
// the rows the strip shows) with its side edges faded; any other strip is covered by the
// picture.
struct BannerLayout {
    bool picture = false;   // false: the strip shows only the window colour
    bool backdrop = false;  // the backdrop and the side fades are drawn
    QRectF backdrop_source, backdrop_target;
    QRectF picture_target;  // the whole picture goes here
    QRectF left_fade, right_fade;

    // The picture's top rows that a strip of full height shows.
    static constexpr int kRows = 420;

    static BannerLayout For(QSize strip, QSize picture);
};

class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {960, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture;
};
