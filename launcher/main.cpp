// The launcher's entry point: interface scale, application, main window, gamepad navigator,
// and the "--play", "--install" and "--screenshot" options.

#include <QApplication>
#include <QTimer>

#include <memory>

#include "launcher/input/gamepad.h"
#include "launcher/startup.h"
#include "launcher/window/mainwindow.h"

int main(int argc, char** argv) {
    // The scale must be in the environment before the application object reads it.
    startup::ApplyScale(startup::ScaleFolder());

    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("VarrowLauncher");
    QApplication::setApplicationVersion(VARROW_VERSION);
    QGuiApplication::setDesktopFileName("varrow-refitted-and-rewound");

    auto window = std::make_unique<MainWindow>();
    auto gamepad = std::make_unique<Gamepad>();
    window->show();

    // Zero-length timers fire in the order they were scheduled: PLAY before an install.
    const startup::Options options = startup::ParseOptions(QApplication::arguments());
    MainWindow* main_window = window.get();
    if (options.play) QTimer::singleShot(0, main_window, &MainWindow::Play);
    if (options.install) {
        QTimer::singleShot(0, main_window, [main_window, image = *options.install] {
            main_window->InstallFrom(image);
        });
    }
    if (options.screenshot) {
        startup::ScheduleScreenshot(main_window, *options.screenshot, options.screenshot_tab);
    }

    const int code = QApplication::exec();
    gamepad.reset();
    window.reset();
    app.reset();
    return code;
}
