// The Controls tab: each player's devices, controller and vibration, and the player's two
// keyboard-and-mouse profiles (single player and multiplayer matches) with the key bindings.
// The controls hold one player and profile at a time; switching stores them into the document
// and loads the new ones.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "launcher/input/keybutton.h"
#include "launcher/input/keys.h"
#include "launcher/settings/settings_keys.h"
#include "launcher/window/mainwindow.h"
#include "launcher/window/two_halves.h"
#include "launcher/window/window_rows.h"

namespace {

constexpr int kGridSpacing = 10;
constexpr int kHalfGap = 24;
// Twelve rows per half, so the 24 actions that key_buttons holds split into two grids of twelve.
constexpr int kRowsPerHalf = 12;

// The settings key table's row for a player's or profile's key.
const settings::Key& Row(const char* name) { return rows::KeyRow(name); }
// Builds "keys." plus the action's id. The temporary string lives until the whole expression ends,
// so c_str stays valid for the Row lookup.
const settings::Key& ActionRow(size_t action) {
    return Row(("keys." + std::string(keys::kActionList[action].id)).c_str());
}

// The object name is the settings key name the box stands for, as with "invert_aim".
QCheckBox* Named(QCheckBox* box, const char* name) {
    box->setObjectName(name);
    return box;
}

// A row of its own, spanning the form's two columns.
QCheckBox* CheckRow(QFormLayout* form, const QString& label, const char* name) {
    auto* box = Named(new QCheckBox(label), name);
    form->addRow(box);
    return box;
}

// QStringList::value gives an empty string past the end. A list of one name therefore clears the
// second slot, an empty list clears both, and names beyond the second are not shown.
void SetSlots(const std::array<KeyButton*, 2>& slots, const QStringList& names) {
    slots[0]->SetKey(names.value(0));
    slots[1]->SetKey(names.value(1));
}

}  // namespace

