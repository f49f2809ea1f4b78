#include "platform/widgets/console_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace console_text {

namespace {

// Code page 1252 from 0x80 to 0x9F; from 0xA0 on it is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The length of the UTF-8 sequence starting at s (n bytes left), 0 when none
// does: the forms QString::fromUtf8 takes without a replacement character.
int sequenceAt(const unsigned char *s, qsizetype n)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF; // of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : lo; // overlong
        hi = c == 0xED ? 0x9F : hi; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : lo; // overlong
        hi = c == 0xF4 ? 0x8F : hi; // past U+10FFFF
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi)
        return 0;
    for (int k = 2; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
    }
    return len;
}

// Eight ASCII bytes at s.
bool asciiWord(const unsigned char *s)
{
    std::uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

// Characters a line carries that would not show as themselves: the format
// characters (category Cf: the bidirectional controls that reorder what
// follows them, the zero-width ones, the soft hyphen, the byte order mark, the
// tags), which the view would draw as nothing, and the line and paragraph
// separators, which would break the line into rows that look like lines of
// their own.
bool isHidden(char32_t c)
{
    if (c < 0xAD)
        return false;
    return c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Format;
}

QString visibleMark(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// The code point at text[i] and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> codePointAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    return {c.unicode(), 1};
}

// The text with each hidden character written out as its mark.
QString withVisibleControls(QString text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [c, units] = codePointAt(text, i);
        if (isHidden(c))
            break;
        i += units;
    }
    if (i == text.size())
        return text;
    QString out = text.left(i);
    while (i < text.size()) {
        const auto [c, units] = codePointAt(text, i);
        if (isHidden(c))
            out += visibleMark(c);
        else
            out += QStringView(text).sliced(i, units);
        i += units;
    }
    return out;
}

// The UTF-8 text of `bytes`, a byte order mark at their start included
// (QString::fromUtf8 drops it).
QString utf8Text(QByteArrayView bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (bytes.startsWith("\xef\xbb\xbf"))
        text.prepend(QChar(0xFEFF));
    return text;
}

} // namespace

bool isUtf8(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (n - i >= 8 && asciiWord(s + i)) {
            i += 8;
            continue;
        }
        const int len = sequenceAt(s + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

Encoding encodingOf(QByteArrayView line) { return isUtf8(line) ? Encoding::Utf8 : Encoding::Ansi; }

QString cp1252Text(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *to = out.data();
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        *to++ = QChar(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c));
    }
    return out;
}

QString displayText(QByteArrayView bytes, Encoding e)
{
    return withVisibleControls(e == Encoding::Utf8 ? utf8Text(bytes) : ansiText(bytes));
}

QString displayText(QByteArrayView line) { return displayText(line, encodingOf(line)); }

} // namespace console_text
