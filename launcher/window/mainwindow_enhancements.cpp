// The Enhancements tab: the game's shading, level-of-detail, water and gameplay options.

#include <QCheckBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "launcher/settings/settings_keys.h"
#include "launcher/window/mainwindow.h"
#include "launcher/window/window_rows.h"

// Each rows::Group call hands back through form the form layout of the group it adds, so every row
// after it lands in that group until the next Group call; form starts null and is only used after
// the first call.
QWidget* MainWindow::BuildEnhancements() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    layout->addWidget(rows::Group(tr("Lighting"), &form));
    // Each KeyCheck row is named by its settings key string, and its last text is the row's hint.
    rows::KeyCheck(*this, form, tr("Per-pixel lighting"), "per_pixel_lighting",
                   tr("Smoother light and shadows on characters and objects."));

    layout->addWidget(rows::Group(tr("Fur"), &form));
    rows::KeyCheck(*this, form, tr("Fur shading"), "fur_shading",
                   tr("Softer, more natural-looking fur."));
    rows::KeyCheck(*this, form, tr("Full distant fur"), "fur_distant",
                   tr("Fur stays thick far away instead of thinning out."));

    layout->addWidget(rows::Group(tr("Characters"), &form));
    rows::KeyCheck(
        *this, form, tr("Force max character LoD"), "character_max_lod",
        tr("Players and bots keep their full model and smooth animation however far away."));

    layout->addWidget(rows::Group(tr("Grass"), &form));
    rows::KeyCheck(*this, form, tr("Wind on distant grass"), "grass_wind",
                   tr("Faraway grass sways in the wind too."));
    rows::KeyCheck(*this, form, tr("Force max grass LoD"), "grass_max_lod",
                   tr("Faraway grass stays as thick as nearby grass instead of thinning out."));
    rows::KeyCheck(
        *this, form, tr("Fade distant grass"), "grass_fade",
        tr("Faraway grass fades away as on the console. Off: it stays solid, however far."));

    layout->addWidget(rows::Group(tr("Water and reflections"), &form));
    rows::KeyCheck(*this, form, tr("Dynamic water"), "dynamic_water",
                   tr("Water ripples and makes waves as things move through it."));
    rows::KeyCheck(*this, form, tr("Floor depth of field"), "floor_depth",
                   tr("Fixes the blur on shiny, reflective floors."));

    layout->addWidget(rows::Group(tr("Gameplay"), &form));
    rows::KeyCheck(*this, form, tr("Skippable cutscenes"), "skippable_cutscenes",
                   tr("Press LT to skip any cutscene, even ones you haven't seen."));
    rows::KeyCheck(*this, form, tr("Rope physics"), "rope_physics",
                   tr("Ropes swing realistically when Varrow hangs on them."));
    // The damage box reads the older key "overpowered_pan" as its default and never writes it.
    const settings::Key& damage_key = rows::KeyRow("bat_10x_damage");
    // The object name comes from the key row, so the box carries the same name as the setting it
    // shows.
    auto* damage = new QCheckBox(tr("10x damage (all of Varrow's attacks)"));
    damage->setObjectName(damage_key.name);
    form->addRow(damage);
    Hint(form,
         tr("Everything Varrow hits takes 10x damage: the baseball bat, his other melee hits, "
            "and his guns and explosives. Story mode only."));
    // The first lambda loads the box from a Config and the second stores it back; both hold the
    // Key by reference, so they rely on the object KeyRow returned living as long as the bindings.
    AddBind({[damage, &damage_key](const Config& config) {
                 damage->setChecked(settings::ReadBool(config, damage_key));
             },
             [damage, &damage_key](Config& config) {
                 // Only the key's own name is written, so the box's value lands under
                 // bat_10x_damage whichever key its default came from.
                 config.SetBool(damage_key.name, damage->isChecked());
             }});
    rows::KeyCheck(*this, form, tr("First-person POV mode (LT / Q)"), "povcam_toggle",
                   tr("Press LT or Q to toggle between 3rd-person and playable 1st-person POV with "
                      "full locomotion and attacks. Story mode only: multiplayer and the pub menus "
                      "keep the normal camera and LT."));
    // The suffix starts with a space, so the value reads as, for example, 80 % rather than 80%.
    rows::KeyPercent(*this, form, tr("First-person look speed"), "povcam_look_speed", tr(" %"));

    // The stretch takes the spare height, keeping the groups packed at the top of the tab.
    layout->addStretch(1);
    return page;
}
