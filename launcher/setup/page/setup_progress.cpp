#include "launcher/setup/page/setup_progress.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

namespace setup {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("SetupPage", text); }

OutputLine MakeLine(const QByteArray& bytes, bool carriage) {
    return OutputLine{QString::fromUtf8(bytes).trimmed(), carriage};
}

// Where to cut an over-long line: at most `limit` bytes, moved back so that a UTF-8 sequence
// is not split (a continuation byte has the bits 10xxxxxx).
qsizetype PieceLength(const QByteArray& bytes, qsizetype limit) {
    qsizetype cut = limit;
    for (int back = 0; back < 3 && cut > 1 && (uchar(bytes[cut]) & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

// "n/m": part n of m of the build, 52 to 95 %.
LineEffect BuildPart(const QString& first, const QString& second) {
    bool ok = false;
    int n = first.toInt(&ok);
    if (!ok) n = 0;
    int m = second.toInt(&ok);
    if (!ok || m < 2) m = 1;
    // 64-bit so a huge n cannot overflow; clamped because a tool may report n above m.
    const qint64 percent = std::clamp<qint64>(52 + qint64(n) * 43 / m, 52, 95);
    return LineEffect{false, true, Tr("Building the game… part %1 of %2").arg(n).arg(m),
                      int(percent)};
}

// "…45.5%": the compiler download, 36 to 46 %. The figure is read in tenths so that the
// truncation is exact; a figure above 100 is taken as 100.
LineEffect Download(const QString& figure) {
    const qsizetype dot = figure.indexOf(u'.');
    qint64 tenths = figure.left(dot < 0 ? figure.size() : dot).toLongLong() * 10;
    if (dot >= 0) tenths += figure.mid(dot + 1).toLongLong();
    tenths = std::clamp<qint64>(tenths, 0, 1000);
    return LineEffect{false, true, Tr("Downloading the compiler… %1%").arg(tenths / 10),
                      int(36 + tenths / 100)};
}

struct Milestone {
    const char* prefix;
    const char* text;
    int percent;
};

constexpr Milestone kMilestones[] = {
    {"Downloading the tools", QT_TRANSLATE_NOOP("SetupPage", "Downloading the compiler…"), 36},
    {"Unpacking the downloaded tools", QT_TRANSLATE_NOOP("SetupPage", "Unpacking the compiler…"), 47},
    {"Step 1 of 3", QT_TRANSLATE_NOOP("SetupPage", "Converting the game's code…"), 49},
    {"Step 2 of 3", QT_TRANSLATE_NOOP("SetupPage", "Building the game…"), 52},
    {"Step 3 of 3", QT_TRANSLATE_NOOP("SetupPage", "Putting the game together…"), 96},
};

}  // namespace

QList<OutputLine> LineSplitter::Append(const QByteArray& bytes) {
    // What was pending before holds no line ending, so only the new bytes are searched.
    const qsizetype scan = pending_.size();
    pending_.append(bytes);
    QList<OutputLine> lines;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = -1;
        for (qsizetype i = std::max(start, scan); i < pending_.size(); ++i) {
            if (pending_[i] == '\n' || pending_[i] == '\r') {
                end = i;
                break;
            }
        }
        if (end < 0) break;
        lines.append(MakeLine(pending_.mid(start, end - start), pending_[end] == '\r'));
        start = end + 1;
    }
    pending_.remove(0, start);
    while (pending_.size() > kMaxPending) {
        const qsizetype piece = PieceLength(pending_, kMaxPending);
        lines.append(MakeLine(pending_.left(piece), false));
        pending_.remove(0, piece);
    }
    return lines;
}

QList<OutputLine> LineSplitter::Flush() {
    QList<OutputLine> lines;
    if (!pending_.isEmpty()) lines.append(MakeLine(pending_, false));
    pending_.clear();
    return lines;
}

LineEffect Interpret(const OutputLine& line) {
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*/\\s*(\\d+)\\s*$"));
    static const QRegularExpression download(QStringLiteral("(\\d{1,3}(?:\\.\\d)?)%\\s*$"));

    const QString& text = line.text;
    if (text.isEmpty()) return {};

    if (const auto match = part.match(text); match.hasMatch())
        return BuildPart(match.captured(1), match.captured(2));

    // A download progress bar of hash marks: never logged, shown only when it has a figure.
    if (text.contains(u'#')) {
        if (const auto match = download.match(text); match.hasMatch())
            return Download(match.captured(1));
        return {};
    }

    LineEffect effect;
    effect.log = !line.carriage;
    for (const Milestone& milestone : kMilestones) {
        if (text.startsWith(QLatin1String(milestone.prefix))) {
            effect.step = true;
            effect.step_text = Tr(milestone.text);
            effect.percent = milestone.percent;
            break;
        }
    }
    return effect;
}

}  // namespace setup
