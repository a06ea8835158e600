#pragma once
// Reading the setup tool's output: cutting the merged stream into lines and turning each line
// into a progress step and/or a log line. Pure logic, no widgets, so it can be tested alone.

#include <QByteArray>
#include <QList>
#include <QString>

namespace setup {

// One line cut from the tool's output, decoded from UTF-8 and trimmed.
struct OutputLine {
    QString text;
    bool carriage = false;  // the line ended with "\r" (a line that rewrites itself)
};

// Collects output bytes and hands out complete lines. A line ends at the first "\n" or "\r";
// bytes after the last ending wait for more output. A line that grows past kMaxPending bytes
// without an ending is handed out in pieces, so a tool that never ends a line cannot make
// the launcher hold unbounded memory.
class LineSplitter {
public:
    static constexpr qsizetype kMaxPending = 64 * 1024;

    QList<OutputLine> Append(const QByteArray& bytes);
    // The bytes still waiting, as one last line (for when the tool has ended).
    QList<OutputLine> Flush();
    void Clear() { pending_.clear(); }
    qsizetype Pending() const { return pending_.size(); }

private:
    QByteArray pending_;
};

// What one line means for the page.
struct LineEffect {
    bool log = false;   // append the line to the Details log
    bool step = false;  // show step_text at percent
    QString step_text;
    int percent = 0;
};

LineEffect Interpret(const OutputLine& line);

}  // namespace setup
