// The main window's members that belong to tabs not built yet: each tab's page is empty and its
// members do nothing until the tab replaces them here.

#include <QWidget>

#include "launcher/mainwindow.h"

QWidget* MainWindow::BuildMultiplayer() { return new QWidget; }

// Multiplayer tab: the online mode's rows, and the router's port mapping.
void MainWindow::RefreshOnlineMode() {}
void MainWindow::CloseRouter() {}
// No router exists before the Multiplayer tab builds one, so nothing is mapped.
bool MainWindow::PortMapped() const { return false; }
void MainWindow::ShowMultiplayerInfoDialog() {}

