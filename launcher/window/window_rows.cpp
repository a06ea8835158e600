// The row builders of the main window's settings tabs and the bindings they make.

#include "launcher/window/window_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

#include "launcher/settings/settings_keys.h"

namespace rows {

namespace {

// Hint labels use 90 percent of the label's own point size.
constexpr double kHintScale = 0.9;
// Minimum width in pixels of each slider row's spin box.
constexpr int kSpinMinWidth = 90;

}  // namespace

QWidget* Group(const QString& title, QFormLayout** form) {
    auto* box = new QGroupBox(title);
    auto* layout = new QFormLayout(box);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    *form = layout;
    return box;
}

QLabel* HintLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * kHintScale);
    label->setFont(font);
    // A softer text colour in every state of the window: the text colour two thirds of the way
    // from the window's background (the style's disabled grey is too pale to read).
    QPalette palette = label->palette();
    const QColor ink = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor back = palette.color(QPalette::Active, QPalette::Window);
    // The ink is weighted twice: with a white background (255) and black ink (0), each channel
    // comes out (255 + 0) / 3 = 85.
    const auto mix = [](int from, int to) { return (from + 2 * to) / 3; };
    const QBrush grey(QColor(mix(back.red(), ink.red()), mix(back.green(), ink.green()),
                             mix(back.blue(), ink.blue())));
    // The same brush in all three groups keeps the hint from turning paler when the window loses
    // focus or the label is disabled.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::WindowText, grey);
    }
    label->setPalette(palette);
    return label;
}

QSpinBox* SliderRow(QFormLayout* form, const QString& label, int minimum, int maximum,
                    const QString& suffix) {
    // The slider and the spin box are parented to this container once they are added to its
    // layout.
    auto* field = new QWidget;
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    auto* spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setSuffix(suffix);
    spin->setMinimumWidth(kSpinMinWidth);
    // Setting the value the other already holds emits nothing, so the pair does not loop.
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    layout->addWidget(slider, 1);
    layout->addWidget(spin, 0);
    form->addRow(label, field);
    // Only the spin box is returned; callers read and bind its value, and the slider follows it.
    return spin;
}

