// The setup page's widgets, how they are prepared and derived, and how a run reports and ends.
// The install road itself (compiler, extraction, the setup tool) is in setup_run.cpp.
#include "launcher/setup/page/setuppage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtDebug>
#include <QVBoxLayout>

#include "launcher/settings/ini.h"
#include "launcher/setup/disc/assets_staging.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/disc/install_disc.h"
#include "launcher/setup/page/setup_texts.h"

namespace {

constexpr char kIsoKey[] = "setup/iso";
constexpr int kLogLines = 2000;

QLabel* WrappedLabel(Qt::TextFormat format) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextFormat(format);
    return label;
}

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QWidget(parent), run(std::make_shared<setup::RunRecord>()) {
    BuildLayout();
    connect(details, &QToolButton::toggled, this, &SetupPage::ToggleDetails);
    connect(choose_button, &QPushButton::clicked, this, &SetupPage::ChooseImage);
    connect(image_field, &QLineEdit::editingFinished, this, &SetupPage::Refresh);
    connect(install_button, &QPushButton::clicked, this, &SetupPage::Start);
    connect(back_button, &QPushButton::clicked, this, &SetupPage::Back);
    connect(cancel_button, &QPushButton::clicked, this, &SetupPage::CancelRun);
}

SetupPage::~SetupPage() {
    // Nothing that ends from here on may call back into a page that is going away.
    run->cancel = true;
    if (process) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(-1);
    }
    if (reachability) reachability->disconnect(this);
    if (worker.joinable()) {
        // An extraction stops before its next chunk; an unpack runs to its end.
        worker.join();
        // A cancelled extraction leaves a partial staging folder behind; it is of no use.
        QString left;
        if (!install::RemoveAssetsStaging(&left)) qWarning().noquote() << left;
    }
    RecordWork();  // what a stopped run left is the launcher's too
}

void SetupPage::BuildLayout() {
    title = WrappedLabel(Qt::PlainText);
    title->setObjectName("title");
    QFont title_font = font();
    title_font.setPointSizeF(title_font.pointSizeF() * 1.5);
    title_font.setBold(true);
    title->setFont(title_font);
    intro = WrappedLabel(Qt::PlainText);
    intro->setObjectName("intro");

    image_field = new QLineEdit;
    image_field->setObjectName("image");
    image_field->setPlaceholderText(tr("Your Varrow: Live & Rewound disc image (.iso)"));
    choose_button = new QPushButton(tr("Choose disc image…"));
    choose_button->setObjectName("choose");

    info = WrappedLabel(Qt::RichText);
    info->setObjectName("info");
    downloads = WrappedLabel(Qt::PlainText);
    downloads->setObjectName("downloads");
    status = WrappedLabel(Qt::RichText);
    status->setObjectName("status");
    progress = new QProgressBar;
    progress->setObjectName("progress");
    progress->setRange(0, 100);
    progress->hide();

    details = new QToolButton;
    details->setObjectName("details");
    details->setText(tr("Details"));
    details->setCheckable(true);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details->setArrowType(Qt::RightArrow);
    details->setAutoRaise(true);
    log_view = new QPlainTextEdit;
    log_view->setObjectName("log");
    log_view->setReadOnly(true);
    log_view->setMaximumBlockCount(kLogLines);
    log_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    log_view->hide();

    install_button = new QPushButton(tr("Install"));
    install_button->setObjectName("primary");
    install_button->setMinimumSize(160, 44);
    QFont button_font = install_button->font();
    button_font.setBold(true);
    button_font.setPointSizeF(button_font.pointSizeF() * 1.2);
    install_button->setFont(button_font);
    install_button->setStyleSheet(
        "QPushButton { background: #e8681a; color: white; border: none; border-radius: 6px; "
        "padding: 6px 24px; }QPushButton:hover { background: #f57c2c; }QPushButton:disabled { "
        "background: #7a5a46; color: #ddd; }");
    cancel_button = new QPushButton(tr("Cancel"));
    cancel_button->setObjectName("cancel");
    back_button = new QPushButton(tr("Back"));
    back_button->setObjectName("back");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 8, 24, 16);
    layout->addWidget(title);
    layout->addWidget(intro);
    layout->addSpacing(8);
    auto* image_row = new QHBoxLayout;
    image_row->addWidget(image_field, 1);
    image_row->addWidget(choose_button);
    layout->addLayout(image_row);
    layout->addWidget(info);
    layout->addWidget(downloads);
    layout->addSpacing(8);
    layout->addWidget(status);
    layout->addWidget(progress);
    layout->addWidget(details);
    layout->addWidget(log_view, 1);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_button);
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(install_button);
    layout->addLayout(buttons);
}

QString SetupPage::FieldImage() const {
    return QDir::fromNativeSeparators(image_field->text().trimmed());
}

bool SetupPage::AssetsReady() const { return xbe_checks.Supported(install::FindXbe(install::Assets())); }

