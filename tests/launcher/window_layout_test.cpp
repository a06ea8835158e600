// Every tab of the main window shows each of its controls whole, inside the page it scrolls,
// without scrolling sideways; every word-wrapped text of the tabs, of the window's bottom row,
// of the setup page and of the multiplayer guide gets the height its lines need at its width;
// the Mods tab's bottom row is on screen without scrolling at the default size; the bottom row
// of the window (status, Restore defaults…, Save, PLAY) lies inside the window; the banner
// shows its picture in the picture's own shape. Declared for a 1920 x 1080, a 1280 x 800 and a
// 1366 x 768 screen, each at the default size and at 150 % (QT_SCALE_FACTOR). Geometry, and
// the banner's pixels.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"
#include "tests/launcher/deep_install.h"

namespace {

using deep_install::Scratch;

bool IsControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QSlider*>(widget) ||
           qobject_cast<const QLabel*>(widget) || qobject_cast<const QListWidget*>(widget) ||
           qobject_cast<const QTextBrowser*>(widget) ||
           qobject_cast<const QProgressBar*>(widget);
}

std::string Name(const QWidget* widget) {
    QString text = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text += " " + button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text += " " + label->text().left(40);
    return (QString(widget->metaObject()->className()) + " " + text).toStdString();
}

// A word-wrapped label lower than its text needs at its width shows only its first lines: the
// rest is cut off, and no scrolling reaches it. Checks the visible ones under root.
void ExpectWrappedTextsWhole(const QWidget* root) {
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(root)) continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << Name(label) << " (" << label->width() << " wide)";
    }
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QTest::qWait(50);
}

class Layout : public testing::Test {
protected:
    void SetUp() override {
        Scratch().Reset();
        QDir().mkpath(install::GameDir());
        QFile game(install::GameExe());
        ASSERT_TRUE(game.open(QIODevice::WriteOnly));
        game.write("#!/bin/sh\n");
        game.close();
        install::MarkKitBuilt();
        install::MakePortable();
        ini::Write("decensor/autoCheck", false);
        // Two mods, so that the Mods tab's list holds rows.
        for (const char* mod : {"alpha", "texture pack"}) {
            const QString file = install::ModsDir() + "/" + mod + "/dvddata/a.bin";
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile data(file);
            ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        }
    }
};

// Shows each tab of window in turn and hands its scroll area to check, inside a trace that
// names the tab.
void ForEachTab(MainWindow& window, const std::function<void(QTabWidget*, QScrollArea*)>& check) {
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 7);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        Settle();
        auto* area = qobject_cast<QScrollArea*>(tabs->widget(i));
        ASSERT_NE(area, nullptr);
        check(tabs, area);
    }
}

TEST_F(Layout, EveryControlOfEveryTabIsWholeAndReachable) {
    const bool default_size = qEnvironmentVariable("QT_SCALE_FACTOR", "1") == "1";
    MainWindow window;
    window.show();
    Settle();
    ForEachTab(window, [default_size](QTabWidget* tabs, QScrollArea* area) {
        QWidget* page = area->widget();
        const int visible_width = area->viewport()->width();
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
        EXPECT_LE(page->width(), visible_width);
        int controls = 0;
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!IsControl(widget) || !widget->isVisibleTo(page)) continue;
            // The editors inside spin boxes and combo boxes are their owners' business.
            const QWidget* owner = widget->parentWidget();
            if (qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner))
                continue;
            ++controls;
            const QRect place(widget->mapTo(page, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(page->rect().contains(place)) << Name(widget);
            EXPECT_LE(place.right(), visible_width - 1) << Name(widget);
            // Narrower than it asks for at least, a control cuts its own text.
            if (!qobject_cast<QLabel*>(widget)) {
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << Name(widget);
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << Name(widget);
            }
        }
        EXPECT_GT(controls, 0);
        if (default_size && tabs->tabText(tabs->currentIndex()) == "Mods") {
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0)
                << "the Mods tab's bottom row needs scrolling at the default size";
        }
    });
    for (const char* text : {"Restore defaults…", "Save", "PLAY"}) {
        QPushButton* button = nullptr;
        for (QPushButton* candidate : window.findChildren<QPushButton*>()) {
            if (candidate->text() == text) button = candidate;
        }
        ASSERT_NE(button, nullptr) << text;
        const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(place)) << text;
    }
}

