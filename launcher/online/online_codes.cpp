// Room codes: the host's address and the room key as six words of the room word list.
#include "online.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace online {
namespace {

// Part of the code format shared by every launcher: a code made with another seed decodes to
// another address. Pinned by the golden codes of the tests.
constexpr uint64_t kSeed = 0x566172726F77524DULL;
constexpr uint64_t kVersion = 1;
constexpr int kWordCount = 1296;
constexpr int kCodeWords = 6;

// The list exactly as stored: codes depend on its order, which is not quite alphabetical.
const QStringList& Words() {
    static const QStringList words = [] {
        QFile file(QStringLiteral(":/roomwords.txt"));
        if (!file.open(QIODevice::ReadOnly)) return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }();
    return words;
}

// SplitMix64's output for the key's step from the seed; the low half masks the address.
uint32_t Mask(uint32_t key) {
    uint64_t z = kSeed + uint64_t(key) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return uint32_t(z);
}

// Folds the seven low bytes of w into one byte that catches mistyped words.
uint8_t Check(uint64_t w) {
    uint8_t c = uint8_t(w) ^ 0x2D;
    for (int k = 1; k <= 6; ++k) {
        c = uint8_t((c << 3) | (c >> 5)) ^ uint8_t(w >> (8 * k));
    }
    return c;
}

// The digit of one piece: the whole word, else the first word starting with its first three
// letters (the list's three-letter prefixes are all different). -1 when neither exists.
int Digit(const QStringList& words, const QString& piece) {
    int index = words.indexOf(piece);
    if (index >= 0) return index;
    if (piece.size() < 3) return -1;
    const QString prefix = piece.left(3);
    for (int i = 0; i < words.size(); ++i) {
        if (words[i].startsWith(prefix)) return i;
    }
    return -1;
}

}  // namespace

uint32_t NewKey() {
    return QRandomGenerator::system()->bounded(0xFFFFFu) + 1;
}

QString Encode(const Code& code) {
    const QStringList& words = Words();
    // Without the list there is nothing to spell the value with (and nothing to divide by).
    if (words.isEmpty()) return QString();
    const uint32_t key = code.key & 0xFFFFF;
    const uint32_t address =
        code.address.protocol() == QAbstractSocket::IPv4Protocol ? code.address.toIPv4Address() : 0;
    const uint64_t w = uint64_t(address ^ Mask(key)) | uint64_t(key) << 32 | kVersion << 52;
    uint64_t v = w << 8 | Check(w);
    QStringList out;
    const auto n = uint64_t(words.size());
    for (int i = 0; i < kCodeWords; ++i) {
        out.prepend(words[int(v % n)].toUpper());
        v /= n;
    }
    return out.join(QLatin1Char('-'));
}

Code Decode(const QString& text) {
    const Code failed{QHostAddress(), 0, false};
    const QStringList& words = Words();
    static const QRegularExpression separators(QStringLiteral("[^a-z]+"));
    const QStringList pieces = text.toLower().split(separators, Qt::SkipEmptyParts);
    if (pieces.size() != kCodeWords || words.size() != kWordCount) return failed;
    uint64_t v = 0;
    for (const QString& piece : pieces) {
        const int digit = Digit(words, piece);
        if (digit < 0) return failed;
        v = v * kWordCount + uint64_t(digit);
    }
    if (v >= (uint64_t(1) << 62)) return failed;
    if (Check(v >> 8) != uint8_t(v)) return failed;
    if (v >> 60 != kVersion) return failed;
    Code code;
    code.key = uint32_t(v >> 40) & 0xFFFFF;
    code.address = QHostAddress(uint32_t(v >> 8) ^ Mask(code.key));
    code.valid = !code.address.isNull() && code.address.toIPv4Address() != 0;
    return code;
}

}  // namespace online
