// How the page viewer turns an answer into what its view shows: formatted when
// the rich-text layout of it is cheap, else as text put in piece by piece; and
// the pages of its own that say why there is no page.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextDocument>
#include <QUrl>

namespace page_render {

// Pages are shown as they are: nothing they name (pictures, style sheets) is
// fetched, neither from the network nor from local files.
class PageDocument final : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// A page of ours: the message in bold, the address it was about below (shown
// carries no user information).
QString ourPage(const QString &message, const QUrl &shown);

// How one answer goes into the view.
struct Plan
{
    enum class Form {
        Formatted, // text is HTML, set at once
        Plain,     // text is short-lined text, set at once
        Filled,    // note (if any) in bold at once, then text piece by piece
    };
    Form form = Form::Plain;
    QString text;
    QString note;
};
// body is the answer as kept (cut: it passed the bound and was dropped from
// there), type its Content-Type.
Plan planPage(const QByteArray &body, const QByteArray &type, bool cut);

// Where the piece of text that starts at `at` ends: at most one turn's worth,
// cut after a line end where there is one, so that no paragraph is laid out twice.
qsizetype pieceEnd(const QString &text, qsizetype at);

} // namespace page_render
