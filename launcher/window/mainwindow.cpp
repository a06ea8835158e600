#include "launcher/window/mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/mods/decensor.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/page/setuppage.h"
#include "launcher/window/banner.h"

namespace {

constexpr int kBannerHeight = 300;
constexpr int kBannerMinHeight = 56;
constexpr int kBelowBanner = 560;  // window rows the pages need below the banner
constexpr int kMaxWidth = 1000;
constexpr int kMaxHeight = 860;
const QRect kIconSquare(880, 385, 380, 380);  // the face in the banner picture

const char* const kPlayStyle =
    "QPushButton { background: #e8681a; color: white; border: none; border-radius: 6px; "
    "padding: 6px 24px; }QPushButton:hover { background: #f57c2c; }QPushButton:pressed { "
    "background: #c85510; }QPushButton:disabled { background: #7a5a46; color: #ddd; }";

// A tab page in a frameless scroll area that resizes it.
QScrollArea* Scroll(QWidget* page) {
    auto* area = new QScrollArea;
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr("Varrow: Refitted & Rewound"));
    const QPixmap picture(":/banner.jpg");
    if (QRect(QPoint(0, 0), picture.size()).contains(kIconSquare)) {
        setWindowIcon(QIcon(picture.copy(kIconSquare)));
    }

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    banner = new Banner;
    banner->setObjectName("banner");
    banner->setFixedHeight(kBannerHeight);
    layout->addWidget(banner);

    // The settings page: the tabs above the status line, the two buttons and PLAY.
    auto* settings = new QWidget;
    auto* settings_layout = new QVBoxLayout(settings);
    settings_layout->setContentsMargins(16, 4, 16, 14);
    tabs = new QTabWidget;
    tabs->addTab(Scroll(BuildGraphics()), tr("Graphics"));
    tabs->addTab(Scroll(BuildEnhancements()), tr("Enhancements"));
    tabs->addTab(Scroll(BuildAudio()), tr("Audio"));
    tabs->addTab(Scroll(BuildControls()), tr("Controls"));
    tabs->addTab(Scroll(BuildMultiplayer()), tr("Multiplayer"));
    tabs->addTab(Scroll(BuildMods()), tr("Mods"));
    tabs->addTab(Scroll(BuildLauncher()), tr("Launcher"));
    settings_layout->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 10, 0, 0);
    status = new QLabel;
    status->setWordWrap(true);
    bottom->addWidget(status, 1);
    auto* restore = new QPushButton(tr("Restore defaults…"));
    connect(restore, &QPushButton::clicked, this, &MainWindow::RestoreDefaults);
    bottom->addWidget(restore);
    auto* save = new QPushButton(tr("Save"));
    connect(save, &QPushButton::clicked, this, &MainWindow::SaveClicked);
    bottom->addWidget(save);
    bottom->addSpacing(8);
    play_button = new QPushButton(tr("PLAY"));
    play_button->setDefault(true);
    play_button->setObjectName("primary");  // the gamepad's Start button presses it
    play_button->setMinimumSize(160, 44);
    QFont font = play_button->font();
    font.setWeight(QFont::Bold);
    font.setPointSizeF(font.pointSizeF() * 1.35);
    play_button->setFont(font);
    play_button->setStyleSheet(kPlayStyle);
    connect(play_button, &QPushButton::clicked, this, &MainWindow::Play);
    bottom->addWidget(play_button);
    settings_layout->addLayout(bottom);

    pages = new QStackedWidget;
    pages->addWidget(settings);
    setup = new SetupPage;
    pages->addWidget(setup);
    layout->addWidget(pages, 1);
    setCentralWidget(central);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int height = std::min(available.height(), kMaxHeight);
    FitBanner(height);
    resize(std::min(available.width(), kMaxWidth), height);

    // Done: the game was built; its settings file may be new, so it is read again.
    connect(setup, &SetupPage::Done, this, [this] {
        pages->setCurrentIndex(0);
        LoadAll();
        SetStatus(tr("The game is ready. Press Play!"));
    });
    connect(setup, &SetupPage::Back, this, [this] { pages->setCurrentIndex(0); });

    const bool built = install::GameBuilt();
    if (built) install::MakePortable();
    LoadAll();
    if (built) play_button->setFocus();

    if (!built) {
        ShowSetup(false);
    } else if (install::KitChanged()) {
        // Not while the launcher was asked to play or to take a picture unattended.
        const QStringList args = QCoreApplication::arguments();
        if (!args.contains("--play") && !args.contains("--screenshot")) {
            QTimer::singleShot(0, this, &MainWindow::AskRebuild);
        }
    }
    AutoCheckDecensor();
}