void SetupPage::Prepare(bool rebuild_game) {
    rebuild = rebuild_game;
    title->setText(rebuild ? tr("Rebuild the game") : tr("Welcome! Let's set up the game"));
    const bool ready = AssetsReady();
    if (ready) {
        intro->setText(tr("The game's files are already in %1. Press %2 to build the game from them; "
                          "this takes a few minutes. To extract a disc image again instead, choose "
                          "it below.")
                           .arg(QDir::toNativeSeparators(install::Assets()),
                                rebuild ? tr("Rebuild") : tr("Install")));
        image_field->clear();
    } else {
        intro->setText(tr("Choose your own Varrow: Live & Rewound disc image (original Xbox, USA or "
                          "Europe). The launcher extracts it into its own folder and builds the game "
                          "from it, which takes a few minutes and needs about 8 GB free while it "
                          "works. Everything stays in:\n%1\n\nThe disc image is only read, and is "
                          "not needed afterwards.")
                           .arg(QDir::toNativeSeparators(install::Root())));
        if (image_field->text().isEmpty())
            image_field->setText(QDir::toNativeSeparators(ini::Read(kIsoKey).toString()));
    }
    back_button->setVisible(rebuild);
    status->clear();
    progress->hide();
    Refresh();
}

void SetupPage::Refresh() {
    const QString image = FieldImage();
    bool can_start = false;
    if (!image.isEmpty()) {
        const install::Disc disc = disc_checks.Check(image);
        if (disc.ok) {
            info->setText(tr("✔ Varrow: Live & Rewound (%1), %2 files, %3.")
                              .arg(disc.region, QString::number(disc.files), setup::SizeText(disc.bytes))
                              .toHtmlEscaped());
            can_start = true;
        } else {
            info->setText(setup::ProblemText(disc.error));
        }
    } else if (AssetsReady()) {
        info->setText(tr("✔ The game's files are already extracted.").toHtmlEscaped());
        can_start = true;
    } else {
        info->clear();
    }

    const QString tool = install::SetupTool();
    const bool tool_present = QFileInfo(tool).isFile();
    if (!tool_present) {
        info->setText(setup::ProblemText(
            tr("The build kit (%1) is missing from this folder, so the game can't be built here. Run "
               "the launcher as it came: the AppImage, or VarrowLauncher next to %1.")
                .arg(QFileInfo(tool).fileName())));
        can_start = false;
    }

    if (!install::BundledCompiler().isEmpty()) {
        downloads->setText(tr("Downloads: none. The compiler that builds the game is included with "
                              "the launcher, so setup works offline."));
    } else if (install::CompilerReady()) {
        downloads->setText(tr("Downloads: none. The compiler is already in %1.")
                               .arg(QDir::toNativeSeparators(install::WorkDir())));
    } else if (const QString archive = install::OfflineCompiler(); !archive.isEmpty()) {
        downloads->setText(tr("Downloads: none. The compiler is taken from %1 next to the launcher.")
                               .arg(QFileInfo(archive).fileName()));
    } else {
        downloads->setText(tr("Downloads: the compiler the game is built with, %1 from ")
                               .arg(setup::DownloadSizeText()) +
                           install::CompilerHost() +
                           tr(" once (it is kept for rebuilds). Needs an internet connection, or put "
                              "%2 next to the launcher to install offline.")
                               .arg(install::CompilerArchiveName()));
    }

    install_button->setText(rebuild ? tr("Rebuild") : tr("Install"));
    install_button->setEnabled(!busy && can_start && tool_present);
    cancel_button->setVisible(busy);
    image_field->setEnabled(!busy);
    choose_button->setEnabled(!busy);
    back_button->setEnabled(!busy);
}

void SetupPage::ChooseImage() {
    const QString current = FieldImage();
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(
        this, tr("Choose your disc image"), folder, tr("Xbox disc images (*.iso *.ISO);;All files (*)"));
    if (chosen.isEmpty()) return;
    image_field->setText(QDir::toNativeSeparators(chosen));
    Refresh();
}

void SetupPage::ToggleDetails(bool shown) {
    log_view->setVisible(shown);
    details->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
}

void SetupPage::Step(const QString& text, int percent) {
    status->setText(text.toHtmlEscaped());
    if (percent < 0) {
        progress->setRange(0, 0);
    } else {
        progress->setRange(0, 100);
        progress->setValue(percent);
    }
    progress->show();
}

void SetupPage::Log(const QString& line) { log_view->appendPlainText(line); }

void SetupPage::StartWith(const QString& image) {
    image_field->setText(image);
    Refresh();
    Start();
}

void SetupPage::CancelRun() {
    if (!busy) return;
    run->cancel = true;
    if (process) process->kill();
    Step(tr("Cancelling…"), -1);
}

void SetupPage::RecordWork() {
    if (!work_before) return;
    install::RecordWork(*work_before);
    work_before.reset();
}

void SetupPage::Finish(bool ok, const QString& message) {
    busy = false;
    RecordWork();
    if (ok) {
        Step(message, 100);
        Log(message);
        Refresh();
        Q_EMIT Done();
        return;
    }
    progress->hide();
    status->setText("<b>" + message.toHtmlEscaped() + "</b>");
    Log(message);
    Refresh();
}
