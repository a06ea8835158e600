#pragma once
// What the launcher decides before and right after its application object exists: the
// interface scale from launcher.ini and the command-line options.

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace startup {

// The QT_SCALE_FACTOR text for a "launcher/scale" value, or empty to leave the toolkit's own
// scaling alone. Whole numbers from 50 to 300 are percentages; anything else (such as "auto")
// means 125 inside a gamescope session and no setting outside; 100 means no setting.
QString ScaleFactorFor(const QString& value, bool gamescope);

// The folder whose launcher.ini holds the scale: the AppImage's folder, else the folder of the
// running executable; empty when neither is known.
QString ScaleFolder();

// Sets QT_SCALE_FACTOR from folder's launcher.ini unless the environment already sets it
// (even to an empty value). Must run before the application object is created.
void ApplyScale(const QString& folder);

struct Options {
    bool play = false;
    std::optional<QString> install;     // disc image for "--install"
    std::optional<QString> screenshot;  // picture file for "--screenshot"
    int screenshot_tab = 0;
};

// Reads "--play", "--install" <image> and "--screenshot" <file> [<tab>] from the program's
// arguments (argv[0] first, as QCoreApplication::arguments gives them).
Options ParseOptions(const QStringList& args);

// After 300 ms selects page tab of the window's first tab widget; 200 ms later saves a
// picture of the whole window to file and quits the application.
void ScheduleScreenshot(QWidget* window, const QString& file, int tab);

}  // namespace startup
