#include "launcher/mods/names.h"

#include <QByteArrayView>

#include <algorithm>

namespace mods {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + a byte of 0x80..0xFF

// The length of the well-formed UTF-8 sequence at bytes[0..size) and its code point; 0 when
// the first byte starts none (a stray byte, a cut sequence, an overlong form, a surrogate).
int Sequence(const unsigned char* bytes, qsizetype size, char32_t* code) {
    const unsigned char first = bytes[0];
    int length;
    char32_t least;
    if ((first & 0xE0) == 0xC0) {
        length = 2, *code = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, *code = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, *code = first & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (size < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        *code = (*code << 6) | (bytes[i] & 0x3F);
    }
    if (*code < least || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return length;
}

bool HasSurrogate(const QString& name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSurrogate(); });
}

// Whether name[i] is a surrogate that is not one half of a pair: an escaped byte.
bool Lone(const QString& name, qsizetype i) {
    const QChar c = name[i];
    if (c.isHighSurrogate()) return i + 1 == name.size() || !name[i + 1].isLowSurrogate();
    return c.isLowSurrogate() && (i == 0 || !name[i - 1].isHighSurrogate());
}

}  // namespace

QString NameOfBytes(const char* bytes, qsizetype size) {
    // Nearly every name is UTF-8 and takes Qt's own decoder, except one that starts with a
    // byte-order mark, which that decoder drops: the mark is part of the name.
    const QByteArrayView view(bytes, size);
    if (view.isValidUtf8() && !view.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes, size);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    QString name;
    name.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t code = in[i];
        const int length = code < 0x80 ? 1 : Sequence(in + i, size - i, &code);
        if (length == 0) {
            name.append(QChar(char16_t(kEscapeBase + in[i])));
            ++i;
            continue;
        }
        if (code > 0xFFFF) {
            name.append(QChar::highSurrogate(code));
            name.append(QChar::lowSurrogate(code));
        } else {
            name.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return name;
}

QByteArray BytesOfName(const QString& name) {
    if (!HasSurrogate(name)) return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (QChar::isSurrogate(c) && !Lone(name, i)) {
            bytes.append(name.mid(i, 2).toUtf8());
            ++i;
        } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            bytes.append(char(c - kEscapeBase));
        } else {
            bytes.append(QString(QChar(c)).toUtf8());
        }
    }
    return bytes;
}

QString LowerName(const QString& name) {
    if (!HasSurrogate(name)) return name.toLower();
    QString lower;
    lower.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!Lone(name, i)) continue;
        lower += name.sliced(run, i - run).toLower();
        lower += name[i];
        run = i + 1;
    }
    return lower + name.sliced(run).toLower();
}

}  // namespace mods
