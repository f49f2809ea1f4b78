// How the console's lines are shown. A line is read as UTF-8 when the whole of
// it is UTF-8 (ASCII is), and otherwise in the system's 8-bit (ANSI) code page,
// which is what a server on Windows writes its console pipe in; so no byte is
// ever shown as U+FFFD. The characters a line carries that would not show as
// themselves (the format characters: bidirectional controls, zero-width
// characters, the soft hyphen; and the line and paragraph separators) are
// shown as visible marks ("<U+202E>", "<U+2028>"), so that no line is shown
// reordered, broken into rows that look like lines, or with text hidden in it.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace console_text {

enum class Encoding { Utf8, Ansi };

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates,
// code points past U+10FFFF or cut sequences).
bool isUtf8(QByteArrayView bytes);
// How a line is read; decided for the whole line, so that all its pieces agree.
Encoding encodingOf(QByteArrayView line);

// `bytes` as code page 1252 characters; its five undefined bytes (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) as the C1 controls of the same value, as Windows maps them.
QString cp1252Text(QByteArrayView bytes);

// ---- Back end ----
// `bytes` in the system's ANSI code page: the active one on Windows, code
// page 1252 where the system's is UTF-8 (Linux). Meant for a piece of a line
// (well under 2 GiB).
QString ansiText(QByteArrayView bytes);
// The number of that code page.
unsigned ansiCodePage();

// `bytes` (a line, or a piece of a line that is read as `e`) as shown.
QString displayText(QByteArrayView bytes, Encoding e);
QString displayText(QByteArrayView line);

} // namespace console_text
