#include "platform/web_browser/page_render.h"

#include <QStringDecoder>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>

#include "platform/web_browser/web_browser_texts.h"

namespace page_render {

namespace {

// A page is shown formatted only when it is small and plain enough for the
// rich-text layout, which runs on the window thread in one go and grows
// steeply with tables in tables: 256 bytes of tables nested fifteen deep take
// seconds. Anything else is shown as text, put in piece by piece.
constexpr qsizetype kFormattedLimit = 64 * 1024; // bytes of HTML, and characters of text
constexpr int kFormattedTableDepth = 2;
constexpr int kFormattedCells = 300;
constexpr int kFormattedBlock = 4096;
// Text goes into the view this much per turn of the event loop, in lines of at
// most kLineLimit characters (one paragraph is laid out in one go).
constexpr qsizetype kFillChunk = 16 * 1024;
constexpr qsizetype kLineLimit = 1024;

// The charset the server names, if the decoder for it reads the whole body.
bool decodeNamed(const QByteArray &body, const QByteArray &contentType, QString &text)
{
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at < 0)
        return false;
    QByteArray name = contentType.mid(at + 8);
    const qsizetype end = name.indexOf(';');
    if (end >= 0)
        name.truncate(end);
    name = name.trimmed();
    if (name.size() > 1 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2);
    QStringDecoder named(name.constData());
    if (!named.isValid())
        return false;
    text = named(body);
    return !named.hasError();
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // The charset the server names, else what the page itself says, else UTF-8;
    // a page that is not valid UTF-8 is read as Latin-1 rather than mangled.
    // A sequence left unfinished at the end of a cut answer is dropped.
    QString text;
    if (decodeNamed(body, contentType, text))
        return text;
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    text = decoder(body);
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(body);
}

// Whether the tables under frame stay within kFormattedTableDepth (frame being
// depth deep) and, with those counted before, within kFormattedCells.
bool tablesLight(const QTextFrame *frame, int depth, int &cells)
{
    for (const QTextFrame *child : frame->childFrames()) {
        int inner = depth;
        if (const auto *table = qobject_cast<const QTextTable *>(child)) {
            cells += table->rows() * table->columns();
            inner = depth + 1;
        }
        if (inner > kFormattedTableDepth || cells > kFormattedCells || !tablesLight(child, inner, cells))
            return false;
    }
    return true;
}

// Whether the layout of this document is cheap: few cells, tables at most
// kFormattedTableDepth deep, no long paragraph.
bool plainEnough(const QTextDocument &doc)
{
    if (doc.characterCount() > kFormattedLimit)
        return false;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.length() > kFormattedBlock)
            return false;
    int cells = 0;
    return tablesLight(doc.rootFrame(), 0, cells);
}

// Breaks lines longer than kLineLimit, so that no paragraph of the view is long.
QString shortLines(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / kLineLimit + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            out += u'\n';
            run = 0;
            continue;
        }
        if (run == kLineLimit) {
            out += u'\n';
            run = 0;
        }
        out += c;
        ++run;
    }
    return out;
}

// Large: the note at once, the text after it, on a line of its own, piece by piece.
Plan filled(const QString &text, const QString &note)
{
    Plan plan{Plan::Form::Filled, shortLines(text), note};
    if (!note.isEmpty())
        plan.text.prepend(u'\n');
    return plan;
}

} // namespace

QString ourPage(const QString &message, const QUrl &shown)
{
    QString page = QStringLiteral(
                       "<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Quintrel</title></head><body>") %
                   u"<p><b>" % message.toHtmlEscaped() % u"</b></p>";
    if (!shown.isEmpty())
        page += u"<p>" % web_browser_texts::pageAddress(shown.toDisplayString()).toHtmlEscaped() % u"</p>";
    return page + u"</body></html>";
}

Plan planPage(const QByteArray &body, const QByteArray &type, bool cut)
{
    const QString text = decodeBody(body, type);
    const bool html = type.isEmpty() || type.toLower().contains("html");
    if (cut)
        return filled(text, web_browser_texts::answerCut());
    if (html && body.size() <= kFormattedLimit) {
        PageDocument probe;
        probe.setHtml(text);
        if (plainEnough(probe))
            return {Plan::Form::Formatted, text, {}};
        return filled(probe.toPlainText(), web_browser_texts::pageTooComplex());
    }
    if (html)
        return filled(text, web_browser_texts::pageTooLarge());
    if (text.size() <= kFormattedLimit)
        return {Plan::Form::Plain, shortLines(text), {}};
    return filled(text, {});
}

qsizetype pieceEnd(const QString &text, qsizetype at)
{
    qsizetype end = qMin(at + kFillChunk, text.size());
    if (end < text.size()) {
        const qsizetype lineEnd = text.lastIndexOf(u'\n', end - 1);
        if (lineEnd > at)
            end = lineEnd + 1;
    }
    return end;
}

} // namespace page_render
