#pragma once

#include <QPushButton>
#include <QString>

// A push button that captures one key or mouse button as a key name (launcher/keys). Click,
// Space or Return starts a capture, during which the button holds the keyboard and mouse
// grabs; the next named key or mouse button becomes the binding. Escape or losing the focus
// cancels; a right click or Backspace/Delete while idle clears the binding.
class KeyButton : public QPushButton {
    Q_OBJECT

public:
    explicit KeyButton(QWidget* parent = nullptr);

    // Sets the binding without emitting Changed.
    void SetKey(const QString& name);
    // Refreshes the text: the prompt while capturing, else the name or an em dash.
    void Show();
    void Start();
    // Ends a running capture; does nothing otherwise.
    void Stop();

    QString key;             // the bound name; empty when unbound
    bool capturing = false;

Q_SIGNALS:
    // Every change the user makes: a captured key or a clear.
    void Changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
