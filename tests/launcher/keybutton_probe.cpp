// A key-capture button in a window of its own, driven over stdin for tests that press real keys
// on an X display. Commands, one a line: "start" begins a capture and answers "capturing";
// "state" answers "state <key>|<capturing 0/1>|<Changed count>"; "quit" ends.

#include <QApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

#include "launcher/input/keybutton.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("KeyButton probe");
    auto* layout = new QVBoxLayout(&window);
    auto* button = new KeyButton;
    layout->addWidget(button);
    int changed = 0;
    QObject::connect(button, &KeyButton::Changed, [&changed] { ++changed; });
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            QApplication::quit();
            return;
        }
        const QString command = QString::fromLatin1(line).trimmed();
        if (command == "start") {
            window.activateWindow();
            button->setFocus();
            button->Start();
            std::printf("capturing\n");
        } else if (command == "state") {
            std::printf("state %s|%d|%d\n", button->key.toUtf8().constData(),
                        int(button->capturing), changed);
        } else if (command == "quit") {
            QApplication::quit();
        }
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
