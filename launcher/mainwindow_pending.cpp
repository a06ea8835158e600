// The main window's members that belong to tabs not built yet: each tab's page is empty and its
// members do nothing until the tab replaces them here.

#include <QWidget>

#include "launcher/mainwindow.h"

QWidget* MainWindow::BuildControls() { return new QWidget; }
QWidget* MainWindow::BuildMods() { return new QWidget; }

// Controls tab: the chosen player's profile.
void MainWindow::LoadPlayer() {}
void MainWindow::StorePlayer() {}

// Mods tab: the mods list, the decensor box and applying the mods before PLAY.
void MainWindow::RefreshMods() {}
void MainWindow::RefreshDecensor() {}
bool MainWindow::ApplyMods(bool) { return true; }
bool MainWindow::DecensorDownloading() const { return false; }