void SetChoice(QComboBox* box, const QString& value, const QString& fallback) {
    // An empty value with a non-empty fallback selects item 0 without searching; with an empty
    // fallback, an empty value is looked up like any other.
    if (value.isEmpty() && !fallback.isEmpty()) {
        box->setCurrentIndex(0);
        return;
    }
    int index = box->findData(value);
    // Example: a stored "custom" that no item carries is appended with "custom" as both text and
    // data and then selected, so storing writes "custom" back.
    if (index < 0) {
        box->addItem(value, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

MainWindow::Bind StringChoice(QComboBox* box, const QString& key, const QString& fallback_value,
                              const QString& fallback) {
    // Loading uses fallback_value as the default when the key is absent; fallback only decides how
    // an empty value is shown.
    return {[box, key, fallback_value, fallback](const Config& config) {
                SetChoice(box, config.Str(key, fallback_value), fallback);
            },
            [box, key](Config& config) { config.SetStr(key, box->currentData().toString()); }};
}

const settings::Key& KeyRow(const char* name) {
    const settings::Key* key = settings::Find(name);
    // qFatal ends the program, so callers never receive a missing row.
    if (!key) qFatal("settings key %s is not in the key table", name);
    return *key;
}

QCheckBox* KeyCheck(MainWindow& window, QFormLayout* form, const QString& label, const char* key,
                    const QString& hint) {
    // The check's default comes from the key table row, not from the caller.
    QCheckBox* box = window.Check(form, label, key, settings::DefaultBool(KeyRow(key)), hint);
    box->setObjectName(key);
    return box;
}

QSpinBox* KeyPercent(MainWindow& window, QFormLayout* form, const QString& label, const char* key,
                     const QString& suffix) {
    const settings::Key& row = KeyRow(key);
    QSpinBox* spin =
        window.Percent(form, label, key, row.min, row.max, settings::DefaultInt(row), suffix);
    spin->setObjectName(key);
    return spin;
}

QComboBox* KeyIntChoice(MainWindow& window, QFormLayout* form, const QString& label,
                        const char* key, const QList<QString>& labels) {
    const settings::Key& row = KeyRow(key);
    // Labels pair with row.ints by position, and a count mismatch is fatal: three listed values
    // with two labels stops the launcher.
    if (labels.size() != qsizetype(row.ints.size()))
        qFatal("settings key %s: %d labels", key, int(labels.size()));
    QComboBox* box =
        window.IntChoice(form, label, key, QList<int>(row.ints.begin(), row.ints.end()), labels,
                         settings::DefaultInt(row));
    box->setObjectName(key);
    return box;
}

QComboBox* KeyStringChoice(MainWindow& window, QFormLayout* form, const QString& label,
                           const char* key, const QList<std::pair<QString, QString>>& items,
                           const QString& fallback) {
    const settings::Key& row = KeyRow(key);
    auto* box = new QComboBox;
    // Built here rather than through a MainWindow method, and its binding goes in through AddBind.
    box->setObjectName(key);
    for (const auto& [text, value] : items) box->addItem(text, value);
    form->addRow(label, box);
    window.AddBind(StringChoice(box, key, settings::DefaultStr(row), fallback));
    return box;
}

}  // namespace rows

QCheckBox* MainWindow::Check(QFormLayout* form, const QString& label, const QString& key,
                             bool fallback, const QString& hint) {
    auto* box = new QCheckBox(label);
    // Added as a full-width row with no label column; the check box carries its own label.
    form->addRow(box);
    if (!hint.isEmpty()) Hint(form, hint);
    // Each bind pairs a load function (const Config&) with a store function (Config&), both
    // holding the control by pointer.
    binds.push_back({[box, key, fallback](const Config& config) {
                         box->setChecked(config.Bool(key, fallback));
                     },
                     [box, key](Config& config) { config.SetBool(key, box->isChecked()); }});
    return box;
}

QSpinBox* MainWindow::Percent(QFormLayout* form, const QString& label, const QString& key,
                              int minimum, int maximum, int fallback, const QString& suffix) {
    QSpinBox* spin = rows::SliderRow(form, label, minimum, maximum, suffix);
    binds.push_back({[spin, key, minimum, maximum, fallback](const Config& config) {
                         // Clamping on load keeps an out-of-range stored value inside the slider:
                         // with range 0 to 200, a stored 250 shows as 200, and the next store
                         // writes 200.
                         spin->setValue(std::clamp(config.Int(key, fallback), minimum, maximum));
                     },
                     [spin, key](Config& config) { config.SetInt(key, spin->value()); }});
    return spin;
}

QComboBox* MainWindow::IntChoice(QFormLayout* form, const QString& label, const QString& key,
                                 const QList<int>& values, const QList<QString>& labels,
                                 int fallback) {
    auto* box = new QComboBox;
    // Stops at the shorter list, so extra values or labels get no item.
    for (qsizetype i = 0; i < values.size() && i < labels.size(); ++i)
        box->addItem(labels[i], values[i]);
    form->addRow(label, box);
    binds.push_back(
        {[box, key, fallback](const Config& config) {
             // Example: with values 1, 2, 4, fallback 2 and a stored 3, findData gives -1 and the
             // fallback's index 1 is selected.
             int index = box->findData(config.Int(key, fallback));
             // An unlisted value shows the default's item, or the first item when
             // the default is not listed either.
             if (index < 0) index = std::max(box->findData(fallback), 0);
             box->setCurrentIndex(index);
         },
         [box, key](Config& config) { config.SetInt(key, box->currentData().toInt()); }});
    return box;
}

void MainWindow::Hint(QFormLayout* form, const QString& text) {
    // The empty label puts the hint in the field column, under the field added just before it.
    form->addRow(QString(), rows::HintLabel(text));
}
