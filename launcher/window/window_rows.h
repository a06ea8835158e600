#pragma once
// Pieces of the main window's settings tabs that the tab sources share: titled groups of
// label-and-field rows, hint labels, slider rows and string choices. Used only by the window.

#include <QList>
#include <QString>

#include <utility>

#include "launcher/window/mainwindow.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QSpinBox;
class QWidget;

namespace settings {
struct Key;
}

namespace rows {

// A titled group box with a two-column form; the form comes back through *form.
QWidget* Group(const QString& title, QFormLayout** form);
// A word-wrapped label in a smaller, greyed type, for notes under fields.
QLabel* HintLabel(const QString& text);
// A slider and a spin box kept in step, as one row of form. Returns the spin box; its parent
// is the row's container, which callers disable to grey out the whole field.
QSpinBox* SliderRow(QFormLayout* form, const QString& label, int minimum, int maximum,
                    const QString& suffix);
// Selects the item whose data is value. An empty value selects the first item when fallback
// is not empty; a value no item carries is appended as an item of its own and selected, so it
// is written back unchanged.
void SetChoice(QComboBox* box, const QString& value, const QString& fallback);
// The binding of a string choice: loads through SetChoice, stores the current item's data.
MainWindow::Bind StringChoice(QComboBox* box, const QString& key, const QString& fallback_value,
                              const QString& fallback);

// The row of the settings key table named name.
const settings::Key& KeyRow(const char* name);

// Rows of a key of the settings key table (launcher/settings_keys), whose default, range or
// listed values they take. Each control gets the key as its object name; a name missing from
// the table is a programming error and stops the launcher.
QCheckBox* KeyCheck(MainWindow& window, QFormLayout* form, const QString& label, const char* key,
                    const QString& hint = {});
QSpinBox* KeyPercent(MainWindow& window, QFormLayout* form, const QString& label, const char* key,
                     const QString& suffix);
// labels name the key's listed values, in the table's order.
QComboBox* KeyIntChoice(MainWindow& window, QFormLayout* form, const QString& label,
                        const char* key, const QList<QString>& labels);
// items are (text, stored value) pairs.
QComboBox* KeyStringChoice(MainWindow& window, QFormLayout* form, const QString& label,
                           const char* key, const QList<std::pair<QString, QString>>& items,
                           const QString& fallback);

}  // namespace rows
