// The setup tool's output grammar: line cutting and the meaning of each line.
#include "launcher/setup/page/setup_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using setup::Interpret;
using setup::LineEffect;
using setup::LineSplitter;
using setup::OutputLine;

// One row per output line. carriage is true when the line ended with "\r" instead of "\n". text
// and percent are compared only when step is expected.
struct LineCase {
    const char* line;
    bool carriage;
    bool log;
    bool step;
    const char* text;  // expected step text when step
    int percent;
};

// Worked numbers use integer arithmetic. "3/7" gives 52 + 129/7 = 52 + 18 = 70. "12/12" gives 52 +
// 43 = 95. "3/0" takes m as 1 and clamps n to 1, so 95. An n past int range reads as 0, so 52.
// "45.5%" gives 36 + 4 = 40, and "10%" gives 37. Download 36 to 46, unpack 47, convert 49, build
// 52 to 95 and link 96 keep the bar rising across phases.
const LineCase kLines[] = {
    // part n of m: 52 + n*43/m, never logged
    {"3/7", false, false, true, "Building the game… part 3 of 7", 70},
    {"  0 / 12  ", false, false, true, "Building the game… part 0 of 12", 52},
    {"12/12", true, false, true, "Building the game… part 12 of 12", 95},
    {"3/0", false, false, true, "Building the game… part 3 of 1", 95},  // m taken as 1
    {"1/1", false, false, true, "Building the game… part 1 of 1", 95},
    {"9/4", false, false, true, "Building the game… part 9 of 4", 95},  // n above m: clamped
    {"2147483647/2", false, false, true, "Building the game… part 2147483647 of 2", 95},
    {"2147483648/5", false, false, true, "Building the game… part 0 of 5", 52},  // n too big
    {"4/99999999999", false, false, true, "Building the game… part 4 of 1", 95},  // m too big
    {"3/7 files", false, true, false, "", 0},  // not the whole line: an ordinary line
    // download bar: 36 + trunc(v/10), never logged, matched or not
    {"########               45.5%", true, false, true, "Downloading the compiler… 45%", 40},
    {"# 0.0%", true, false, true, "Downloading the compiler… 0%", 36},
    {"#### 9.9%", false, false, true, "Downloading the compiler… 9%", 36},
    {"#### 10%", false, false, true, "Downloading the compiler… 10%", 37},
    {"##### 100.0%", false, false, true, "Downloading the compiler… 100%", 46},
    {"##### 999.9%", false, false, true, "Downloading the compiler… 100%", 46},  // clamped
    {"######", true, false, false, "", 0},
    {"# 45.5% of 55 MB", false, false, false, "", 0},  // figure not at the end
    {"# 1234%", false, false, true, "Downloading the compiler… 100%", 46},  // last 3 digits
    // milestones, tested case-sensitively at the start of the line
    {"Downloading the tools (zig 0.16.0)", false, true, true, "Downloading the compiler…", 36},
    {"Unpacking the downloaded tools", false, true, true, "Unpacking the compiler…", 47},
    {"Step 1 of 3: converting", false, true, true, "Converting the game's code…", 49},
    {"Step 1 of 3", true, false, true, "Converting the game's code…", 49},  // "\r": not logged
    {"Step 2 of 3", false, true, true, "Building the game…", 52},
    {"Step 3 of 3: linking", false, true, true, "Putting the game together…", 96},
    {"step 1 of 3", false, true, false, "", 0},
    {"Now Step 1 of 3", false, true, false, "", 0},
    // everything else: logged unless it ended with "\r"
    {"Converted 1234 functions", false, true, false, "", 0},
    {"compiling foo.c", true, false, false, "", 0},
    {"", false, false, false, "", 0},
    {"", true, false, false, "", 0},
};

// Each row is interpreted on its own, and SCOPED_TRACE tags any failure with the line and a
// literal \r or \n for its ending.
TEST(SetupOutput, InterpretsEachKindOfLine) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(std::string(c.line) + (c.carriage ? " \\r" : " \\n"));
        const LineEffect e = Interpret(OutputLine{QString::fromUtf8(c.line), c.carriage});
        EXPECT_EQ(e.log, c.log);
        EXPECT_EQ(e.step, c.step);
        if (c.step) {
            EXPECT_EQ(e.step_text.toStdString(), c.text);
            EXPECT_EQ(e.percent, c.percent);
        }
    }
}

