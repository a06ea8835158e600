#include "launcher/setup/page/setup_texts.h"

#include <QCoreApplication>
#include <QDir>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"

namespace setup {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("SetupPage", text); }

}  // namespace

QString ProblemText(const QString& message) {
    return "<span style='color:#e5484d'><b>✘ " + message.toHtmlEscaped() + "</b></span>";
}

QString SizeText(qint64 bytes) { return QString::number(double(bytes) / 1e9, 'f', 1) + " GB"; }

QString DownloadSizeText() {
    return QString::number((install::CompilerDownloadBytes() + 500000) / 1000000) + " MB";
}

QString OfflineHelp() {
    // The host name is joined in, not substituted, and every substitution happens in one
    // pass, so a "%" in a path cannot take another argument's place.
    return Tr("Setup downloads the compiler it builds the game with (%1, %2) from ")
               .arg(install::CompilerArchiveName(), DownloadSizeText()) +
           install::CompilerHost() +
           Tr(" once, and couldn't reach it. Connect to the internet and press the button again, "
              "or install offline: download %3 on another computer and put it in %4, next to "
              "the launcher.")
               .arg(install::CompilerUrl(), QDir::toNativeSeparators(install::Root()));
}

QString BuildFailed() {
    return Tr("The build did not finish. Open Details for what it said; its logs are in %1.")
        .arg(QDir::toNativeSeparators(install::WorkDir() + "/logs"));
}

}  // namespace setup
