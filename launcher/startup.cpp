#include "launcher/startup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <limits>

#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"

namespace startup {

namespace {

constexpr int kGamescopeScale = 125;
constexpr int kScreenshotTabDelayMs = 300;
constexpr int kScreenshotGrabDelayMs = 200;

}  // namespace

QString ScaleFactorFor(const QString& value, bool gamescope) {
    bool ok = false;
    qint64 number = value.toLongLong(&ok, 10);
    if (!ok) number = 0;
    const bool fits = number >= std::numeric_limits<int32_t>::min() &&
                      number <= std::numeric_limits<int32_t>::max();
    int percent = 0;
    if (!fits || number < 50 || number > 300) {
        // "auto" and anything unusable: a gamescope session gets a larger interface, a
        // desktop keeps the toolkit's own scaling.
        if (!gamescope) return {};
        percent = kGamescopeScale;
    } else if (number == 100) {
        return {};
    } else {
        percent = static_cast<int>(number);
    }
    return QString::number(percent / 100.0, 'g', 6);
}

QString ScaleFolder() {
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty()) return QFileInfo(appimage).absolutePath();
    // The application object does not exist yet, so its directory is not known to Qt.
    const QString exe = QFileInfo("/proc/self/exe").symLinkTarget();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

void ApplyScale(const QString& folder) {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) return;
    QString value = "auto";
    if (!folder.isEmpty()) {
        value = ini::ReadFrom(folder + "/launcher.ini", "launcher/scale", value).toString();
    }
    const QString factor = ScaleFactorFor(value, install::GamescopeSession());
    if (!factor.isEmpty()) qputenv("QT_SCALE_FACTOR", factor.toUtf8());
}

Options ParseOptions(const QStringList& args) {
    Options options;
    // Each option counts at its first occurrence; argv[0] is the program, not an option.
    const auto find = [&args](const QString& option) { return args.indexOf(option, 1); };
    options.play = find("--play") >= 0;
    if (const qsizetype at = find("--install"); at >= 0 && at + 1 < args.size()) {
        options.install = args[at + 1];
    }
    if (const qsizetype at = find("--screenshot"); at >= 0 && at + 1 < args.size()) {
        options.screenshot = args[at + 1];
        if (at + 2 < args.size()) {
            bool ok = false;
            const int tab = args[at + 2].toInt(&ok, 10);
            options.screenshot_tab = ok ? tab : 0;
        }
    }
    return options;
}

void ScheduleScreenshot(QWidget* window, const QString& file, int tab) {
    QTimer::singleShot(kScreenshotTabDelayMs, window, [window, file, tab] {
        if (auto* tabs = window->findChild<QTabWidget*>(); tabs && tab >= 0 && tab < tabs->count()) {
            tabs->setCurrentIndex(tab);
        }
        QTimer::singleShot(kScreenshotGrabDelayMs, window, [window, file] {
            if (!window->grab().save(file)) qWarning("Could not save the screenshot to %s", qPrintable(file));
            QCoreApplication::quit();
        });
    });
}

}  // namespace startup
