#include "launcher/mainwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/install.h"
#include "launcher/paths.h"
#include "launcher/setuppage.h"

namespace {

constexpr int kBannerHeight = 300;
constexpr int kBannerMinHeight = 56;
constexpr int kPictureBannerRows = 420;  // the banner shows the picture's top rows

// The picture strip above the pages: the top of the banner picture, scaled to the strip's
// height and centred.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent = nullptr) : QWidget(parent), picture(":/banner.jpg") {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {960, kBannerHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor window = palette().color(QPalette::Window);
        painter.fillRect(rect(), window);
        if (picture.isNull()) return;
        const double scale = std::max(double(height()) / kPictureBannerRows,
                                      double(width()) / picture.width());
        const QSizeF size(picture.width() * scale, picture.height() * scale);
        painter.drawPixmap(QRectF(QPointF((width() - size.width()) * 0.5, 0), size), picture,
                           QRectF(picture.rect()));
        QLinearGradient fade(0, height() * 0.72, 0, height());
        fade.setColorAt(0, QColor(window.red(), window.green(), window.blue(), 0));
        fade.setColorAt(1, window);
        painter.fillRect(rect(), fade);
    }

private:
    QPixmap picture;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr("Varrow: Refitted & Rewound"));
    const QPixmap picture(":/banner.jpg");
    if (!picture.isNull()) setWindowIcon(QIcon(picture.copy(880, 385, 380, 380)));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    banner = new Banner;
    banner->setFixedHeight(kBannerHeight);
    layout->addWidget(banner);

    // Settings page: the tabs, the status line and PLAY. The tabs' controls come later.
    auto* settings = new QWidget;
    auto* settings_layout = new QVBoxLayout(settings);
    settings_layout->setContentsMargins(16, 4, 16, 14);
    tabs = new QTabWidget;
    for (const char* name : {"Graphics", "Enhancements", "Audio", "Controls", "Multiplayer", "Mods", "Launcher"}) {
        tabs->addTab(new QWidget, tr(name));
    }
    settings_layout->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 10, 0, 0);
    status = new QLabel;
    status->setWordWrap(true);
    bottom->addWidget(status, 1);
    play_button = new QPushButton(tr("PLAY"));
    play_button->setDefault(true);
    play_button->setObjectName("primary");
    play_button->setMinimumSize(160, 44);
    QFont font = play_button->font();
    font.setWeight(QFont::Bold);
    font.setPointSizeF(font.pointSizeF() * 1.35);
    play_button->setFont(font);
    play_button->setStyleSheet(
        "QPushButton { background: #e8681a; color: white; border: none; border-radius: 6px; "
        "padding: 6px 24px; }QPushButton:hover { background: #f57c2c; }QPushButton:pressed { "
        "background: #c85510; }QPushButton:disabled { background: #7a5a46; color: #ddd; }");
    connect(play_button, &QPushButton::clicked, this, &MainWindow::Play);
    bottom->addWidget(play_button);
    settings_layout->addLayout(bottom);

    // The setup page (page 1): Done returns to the settings with the document read again, Back
    // just returns.
    setup = new SetupPage;
    connect(setup, &SetupPage::Done, this, [this, settings] {
        pages->setCurrentWidget(settings);
        LoadAll();
        SetStatus(tr("The game is ready. Press Play!"));
    });
    connect(setup, &SetupPage::Back, this, [this, settings] { pages->setCurrentWidget(settings); });

    pages = new QStackedWidget;
    pages->addWidget(settings);
    pages->addWidget(setup);
    layout->addWidget(pages, 1);
    setCentralWidget(central);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int height = std::min(available.height(), 860);
    banner->setFixedHeight(std::max(std::min(height - 560, kBannerHeight), kBannerMinHeight));
    resize(std::min(available.width(), 1000), height);

    const bool built = install::GameBuilt();
    if (built) install::MakePortable();
    LoadAll();
    if (built) play_button->setFocus();

    if (!built) {
        ShowSetup(false);
    } else if (install::KitChanged()) {
        const QStringList args = QCoreApplication::arguments();
        if (!args.contains("--play") && !args.contains("--screenshot")) {
            QTimer::singleShot(0, this, &MainWindow::AskRebuild);
        }
    }
}

MainWindow::~MainWindow() = default;

QString MainWindow::GameExe() const { return install::GameExe(); }

void MainWindow::SetStatus(const QString& text) { status->setText(text); }

void MainWindow::AskRebuild() {
    QMessageBox box(QMessageBox::Question, tr("Game update"),
                    tr("This launcher comes with an updated game. Rebuild the game now to get it?") +
                        "\n\n" +
                        tr("It takes a few minutes and works offline. Your settings and saves are kept."),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes) {
        ShowSetup(true);
    } else {
        SetStatus(tr("An updated game is ready to build: Launcher tab → Rebuild the game."));
    }
}

void MainWindow::Play() {
    if (!install::GameBuilt()) {
        ShowSetup(false);
        return;
    }
    install::MakePortable();
    if (!SaveAll()) return;
    // Started on its own for now; watching the running game comes with the full window.
    const QString exe = GameExe();
    if (!QProcess::startDetached(exe, {}, QFileInfo(exe).absolutePath())) {
        QMessageBox::warning(this, tr("Play"), tr("Could not start %1").arg(exe));
    }
}

void MainWindow::InstallFrom(const QString& image) {
    ShowSetup(install::GameBuilt());
    setup->StartWith(image);
}

void MainWindow::ShowSetup(bool rebuild) {
    setup->Prepare(rebuild);
    pages->setCurrentWidget(setup);
}

void MainWindow::LoadAll() {
    QString error;
    if (!config.Load(paths::SettingsFile(install::GameExe()), &error)) {
        QMessageBox::warning(this, tr("Settings"),
                             tr("settings.toml could not be read (%1). Defaults are shown; saving "
                                "replaces it.").arg(error));
    }
    // The settings tabs load their controls from the document here once they exist.
}

bool MainWindow::SaveAll() {
    // The settings tabs store their controls into the document here once they exist.
    QString error;
    if (!config.Save(&error)) {
        QMessageBox::warning(this, tr("Settings"),
                             tr("Could not write %1: %2").arg(config.Path(), error));
        return false;
    }
    return true;
}