// A page lower than its texts need gets them squeezed: the longest wrapped text (the decensor
// box's description) loses its last lines, and the page scrolls only over the height it has.
TEST_F(Layout, EveryWrappedTextOfEveryTabHasItsHeight) {
    MainWindow window;
    window.show();
    Settle();
    ForEachTab(window,
               [](QTabWidget*, QScrollArea* area) { ExpectWrappedTextsWhole(area->widget()); });
}

// The status line beside PLAY holding the longest message the window gives, and the setup
// page, which does not scroll: each text whole, inside the page.
TEST_F(Layout, StatusLineAndSetupPageShowTheirTextsWhole) {
    MainWindow window;
    window.show();
    window.SetStatus(
        "The game closed unexpectedly (code 139). Its logs are in the game's log folder.");
    Settle();
    const QLabel* status = nullptr;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().startsWith("The game closed")) status = label;
    }
    ASSERT_NE(status, nullptr);
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_TRUE(
        window.rect().contains(QRect(status->mapTo(&window, QPoint(0, 0)), status->size())));

    window.ShowSetup(false);
    Settle();
    const QLabel* intro = window.findChild<QLabel*>("intro");
    ASSERT_NE(intro, nullptr);
    const QWidget* setup = intro->parentWidget();
    ASSERT_TRUE(setup->isVisible());
    ExpectWrappedTextsWhole(setup);
    for (const QLabel* label : setup->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(setup)) continue;
        const QRect place(label->mapTo(setup, QPoint(0, 0)), label->size());
        EXPECT_TRUE(setup->rect().contains(place)) << Name(label);
    }
}

// The multiplayer guide (a message box with a long text) on the screen, its text whole.
TEST_F(Layout, MultiplayerGuideShowsItsTextWholeOnTheScreen) {
    MainWindow window;
    window.show();
    Settle();
    bool seen = false;
    // Runs inside the box's own event loop, once the box is shown.
    QTimer::singleShot(0, &window, [&seen] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            seen = true;
            Settle();
            ExpectWrappedTextsWhole(box);
            const QRect screen = box->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(box->frameGeometry()))
                << "box " << box->width() << " x " << box->height() << ", screen "
                << screen.width() << " x " << screen.height();
            box->accept();
        }
    });
    window.ShowMultiplayerInfoDialog();
    EXPECT_TRUE(seen);
}

// The banner's strip is wide for its height at every size the window takes, so its picture's
// top 420 rows fill the strip's height, centred across: each drawn pixel of that band is the
// picture's, scaled alike in both directions. A picture stretched or squeezed in one
// direction differs from the picture scaled in its own shape. Compared where no fade covers
// it: the middle half of the drawn width, the upper 60 % of the strip.
TEST_F(Layout, BannerShowsThePictureInItsOwnShape) {
    MainWindow window;
    window.show();
    Settle();
    QWidget* banner = window.findChild<QWidget*>("banner");
    ASSERT_NE(banner, nullptr);
    const QImage drawn = banner->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = QImage(":/banner.jpg").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(drawn.isNull());
    ASSERT_EQ(picture.size(), QSize(1280, 800));
    const double scale = double(drawn.height()) / 420;
    const int width = int(std::lround(picture.width() * scale));
    ASSERT_LT(width, drawn.width()) << "the strip is not wide for its height";
    const QImage expected = picture.scaled(width, int(std::lround(picture.height() * scale)),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int left = (drawn.width() - width) / 2;
    long long difference = 0, samples = 0;
    for (int y = 0; y < drawn.height() * 6 / 10; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            const QRgb a = drawn.pixel(left + x, y), b = expected.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b));
            samples += 3;
        }
    ASSERT_GT(samples, 0);
    EXPECT_LT(double(difference) / samples, 6.0)
        << "strip " << drawn.width() << " x " << drawn.height() << ", picture drawn " << width
        << " wide";
}

}  // namespace
