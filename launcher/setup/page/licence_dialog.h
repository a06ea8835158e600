#pragma once
// The licence texts shipped with the launcher: every file below their folder in a list, the
// chosen one shown as plain text.

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QPlainTextEdit;

class LicenceDialog : public QDialog {
    Q_OBJECT

public:
    LicenceDialog(const QString& folder, QWidget* parent);

    // The paths of the files below folder (all depths) relative to it, sorted ignoring case.
    static QStringList Files(const QString& folder);

private:
    void ShowFile(int row);

    QString folder;
    QListWidget* list = nullptr;
    QPlainTextEdit* view = nullptr;
};
