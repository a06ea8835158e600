// The Launcher tab: where the launcher keeps its files, the game's build status (which also
// decides whether PLAY is enabled), the compiler it keeps, the two options of launcher.ini,
// the version line, the credits and the licence texts.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/page/licence_dialog.h"
#include "launcher/setup/folders/work_folder.h"
#include "launcher/window/mainwindow.h"
#include "launcher/window/window_rows.h"

namespace {

// Both keys are read and written through ini::Read and ini::Write, not through the Config bindings
// the settings tabs use.
const char* const kCloseOnPlayKey = "launcher/closeOnPlay";
const char* const kScaleKey = "launcher/scale";
const char* const kGameKit = "kit-1.5.4";  // the setup tool's game kit this launcher ships
constexpr int kCreditsMinHeight = 260;
// A decimal megabyte: sizes are divided by it with integer division, so 2,999,999 bytes reads as 2
// MB.
constexpr qint64 kMegabyte = 1000000;

// A read-only field showing path and an "Open" button that creates the folder when it is
// missing and opens it in the desktop's file manager.
QLineEdit* FolderRow(QFormLayout* form, const QString& label, const QString& path) {
    // The row is a plain widget with its own horizontal layout, so the field stretches and the
    // button keeps its size.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(QDir::toNativeSeparators(path));
    field->setReadOnly(true);
    layout->addWidget(field, 1);
    auto* open = new QPushButton(MainWindow::tr("Open"));
    // The lambda keeps its own copy of path, so changing the field's text later does not change
    // which folder opens; mkpath also makes any missing parent folders.
    QObject::connect(open, &QPushButton::clicked, [path] {
        QDir().mkpath(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    layout->addWidget(open);
    form->addRow(label, row);
    // The field is returned so the caller can name it or replace its text.
    return field;
}

}  // namespace

QWidget* MainWindow::BuildLauncher() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    layout->addWidget(rows::Group(tr("Install"), &form));
    FolderRow(form, tr("Install folder"), install::Root());
    game_field = FolderRow(form, tr("Game"), install::GameDir());
    game_field->setObjectName("game_field");
    // Only the shown text becomes the executable's path; the Open button still opens
    // install::GameDir(), which its lambda captured.
    game_field->setText(QDir::toNativeSeparators(install::GameExe()));  // Open: the folder
    mods_field = FolderRow(form, tr("Mods"), install::ModsDir());
    mods_field->setObjectName("mods_field");
    // Empty here; RefreshGameStatus writes the settings file and game files lines into it.
    game_status = rows::HintLabel(QString());
    game_status->setObjectName("game_status");
    game_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), game_status);
    auto* compiler_row = new QWidget;
    auto* compiler_layout = new QHBoxLayout(compiler_row);
    compiler_layout->setContentsMargins(0, 0, 0, 0);
    compiler_status = new QLabel;
    compiler_status->setObjectName("compiler_status");
    compiler_status->setWordWrap(true);
    compiler_layout->addWidget(compiler_status, 1);
    // The button's text and visibility are set by RefreshGameStatus, which decides whether it
    // removes the compiler or build leftovers.
    remove_compiler = new QPushButton(tr("Remove compiler"));
    remove_compiler->setObjectName("remove_compiler");
    connect(remove_compiler, &QPushButton::clicked, this, &MainWindow::RemoveCompilerClicked);
    compiler_layout->addWidget(remove_compiler);
    form->addRow(tr("Compiler"), compiler_row);
    auto* rebuild = new QPushButton(tr("Rebuild the game…"));
    connect(rebuild, &QPushButton::clicked, this, [this] { ShowSetup(true); });
    form->addRow(rebuild);
    Hint(form, tr("Builds the game again from its extracted files (or a disc image you choose), "
                  "for example after updating the launcher."));