QWidget* MainWindow::BuildControls() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    layout->addWidget(rows::Group(tr("Player"), &form));
    auto* selector = new QWidget;
    auto* selector_row = new QHBoxLayout(selector);
    selector_row->setContentsMargins(0, 0, 0, 0);
    player_box = new QComboBox;
    player_box->setObjectName("player_box");
    // Entries 1 to 4 sit at indices 0 to 3. LoadPlayer takes player_index from the index and adds
    // 1 for the settings.
    for (int player = 1; player <= 4; ++player) player_box->addItem(tr("Player %1").arg(player));
    selector_row->addWidget(player_box, 1);
    auto* info = new QPushButton(tr("ℹ️ 3–4 Players / LAN Info…"));
    info->setToolTip(tr("Information on split-screen player limits and 3–4 player LAN play"));
    connect(info, &QPushButton::clicked, this, &MainWindow::ShowMultiplayerInfoDialog);
    selector_row->addWidget(info);
    form->addRow(tr("Settings for"), selector);
    Hint(form, tr("Local split screen supports up to 2 players on one PC. To play with 3–4 players "
                  "(2v2), use Online Play / LAN. Click the info button above for details."));
    rows::KeyCheck(*this, form, tr("Give new controllers to the next free player"),
                   "auto_controllers");
    auto* devices = new QWidget;
    auto* devices_row = new QHBoxLayout(devices);
    devices_row->setContentsMargins(0, 0, 0, 0);
    keyboard_box = Named(new QCheckBox(tr("Keyboard")), "keyboard");
    mouse_box = Named(new QCheckBox(tr("Mouse")), "mouse");
    devices_row->addWidget(keyboard_box);
    devices_row->addWidget(mouse_box);
    devices_row->addStretch(1);
    form->addRow(tr("Plays with"), devices);
    controller_box = new QComboBox;
    controller_box->setObjectName("controller");
    // The automatic entry carries an empty string, which StorePlayer writes as the controller
    // value.
    controller_box->addItem(tr("None / automatic"), QString());
    form->addRow(tr("Controller"), controller_box);
    Hint(form, tr("Controllers are picked up when connected. One assigned in an older version is "
                  "kept here."));

    layout->addWidget(rows::Group(tr("Controller"), &form));
    invert_aim_box = CheckRow(form, tr("Invert aim"), "invert_aim");
    vibration_box = CheckRow(form, tr("Vibration"), "vibration");
    // Vibration strength runs from 0 to 100 percent. Like the check boxes, its object name is the
    // settings key it shows.
    vibration_spin = rows::SliderRow(form, tr("Vibration strength"), 0, 100, "%");
    vibration_spin->setObjectName("vibration_percent");

    auto* keyboard_group = new QGroupBox(tr("Keyboard and mouse"));
    auto* keyboard_layout = new QVBoxLayout(keyboard_group);
    auto* profile_row = new QHBoxLayout;
    single_button = new QRadioButton(tr("Single player"));
    single_button->setObjectName("single_button");
    // Single player is checked when the tab is built, so the first LoadPlayer reads the
    // single-player profile.
    single_button->setChecked(true);
    multi_button = new QRadioButton(tr("Multiplayer matches"));
    multi_button->setObjectName("multi_button");
    auto* profiles = new QButtonGroup(keyboard_group);
    profiles->setExclusive(true);
    profiles->addButton(single_button);
    profiles->addButton(multi_button);
    copy_button = new QPushButton(tr("Copy single player's keys and mouse"));
    copy_button->setObjectName("copy_button");
    // Hidden here; LoadPlayer shows it only while the multiplayer profile is held.
    copy_button->hide();
    profile_row->addWidget(single_button);
    profile_row->addWidget(multi_button);
    profile_row->addStretch(1);
    profile_row->addWidget(copy_button);
    keyboard_layout->addLayout(profile_row);

    auto* mouse_form = new QFormLayout;
    mouse_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mouse_look_box = CheckRow(mouse_form, tr("Mouse look"), "mouse_look");
    mouse_form->addRow(QString(),
                       rows::HintLabel(tr("Move the mouse to look around. Alt+Tab frees the cursor.")));
    sensitivity_x_spin = rows::SliderRow(mouse_form, tr("Horizontal sensitivity"), 10, 500, "%");
    sensitivity_x_spin->setObjectName("mouse_sensitivity");
    sensitivity_y_spin = rows::SliderRow(mouse_form, tr("Vertical sensitivity"), 10, 500, "%");
    sensitivity_y_spin->setObjectName("mouse_sensitivity_y");
    invert_y_box = CheckRow(mouse_form, tr("Invert Y"), "mouse_invert_y");
    keyboard_layout->addLayout(mouse_form);

    // The table's two halves (the first twelve actions, then the other twelve), side by side
    // when the page is wide enough, else one above the other.
    std::array<QGridLayout*, 2> grids{};
    std::array<QWidget*, 2> halves{};
    for (int half = 0; half < 2; ++half) {
        halves[size_t(half)] = new QWidget;
        auto* grid = new QGridLayout(halves[size_t(half)]);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(kGridSpacing);
        grid->addWidget(new QLabel(tr("<b>Action</b>")), 0, 0);
        grid->addWidget(new QLabel(tr("<b>Key</b>")), 0, 1);
        grid->addWidget(new QLabel(tr("<b>Alternative</b>")), 0, 2);
        grids[size_t(half)] = grid;
    }
    for (size_t i = 0; i < keys::kActionList.size(); ++i) {
        // Action i goes to grid i/12, row i%12+1, below the header row. Action 13, for example,
        // lands in the second grid at row 2.
        const int row = int(i) % kRowsPerHalf + 1;
        QGridLayout* grid = grids[i / kRowsPerHalf];
        grid->addWidget(new QLabel(tr(keys::kActionList[i].label)), row, 0);
        for (int slot = 0; slot < 2; ++slot) {
            auto* button = new KeyButton;
            // The names are keys.<id>.0 for the Key slot and keys.<id>.1 for the Alternative slot.
            button->setObjectName(QStringLiteral("keys.%1.%2")
                                      .arg(QString::fromUtf8(keys::kActionList[i].id))
                                      .arg(slot));
            // kActionList must hold at most 24 actions, the size of key_buttons and of the two
            // twelve-row grids.
            key_buttons[i][size_t(slot)] = button;
            grid->addWidget(button, row, 1 + slot);
        }
    }
    keyboard_layout->addWidget(new TwoHalves(halves[0], halves[1], kHalfGap));
    keyboard_layout->addWidget(
        rows::HintLabel(tr("Click a slot, then press a key or mouse button. Esc cancels, right "
                           "click clears. Esc in the game is Start, and F1 is not used.")));
    auto* reset_row = new QHBoxLayout;
    reset_row->addStretch(1);
    auto* reset = new QPushButton(tr("Reset these keys to defaults"));
    reset_row->addWidget(reset);
    keyboard_layout->addLayout(reset_row);
    layout->addWidget(keyboard_group);
    layout->addStretch(1);

    // Switching stores the shown player and profile, then loads the chosen ones. Only the
    // multiplayer radio button is connected, so one profile change switches once.
    const auto switch_player = [this] {
        // StorePlayer runs first, while player_index and multiplayer_profile still name the shown
        // player and profile, so the edits are written to their paths. LoadPlayer then takes the
        // new selection from the widgets.
        StorePlayer();
        LoadPlayer();
    };
    connect(player_box, &QComboBox::currentIndexChanged, this, switch_player);
    connect(multi_button, &QRadioButton::toggled, this, switch_player);
    connect(reset, &QPushButton::clicked, this, &MainWindow::ResetKeys);
    connect(copy_button, &QPushButton::clicked, this, &MainWindow::CopySinglePlayer);
    return page;
}

QString MainWindow::PlayerPath() const {
    return settings::ProfileTable(player_index + 1, multiplayer_profile);
}

