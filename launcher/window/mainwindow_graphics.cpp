// The Graphics tab: display mode and size, rendering quality, post-processing, overlay.

#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QSize>
#include <QSpinBox>
#include <QVBoxLayout>

#include "launcher/settings/settings_keys.h"
#include "launcher/window/mainwindow.h"
#include "launcher/window/window_rows.h"

namespace {

// The output sizes offered when the screen holds them, largest first.
constexpr QSize kSizes[] = {{3840, 2160}, {3440, 1440}, {2560, 1600}, {2560, 1440}, {2560, 1080},
                            {1920, 1200}, {1920, 1080}, {1680, 1050}, {1600, 900},  {1440, 900},
                            {1366, 768},  {1280, 800},  {1280, 720}};

// Both the listed sizes and a stored size missing from the list are labelled through this, for
// example 2560 × 1440.
QString SizeText(QSize size) {
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

// "Desktop" (0 x 0, the desktop's own size), then every listed size the primary screen holds
// in device pixels.
void FillResolutions(QComboBox* box, const QString& desktop) {
    // The Desktop entry carries 0 × 0 as its data, which the store step of the resolution binding
    // writes as width 0 and height 0.
    box->addItem(desktop, QSize(0, 0));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Screen sizes in Qt are in logical pixels, so they are scaled by the device pixel ratio: a
    // 1280 × 800 screen at ratio 2 counts as 2560 × 1600.
    const double ratio = screen->devicePixelRatio();
    const int width = qRound(screen->size().width() * ratio);
    const int height = qRound(screen->size().height() * ratio);
    for (const QSize size : kSizes) {
        // Both sides must fit: on that 2560 × 1600 screen, 2560 × 1440 and 2560 × 1080 are
        // offered, while 3440 × 1440 is dropped for its width.
        if (size.width() <= width && size.height() <= height) box->addItem(SizeText(size), size);
    }
}

}  // namespace

QWidget* MainWindow::BuildGraphics() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    layout->addWidget(rows::Group(tr("Display"), &form));
    rows::KeyStringChoice(*this, form, tr("Mode"), "display_mode",
                          {{tr("Fullscreen"), "fullscreen"},
                           {tr("Borderless"), "borderless"},
                           {tr("Windowed"), "windowed"}},
                          {});
    // The combo box is kept in a member and bound by hand below, because one choice stores two
    // keys, width and height.
    resolution_box = new QComboBox;
    resolution_box->setObjectName("width");
    FillResolutions(resolution_box, tr("Desktop"));
    form->addRow(tr("Resolution"), resolution_box);
    // A stored size the list lacks, larger than the screen or not offered, stays selectable.
    AddBind({[box = resolution_box, width = settings::DefaultInt(rows::KeyRow("width")),
              height = settings::DefaultInt(rows::KeyRow("height"))](const Config& config) {
                 // Missing keys fall back to the defaults of the width and height rows, read once
                 // when the binding is made.
                 const QSize size(config.Int("width", width), config.Int("height", height));
                 int index = box->findData(size);
                 // findData compares QSize values; when none matches, for example a stored 5120 ×
                 // 2880 on a 3840 × 2160 screen, that size is appended and selected, so saving
                 // keeps it unchanged.
                 if (index < 0) {
                     box->addItem(SizeText(size), size);
                     index = box->count() - 1;
                 }
                 box->setCurrentIndex(index);
             },
             [box = resolution_box](Config& config) {
                 const QSize size = box->currentData().toSize();
                 config.SetInt("width", size.width());
                 config.SetInt("height", size.height());
             }});
    // aspect_box is kept as a member; the first entry stores auto and the others store their ratio
    // text exactly as it reads.
    aspect_box = rows::KeyStringChoice(*this, form, tr("Aspect ratio"), "aspect",
                                       {{tr("Automatic (the screen's shape)"), "auto"},
                                        {"4:3", "4:3"},
                                        {"16:10", "16:10"},
                                        {"16:9", "16:9"},
                                        {"21:9", "21:9"},
                                        {"32:9", "32:9"}},
                                       {});
    Hint(form, tr("Wider than 4:3 shows more of the scene, not a stretched picture."));
    // adapter_box is kept as a member and gets only the automatic entry here, whose stored value
    // is an empty string.
    adapter_box = rows::KeyStringChoice(*this, form, tr("Graphics adapter"), "gpu",
                                        {{tr("Automatic (a dedicated GPU first)"), ""}}, "auto");

    layout->addWidget(rows::Group(tr("Quality"), &form));
    rows::KeyPercent(*this, form, tr("Render resolution"), "render_percent", "%");
    Hint(form,
         tr("Percent of the output resolution the 3D scene is drawn at. Above 100% supersamples."));
    rows::KeyIntChoice(*this, form, tr("Frame rate"), "frame_rate",
                       {tr("30 (original)"), "60", "120", "180", "240"});
    rows::KeyCheck(
        *this, form, tr("Game logic at 30 (original timing)"), "console_timing",
        tr("Runs the game itself at 30 like the original and draws the frames above that "
           "in between. Avoids 60 fps bugs such as the barn roof death in Hayloft Lads, "
           "but controls respond at 30. Shows at most 120."));
    rows::KeyCheck(*this, form, tr("V-Sync"), "vsync");
    rows::KeyIntChoice(*this, form, tr("Anisotropic filtering"), "anisotropic_filtering",
                       {tr("Game default"), "2×", "4×", "8×", "16×"});
    rows::KeyIntChoice(*this, form, tr("MSAA"), "msaa", {tr("Off"), "2×", "4×", "8×"});

    layout->addWidget(rows::Group(tr("Post-processing"), &form));
    rows::KeyCheck(*this, form, tr("Vignette"), "vignette",
                   tr("The game's darkened screen edges. The red flash when you're hurt stays "
                      "either way."));
    rows::KeyCheck(*this, form, tr("SMAA anti-aliasing"), "smaa");
    rows::KeyPercent(*this, form, tr("Film grain"), "film_grain", "%");
    rows::KeyPercent(*this, form, tr("Chromatic aberration"), "chromatic_aberration", "%");
    QSpinBox* occlusion =
        rows::KeyPercent(*this, form, tr("Ambient occlusion"), "ambient_occlusion", "%");
    // An empty suffix leaves the reach as a bare number, unlike the percent rows above it.
    QSpinBox* reach = rows::KeyPercent(*this, form, tr("Ambient occlusion reach"),
                                       "ambient_occlusion_radius", {});
    // The reach means nothing while the occlusion is off; only its field greys out.
    QWidget* reach_field = reach->parentWidget();
    // The reach field starts greyed; only a valueChanged from the occlusion box turns it on, so a
    // value of 40 enables it and 0 greys it again.
    reach_field->setEnabled(false);
    // reach_field is the context object, so the connection ends when that field is destroyed.
    connect(occlusion, &QSpinBox::valueChanged, reach_field,
            [reach_field](int value) { reach_field->setEnabled(value > 0); });

    layout->addWidget(rows::Group(tr("Overlay and startup"), &form));
    rows::KeyCheck(*this, form, tr("FPS counter in the corner"), "fps_overlay");
    rows::KeyCheck(*this, form, tr("FPS in the window title"), "fps_in_title");
    rows::KeyCheck(
        *this, form, tr("Prepare shaders while the game starts"), "shader_warmup",
        tr("Fewer stutters the first time effects appear, for a slightly longer start."));

    // As on the other tabs, the stretch keeps the groups at the top.
    layout->addStretch(1);
    return page;
}
