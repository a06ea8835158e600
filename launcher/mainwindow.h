#pragma once
// The launcher's main window: the settings pages with PLAY, and the setup page.
//
// This is the window's first form: the settings tabs are still empty pages, and PLAY starts
// the game without the watch over it. The full tabs replace them.

#include <QMainWindow>

#include "launcher/config.h"

class QLabel;
class SetupPage;
class QPushButton;
class QStackedWidget;
class QTabWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts the game, or shows the setup page when it is not built.
    void Play();
    // Shows the setup page and starts an install from the disc image.
    void InstallFrom(const QString& image);
    // Makes the setup page current, prepared for a first install or a rebuild.
    void ShowSetup(bool rebuild);
    // Reads settings.toml into the controls.
    void LoadAll();
    // Writes the controls to settings.toml; false (after telling the user) when that failed.
    bool SaveAll();

    QString GameExe() const;
    void SetStatus(const QString& text);

private:
    void AskRebuild();

    QTabWidget* tabs = nullptr;
    QStackedWidget* pages = nullptr;
    SetupPage* setup = nullptr;
    Config config;
    QLabel* status = nullptr;
    QPushButton* play_button = nullptr;
    QWidget* banner = nullptr;
};
