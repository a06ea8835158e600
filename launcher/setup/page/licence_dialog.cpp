/*
 * A dialog that lists every file below a licence folder and shows the chosen one, read as UTF-8,
 * in a read-only monospace view. ShowFile is connected only after the list is filled, so selecting
 * row 0 loads the first text.
 */
#include "launcher/setup/page/licence_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 640;

}  // namespace

LicenceDialog::LicenceDialog(const QString& folder, QWidget* parent)
    : QDialog(parent), folder(folder) {
    setWindowTitle(tr("Licence texts"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter;
    list = new QListWidget;
    view = new QPlainTextEdit;
    view->setReadOnly(true);
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    view->setFont(mono);
    splitter->addWidget(list);
    splitter->addWidget(view);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    list->addItems(Files(folder));
    connect(list, &QListWidget::currentRowChanged, this, &LicenceDialog::ShowFile);
    // With no files nothing is selected and the view stays empty.
    if (list->count() > 0) list->setCurrentRow(0);
}

QStringList LicenceDialog::Files(const QString& folder) {
    QStringList files;
    // An empty folder name gives an empty list instead of iterating anything.
    if (folder.isEmpty()) return files;
    const QDir root(folder);
    // Only files are listed, dot-files included, each as a path such as "sub/COPYING" relative to
    // the folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << root.relativeFilePath(it.next());
    files.sort(Qt::CaseInsensitive);
    return files;
}

void LicenceDialog::ShowFile(int row) {
    QListWidgetItem* item = list->item(row);
    // Row -1 has no item, so the empty path fails to open and the view is cleared.
    QFile file(item ? folder + "/" + item->text() : QString());
    // An unreadable file shows an empty view.
    view->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                      : QString());
}