// Flattens lines into standard pairs so EXPECT_EQ can compare them and print them on failure.
std::vector<std::pair<std::string, bool>> Texts(const QList<OutputLine>& lines) {
    std::vector<std::pair<std::string, bool>> out;
    for (const OutputLine& l : lines) out.emplace_back(l.text.toStdString(), l.carriage);
    return out;
}

using Lines = std::vector<std::pair<std::string, bool>>;

// Trace of the first Append. "  one \n" comes out trimmed as "one". "two\r" ends with carriage.
// The following "\n" then ends an empty line, so "\r\n" is not read as one ending. "three\r" is
// next, and "four" stays pending, counted as 4.
TEST(SetupOutput, CutsLinesAtEitherEnding) {
    LineSplitter s;
    EXPECT_EQ(Texts(s.Append("  one \ntwo\r\nthree\rfour")),
              (Lines{{"one", false}, {"two", true}, {"", false}, {"three", true}}));
    EXPECT_EQ(s.Pending(), 4);
    EXPECT_EQ(Texts(s.Append("\n")), (Lines{{"four", false}}));
    EXPECT_EQ(s.Pending(), 0);
    EXPECT_TRUE(s.Flush().isEmpty());
}

// A line cut across writes produces nothing until its ending arrives. It is then interpreted
// whole, as a building step that is also logged.
TEST(SetupOutput, JoinsALineSplitAcrossWrites) {
    LineSplitter s;
    EXPECT_TRUE(s.Append("Step 2 o").isEmpty());
    EXPECT_TRUE(s.Append("f 3").isEmpty());
    const QList<OutputLine> lines = s.Append("\n");
    ASSERT_EQ(lines.size(), 1);
    const LineEffect e = Interpret(lines[0]);
    EXPECT_TRUE(e.step);
    EXPECT_EQ(e.step_text.toStdString(), "Building the game…");
    EXPECT_TRUE(e.log);
}

// left(3) holds "G", "r" and the first of the two bytes of "ö". Nothing may come out until the
// newline, and the joined line must decode intact.
TEST(SetupOutput, DecodesUtf8SplitAcrossWrites) {
    LineSplitter s;
    const QByteArray text = QString::fromUtf8("Größe ✔").toUtf8();
    EXPECT_TRUE(s.Append(text.left(3)).isEmpty());  // cuts inside "ö"
    EXPECT_EQ(Texts(s.Append(text.mid(3) + "\n")), (Lines{{"Größe ✔", false}}));
}

// Flush hands out the unfinished tail as a "\n"-style line and leaves nothing pending.
TEST(SetupOutput, FlushGivesTheLastLineWithoutEnding) {
    LineSplitter s;
    s.Append("Step 3 of 3\nFinished");
    const QList<OutputLine> last = s.Flush();
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].text.toStdString(), "Finished");
    EXPECT_FALSE(last[0].carriage);
    EXPECT_EQ(s.Pending(), 0);
}

// The input is 40000 chunks of 5 bytes, 200000 bytes with no line ending. No piece exceeds
// kMaxPending bytes, and none holds U+FFFD, so every cut falls between whole characters. Exactly
// 40000 "ab✔" and 120000 QChars in the joined text prove nothing was lost or repeated.
TEST(SetupOutput, EndlessLineComesOutInBoundedPieces) {
    LineSplitter s;
    // Multi-byte characters so that a cut at the limit would land inside one.
    const QByteArray chunk = QString::fromUtf8("ab✔").toUtf8();  // 5 bytes
    qsizetype total = 0;
    QString joined;
    for (int i = 0; i < 40000; ++i) {
        for (const OutputLine& l : s.Append(chunk)) {
            EXPECT_LE(l.text.toUtf8().size(), LineSplitter::kMaxPending);
            EXPECT_FALSE(l.text.contains(QChar::ReplacementCharacter));
            joined += l.text;
            ++total;
        }
        ASSERT_LE(s.Pending(), LineSplitter::kMaxPending);
    }
    for (const OutputLine& l : s.Flush()) joined += l.text;
    EXPECT_GE(total, 3);
    EXPECT_EQ(joined.size(), 40000 * 3);
    EXPECT_EQ(joined.count(QStringLiteral("ab✔")), 40000);
}

}  // namespace
