// The Audio tab: the game's language, and its volume, output and speakers.

#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "launcher/window/mainwindow.h"
#include "launcher/window/window_rows.h"

QWidget* MainWindow::BuildAudio() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    // Each rows::Group call is given &form, and the rows after it go into that group's form until
    // the next Group call.
    layout->addWidget(rows::Group(tr("Language"), &form));
    // Each language under its own name, whatever the launcher's language.
    rows::KeyStringChoice(*this, form, tr("Language"), "language",
                          {{"English", "english"},
                           {"Français", "french"},
                           {"Deutsch", "german"},
                           {"Español", "spanish"},
                           {"Italiano", "italian"},
                           {"日本語", "japanese"}},
                          {});
    Hint(form,
         tr("Menus and subtitles. The voices are English in every language. The decensor mod's "
            "subtitles cover English, French, Italian and Spanish."));

    layout->addWidget(rows::Group(tr("Sound"), &form));
    rows::KeyPercent(*this, form, tr("Volume"), "volume", "%");
    // Unlike Volume, this value is shown as a gain in dB with a "+" prefix, because it raises
    // cutscenes above the rest of the game.
    QSpinBox* cutscene =
        rows::KeyPercent(*this, form, tr("Cutscene volume"), "cutscene_volume", tr(" dB"));
    cutscene->setPrefix("+");
    Hint(form,
         tr("Cutscenes play quieter than the rest of the game: this raises them while one plays."));
    // Kept in device_box. The only listed entry is the system default, which is stored as an empty
    // string under audio_device.
    device_box = rows::KeyStringChoice(*this, form, tr("Output device"), "audio_device",
                                       {{tr("System default"), ""}}, "default");
    Hint(form,
         tr("The game follows your system's default output. A device picked in an older version "
            "is kept here."));
    // The stored values are auto, stereo and 5.1; only the labels are translated.
    rows::KeyStringChoice(
        *this, form, tr("Speakers"), "speakers",
        {{tr("Automatic"), "auto"}, {tr("Stereo"), "stereo"}, {tr("5.1 surround"), "5.1"}}, {});
    Hint(form,
         tr("Automatic plays 5.1 when the output device is set up for six or more channels, and "
            "stereo otherwise. On 5.1, 3D sounds are placed front to back as well. Headphones: "
            "stereo, unless your sound card or software turns 5.1 into virtual surround."));
    rows::KeyCheck(*this, form, tr("Mute when the game is in the background"),
                   "mute_in_background");

    // The stretch takes the spare height, so the groups stay at the top of the page.
    layout->addStretch(1);
    return page;
}