MainWindow::~MainWindow() {
    // A game still running is ended with the window's children, after this body: the signals
    // its process sends as it goes must not reach a window that is already half destroyed.
    if (game) game->disconnect(this);
}

QString MainWindow::GameExe() const { return install::GameExe(); }

void MainWindow::SetStatus(const QString& text) { status->setText(text); }

void MainWindow::FitBanner(int window_height) {
    banner->setFixedHeight(
        std::max(std::min(window_height - kBelowBanner, kBannerHeight), kBannerMinHeight));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FitBanner(height());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The launcher stays while the game runs; the game's end shows the window again.
    if (game) {
        event->ignore();
        hide();
        return;
    }
    // A wait for another launcher to let go of the game's files ends as its Cancel ends it,
    // with nothing changed.
    if (lock_wait) Q_EMIT lock_wait->canceled();
    if (decensor) decensor->StopWaiting();
    QMainWindow::closeEvent(event);
}

void MainWindow::AskRebuild() {
    QMessageBox box(
        QMessageBox::Question, tr("Game update"),
        tr("This launcher comes with an updated game. Rebuild the game now to get it?") + "\n\n" +
            tr("It takes a few minutes and works offline. Your settings and saves are kept."),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes) {
        ShowSetup(true);
    } else {
        SetStatus(tr("An updated game is ready to build: Launcher tab → Rebuild the game."));
    }
}

void MainWindow::InstallFrom(const QString& image) {
    // A rebuild would replace the files of the game that is running.
    if (game) {
        SetStatus(tr("The game is running: close it before installing."));
        return;
    }
    ShowSetup(install::GameBuilt());
    setup->StartWith(image);
}

void MainWindow::ShowSetup(bool rebuild) {
    if (game) return;
    // Preparing resets the page's field, status and progress: a run under way (an "--install"
    // started before the kit question was answered) keeps them.
    if (!setup->Busy()) setup->Prepare(rebuild);
    pages->setCurrentWidget(setup);
}

void MainWindow::LoadBinds(const Config& document) {
    loading = true;
    for (const Bind& bind : binds) bind.load(document);
    loading = false;
}

void MainWindow::LoadAll() {
    RefreshGameStatus();
    loading = true;
    QString error;
    if (!config.Load(paths::SettingsFile(GameExe()), &error)) {
        // A folder in the file's place fails every save, and so does a file that cannot be
        // read (no copy of it can be kept): the box must not promise a save.
        QString text;
        if (config.Unreadable()) {
            text = tr("settings.toml could not be read (%1). Defaults are shown; they cannot be "
                      "saved until the file can be read or is moved out of the way.");
        } else if (config.Replaceable()) {
            text = tr("settings.toml could not be read (%1). Defaults are shown; saving replaces "
                      "it.");
        } else {
            text = tr("settings.toml could not be read (%1). Defaults are shown; they cannot be "
                      "saved until it is moved out of the way.");
        }
        QMessageBox::warning(this, tr("Settings"), text.arg(error));
    }
    for (const Bind& bind : binds) bind.load(config);
    LoadPlayer();
    loading = false;
    RefreshOnlineMode();
    RefreshMods();
}

bool MainWindow::SaveAll() {
    StorePlayer();
    for (const Bind& bind : binds) bind.store(config);
    QString error;
    if (!config.Save(&error)) {
        QMessageBox::warning(this, tr("Settings"),
                             tr("Could not write %1: %2").arg(config.Path(), error));
        return false;
    }
    return true;
}

void MainWindow::SaveClicked() {
    if (SaveAll()) SetStatus(tr("Saved to %1").arg(config.Path()));
}

void MainWindow::RestoreDefaults() {
    QMessageBox box(QMessageBox::Question, tr("Restore defaults"),
                    tr("Reset every graphics, enhancement, audio and multiplayer setting to its "
                       "default? Controls are kept."),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes) return;
    // The controls show the defaults of an empty document; config and the file keep their
    // values until the next save stores the controls.
    const Config empty;
    LoadBinds(empty);
    // The online mode follows the rows just reset, as after LoadAll.
    RefreshOnlineMode();
    SetStatus(tr("Defaults restored. They are saved when you press Save or Play."));
}