    layout->addWidget(rows::Group(tr("Launcher"), &form));
    // Both controls take their stored values before their signals are connected, so building
    // the tab writes nothing to launcher.ini.
    close_on_play = new QCheckBox(tr("Close the launcher when the game starts"));
    close_on_play->setObjectName("close_on_play");
    // Off unless launcher.ini says otherwise.
    close_on_play->setChecked(ini::Read(kCloseOnPlayKey, false).toBool());
    connect(close_on_play, &QCheckBox::toggled, this,
            [](bool checked) { ini::Write(kCloseOnPlayKey, checked); });
    form->addRow(close_on_play);
    Hint(form, tr("Otherwise it hides while you play and comes back when the game closes."));
    auto* scale = new QComboBox;
    scale->setObjectName("scale");
    // The first entry stores auto; only its label changes with install::GamescopeSession().
    scale->addItem(install::GamescopeSession() ? tr("Automatic (125% in Game Mode)")
                                               : tr("Automatic (100% here)"),
                   "auto");
    // Each entry stores the bare number, such as 125, and shows it with a percent sign.
    for (const char* value : {"100", "125", "150"}) scale->addItem(tr("%1%").arg(value), value);
    // A stored 125 selects the third entry; because this runs before the connect below, no status
    // line appears when the tab is built.
    rows::SetChoice(scale, ini::Read(kScaleKey, "auto").toString(), {});
    connect(scale, &QComboBox::currentIndexChanged, this, [this, scale] {
        ini::Write(kScaleKey, scale->currentData().toString());
        SetStatus(tr("The new launcher size applies the next time it opens."));
    });
    form->addRow(tr("Launcher size"), scale);
    Hint(form, tr("Bigger text and buttons for small screens such as the Steam Deck's. Takes "
                  "effect when the launcher next opens."));

    auto* about = new QGroupBox(tr("About and credits"));
    auto* about_layout = new QVBoxLayout(about);
    // Both values are escaped because the label is rich text, as its bold tag makes it.
    auto* version = new QLabel(tr("<b>Version %1</b> · game kit %2")
                                   .arg(QString(VARROW_VERSION).toHtmlEscaped(),
                                        QString(kGameKit).toHtmlEscaped()));
    version->setObjectName("version");
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about_layout->addWidget(version);
    auto* credits = new QTextBrowser;
    credits->setObjectName("credits");
    credits->setOpenExternalLinks(true);
    QFile credits_file(":/credits.html");
    // When the resource cannot be opened, the browser stays empty but still takes its minimum
    // height.
    if (credits_file.open(QIODevice::ReadOnly))
        credits->setHtml(QString::fromUtf8(credits_file.readAll()));
    credits->setMinimumHeight(kCreditsMinHeight);
    about_layout->addWidget(credits);
    auto* licence_row = new QHBoxLayout;
    licence_row->addStretch(1);
    auto* licences = new QPushButton(tr("Licence texts…"));
    licences->setObjectName("licences");
    // With no licence folder the button is greyed and given a tooltip; it is still connected.
    if (install::LicensesDir().isEmpty()) {
        licences->setEnabled(false);
        licences->setToolTip(tr("The licence texts ship with the AppImage."));
    }
    connect(licences, &QPushButton::clicked, this, &MainWindow::ShowLicences);
    licence_row->addWidget(licences);
    about_layout->addLayout(licence_row);
    layout->addWidget(about);

    layout->addStretch(1);
    return page;
}

