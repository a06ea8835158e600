// Every tab of the main window shows each of its controls whole, inside the page it scrolls,
// without scrolling sideways; the Mods tab's bottom row is on screen without scrolling at the
// default size; the bottom row of the window (status, Restore defaults…, Save, PLAY) lies
// inside the window. Declared twice: the default size on a 1920 x 1080 screen, and 150 %
// (QT_SCALE_FACTOR) on a 1280 x 800 screen. Geometry only, no pixels.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "launcher/settings/ini.h"
#include "launcher/setup/install.h"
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

TEST_F(Layout, EveryControlOfEveryTabIsWholeAndReachable) {
    const bool default_size = qEnvironmentVariable("QT_SCALE_FACTOR", "1") == "1";
    MainWindow window;
    window.show();
    Settle();
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 7);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        Settle();
        auto* area = qobject_cast<QScrollArea*>(tabs->widget(i));
        ASSERT_NE(area, nullptr);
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
        if (default_size && tabs->tabText(i) == "Mods") {
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0)
                << "the Mods tab's bottom row needs scrolling at the default size";
        }
    }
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

}  // namespace
