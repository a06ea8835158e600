#pragma once
// Texts of the setup page that several of its steps share.

#include <QString>
#include <QtGlobal>

namespace setup {

// A problem in the disc info line: red, bold, with a cross; message is escaped.
QString ProblemText(const QString& message);
// A byte count in decimal gigabytes with one decimal: "8.2 GB".
QString SizeText(qint64 bytes);
// The compiler download in whole megabytes: "55 MB".
QString DownloadSizeText();
// What to do when the compiler's download site cannot be reached.
QString OfflineHelp();
// The message of a build that did not finish, naming the folder of its logs.
QString BuildFailed();

}  // namespace setup