// The compiler part runs only once the Launcher tab has built its labels; SyncPlay runs on every
// call, and the game status line whenever it exists.
void MainWindow::RefreshGameStatus() {
    if (compiler_status) {
        // Only what the launcher put into the work folder counts: a "build" folder of the
        // user's own beside the launcher is none of its business.
        const QString work = install::WorkDir();
        // kept means the work folder holds parts the launcher put there; it decides whether the
        // remove button shows.
        const bool kept = !install::WorkParts().isEmpty();
        // With a compiler shipped beside the launcher, the button is renamed and shown only while
        // leftovers remain.
        if (!install::BundledCompiler().isEmpty()) {
            compiler_status->setText(
                tr("Included with the launcher: setup and rebuilds work offline."));
            remove_compiler->setText(tr("Remove build leftovers"));
            remove_compiler->setVisible(kept);
        } else if (kept) {
            // The size is integer division by kMegabyte, so 349,600,000 bytes reads as 349 MB.
            compiler_status->setText(
                tr("Kept in %1 (%2 MB), so rebuilding needs no download.")
                    .arg(QDir::toNativeSeparators(work))
                    .arg(install::WorkBytes() / kMegabyte));
            remove_compiler->setVisible(true);
        } else {
            // The host is joined outside tr, so the translated part ends with from and the host
            // and closing parenthesis follow it.
            compiler_status->setText(
                tr("Not kept. A rebuild downloads it again (%1 MB from")
                    .arg(install::CompilerDownloadBytes() / kMegabyte) +
                " " + install::CompilerHost() + ").");
            remove_compiler->setVisible(false);
        }
    }

    // SyncPlay runs before the executable check, so PLAY is updated even when the game is not
    // built.
    SyncPlay();
    const QString exe = GameExe();
    if (!QFileInfo(exe).isFile()) {
        if (game_status) game_status->setText(tr("The game is not built yet."));
        return;
    }
    // The first line names the settings file derived from the executable; the assets line follows
    // it.
    QString text =
        tr("Settings: %1").arg(QDir::toNativeSeparators(paths::SettingsFile(exe))) + "\n";
    const paths::AssetsSearch search = paths::SearchAssets(exe);
    const QString assets = search.folder;
    // An unreachable assets location is reported first, then a found folder, then the not-found
    // line.
    if (!search.Unreachable().isEmpty()) {
        text += search.Unreachable();
    } else if (!assets.isEmpty()) {
        // AssetsExtracted decides between extracted and the disc-image-only note.
        text += tr("Game files: %1 (%2)")
                    .arg(QDir::toNativeSeparators(assets),
                         paths::AssetsExtracted(assets)
                             ? tr("extracted")
                             : tr("disc image only: mods need the extracted files"));
    } else {
        text += tr("No assets folder found beside the game or above it.");
    }
    if (game_status) game_status->setText(text);
}

// The title and the question follow the same split as the button in RefreshGameStatus: leftovers
// when a compiler is shipped, otherwise the compiler itself.
void MainWindow::RemoveCompilerClicked() {
    const QString work = QDir::toNativeSeparators(install::WorkDir());
    // The question names what goes and its size: the compiler, and in a folder the launcher made
    // what its runs put there; files the user added stay.
    const qint64 megabytes = install::WorkBytes() / kMegabyte;
    // With a compiler shipped with the launcher the work folder holds only what a build left
    // behind, and nothing is downloaded again.
    const bool shipped = !install::BundledCompiler().isEmpty();
    const QString title = shipped ? tr("Remove build leftovers") : tr("Remove compiler");
    QString text;
    if (shipped) {
        text = tr("Remove the build leftovers in %1 (%2 MB)? Files you added there stay. The game "
                  "keeps working, and the compiler included with the launcher stays.")
                   .arg(work)
                   .arg(megabytes);
    } else {
        // WorkClaimed chooses the wording that also names the setup tool's files; both forms fill
        // in the folder, its size and the download size.
        text = (install::WorkClaimed()
                    ? tr("Remove the compiler and the setup tool's files from %1 (%2 MB)? Files "
                         "you added there stay. The game keeps working; a rebuild then downloads "
                         "the compiler again (%3 MB).")
                    : tr("Remove the compiler from %1 (%2 MB)? Files you added there stay. The "
                         "game keeps working; a rebuild then downloads the compiler again "
                         "(%3 MB)."))
                   .arg(work)
                   .arg(megabytes)
                   .arg(install::CompilerDownloadBytes() / kMegabyte);
    }
    // The box is modal to the window; any answer but Yes, closing it included, leaves the folder
    // alone.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes) return;
    install::RemoveWork();  // what is left shows in the refreshed line
    // The refresh brings the compiler line and button in line with what RemoveWork left, then
    // updates the game status.
    RefreshGameStatus();
}

void MainWindow::ShowLicences() {
    // The dialog gets the licence folder and runs modally; it is destroyed when this method
    // returns.
    LicenceDialog dialog(install::LicensesDir(), this);
    dialog.exec();
}
