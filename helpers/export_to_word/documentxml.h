#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <memory>

namespace vorn::tool {

// The text as XML 1.0 can carry it: control characters other than tab, LF and CR dropped, a lone
// surrogate replaced by U+FFFD.
QString xmlSafe(const QString &text);

// A display text that reads as a number ("1,234.50", "-3.2", "12%"): right-aligned in tables.
bool readsAsNumber(const QString &text);

// The main part of the document, word/document.xml, of a report.json object whose tables keep to
// their columns. It is written a piece at a time (a paragraph, a table cell), so that the part,
// which may be many times the package's size, is never held whole. A table of more than
// `maxTableColumns` columns is written as several, each of its first column and the next
// columns in turn, so that no column gets too narrow for its text.
class DocumentXml
{
public:
    static constexpr int maxTableColumns = 6;

    explicit DocumentXml(const QJsonObject &report);

    void restart(); // from the part's first byte again
    // The part's next bytes; empty when it is complete or the writer failed.
    QByteArray next();
    bool failed() const { return xml->hasError(); }

private:
    enum class Stage { Begin, Section, Paragraphs, Table, Grid, Cells, Run, Done };

    void step();
    void beginSection();
    void beginTable();
    void writeCell();
    void endDocument();
    // A paragraph, its text written by the following steps; `outerEnds` more elements end with it.
    void beginParagraph(const QString &paragraphText, const QString &style = QString(),
                        const QString &alignment = QString(), bool bold = false, int outerEnds = 0);
    void writeRunPiece();
    void endRun();
    int partColumns() const { return 1 + partEnd - partFirst; }
    int columnAt(int partCell) const { return partCell == 0 ? 0 : partFirst + partCell - 1; }

    QJsonObject report;
    QString text; // the piece being made; the writer adds to it without encoding each write
    std::unique_ptr<QXmlStreamWriter> xml;
    Stage stage = Stage::Begin;
    int section = 0;
    int paragraph = 0;
    int table = 0;
    int row = 0; // -1: the column titles
    int cell = 0;
    // The columns after the first that the table being written shows; 0: none begun.
    int partFirst = 0;
    int partEnd = 0;
    QJsonArray paragraphs;
    QJsonArray tables;
    QJsonArray columns;
    QJsonArray rows;
    QJsonArray cells;
    // The paragraph text being written, a piece a step, and what to end after it.
    QString runText;
    int runOffset = 0;
    bool textOpen = false;
    int runEnds = 0;
    Stage resume = Stage::Done;
};

} // namespace vorn::tool
