#pragma once
// Looking at the Mods tab's decensor box from a test.

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "launcher/window/mainwindow.h"

namespace mods_tab {

// What the decensor box shows: status lines, then Download (shown, enabled, text), Cancel
// (shown) and Check for updates (enabled), each as "+" or "-".
inline QString BoxState(MainWindow& window) {
    auto* download = window.findChild<QPushButton*>("decensor_download");
    auto sign = [](bool on) { return on ? QString("+") : QString("-"); };
    return window.findChild<QLabel*>("decensor_status")->text() + " | download " +
           sign(download->isVisible()) + sign(download->isEnabled()) + " " + download->text() +
           " | cancel " + sign(window.findChild<QPushButton*>("decensor_cancel")->isVisible()) +
           " | check " + sign(window.findChild<QPushButton*>("decensor_check")->isEnabled());
}

// The box on screen: the cancel button needs its progress bar visible.
inline void ShowModsTab(MainWindow& window) {
    window.show();
    auto* tabs = window.findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == "Mods") tabs->setCurrentIndex(i);
    }
}

}  // namespace mods_tab