void MainWindow::LoadPlayer() {
    // The selection is read from the widgets here, and StorePlayer relies on these two fields to
    // know where the controls' values belong.
    player_index = player_box->currentIndex();
    multiplayer_profile = multi_button->isChecked();
    copy_button->setVisible(multiplayer_profile);
    const int player = player_index + 1;
    const bool multi = multiplayer_profile;

    // A device counts as on when its string is non-empty. StorePlayer writes back either "all" or
    // an empty string, so any other non-empty value becomes "all" after a store.
    keyboard_box->setChecked(!settings::ReadStr(config, Row("keyboard"), player).isEmpty());
    mouse_box->setChecked(!settings::ReadStr(config, Row("mouse"), player).isEmpty());
    rows::SetChoice(controller_box, settings::ReadStr(config, Row("controller"), player), "auto");
    invert_aim_box->setChecked(settings::ReadBool(config, Row("invert_aim"), player));
    vibration_box->setChecked(settings::ReadBool(config, Row("vibration"), player));
    vibration_spin->setValue(settings::ReadInt(config, Row("vibration_percent"), player));

    // From here the values are read with the profile flag. The device, controller and vibration
    // rows above are read per player only; the mouse and key rows are read per player and profile.
    mouse_look_box->setChecked(settings::ReadBool(config, Row("mouse_look"), player, multi));
    sensitivity_x_spin->setValue(
        settings::ReadInt(config, Row("mouse_sensitivity"), player, multi));
    sensitivity_y_spin->setValue(
        settings::ReadInt(config, Row("mouse_sensitivity_y"), player, multi));
    invert_y_box->setChecked(settings::ReadBool(config, Row("mouse_invert_y"), player, multi));
    for (size_t i = 0; i < key_buttons.size(); ++i)
        SetSlots(key_buttons[i], settings::ReadKeys(config, ActionRow(i), player, multi));
}

void MainWindow::StorePlayer() {
    // While loading is set, the controls are being filled from a document, so nothing is stored
    // from them.
    if (loading) return;
    const int player = player_index + 1;
    const bool multi = multiplayer_profile;
    const auto path = [&](const char* name) {
        return settings::WritePath(Row(name), player, multi);
    };
    const QString all = QStringLiteral("all");
    config.SetStr(path("keyboard"), keyboard_box->isChecked() ? all : QString());
    config.SetStr(path("mouse"), mouse_box->isChecked() ? all : QString());
    config.SetStr(path("controller"), controller_box->currentData().toString());
    config.SetBool(path("invert_aim"), invert_aim_box->isChecked());
    config.SetBool(path("vibration"), vibration_box->isChecked());
    config.SetInt(path("vibration_percent"), vibration_spin->value());
    config.SetBool(path("mouse_look"), mouse_look_box->isChecked());
    config.SetInt(path("mouse_sensitivity"), sensitivity_x_spin->value());
    config.SetInt(path("mouse_sensitivity_y"), sensitivity_y_spin->value());
    config.SetBool(path("mouse_invert_y"), invert_y_box->isChecked());
    for (size_t i = 0; i < key_buttons.size(); ++i) {
        QStringList names;
        for (const KeyButton* button : key_buttons[i]) {
            // Empty slots are skipped, and a key in both slots is kept once. Slots "" and "Q" give
            // ["Q"], and on the next load Q moves to the Key slot.
            if (!button->key.isEmpty() && !names.contains(button->key)) names << button->key;
        }
        config.SetKeys(settings::WritePath(ActionRow(i), player, multi), names);
    }
}

// Only the shown profile's key slots change; the mouse rows keep their values. The document keeps
// the old keys until the next store, on a switch or a save.
void MainWindow::ResetKeys() {
    for (size_t i = 0; i < key_buttons.size(); ++i)
        SetSlots(key_buttons[i], keys::Defaults(int(i)));
}

void MainWindow::CopySinglePlayer() {
    // From the document as last stored, not from the controls.
    const int player = player_index + 1;
    // The single-player profile was stored when the view switched away from it, so its edits are
    // already in the document. The copy lands in the multiplayer controls and is written at the
    // next store.
    for (size_t i = 0; i < key_buttons.size(); ++i)
        SetSlots(key_buttons[i], settings::ReadKeys(config, ActionRow(i), player, false));
    // Only the keys and the mouse rows are copied; the device, controller and vibration rows are
    // left as they are.
    mouse_look_box->setChecked(settings::ReadBool(config, Row("mouse_look"), player, false));
    sensitivity_x_spin->setValue(
        settings::ReadInt(config, Row("mouse_sensitivity"), player, false));
    sensitivity_y_spin->setValue(
        settings::ReadInt(config, Row("mouse_sensitivity_y"), player, false));
    invert_y_box->setChecked(settings::ReadBool(config, Row("mouse_invert_y"), player, false));
}
