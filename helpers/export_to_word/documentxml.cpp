/*
 * Generates word/document.xml for a report object as a resumable state machine, so the part is
 * never held whole. Each step() writes one small unit into the shared QString `text`: the
 * declaration and title, a heading, a paragraph, a grid column, a row start or end, a cell, or a
 * slice of a run's text. next() runs steps until about chunkCharacters characters are buffered,
 * then hands them out as UTF-8. `stage` says which step runs next; beginParagraph saves it in
 * `resume` and switches to Run, so a long text spans several steps and the walk then carries on
 * where it left off. The section, paragraph, table, row and cell indices are the cursor through
 * the JSON, and restart() rewinds it so the part can be written again from its start.
 */
#include "documentxml.h"

#include <QRegularExpression>

#include <algorithm>

namespace vorn::tool {

namespace {

// Every element and attribute goes in this namespace; Begin binds it to the prefix w, so names
// come out as w:p, w:val and so on.
const QString wordNs =
    QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
// Grid columns and cells share this width evenly: a six-column part gets 9026 / 6 = 1504 twips a
// column, the remainder dropped.
constexpr int textWidthTwips = 9026; // A4 less two 1-inch margins
// The size next() aims for in each piece, in UTF-16 characters, and also the most of a run's text
// that one step writes.
constexpr int chunkCharacters = 64 * 1024;

// Reports that pass main's checks hold only strings in these arrays.
QString textAt(const QJsonArray &array, int index)
{
    return array.at(index).toString();
}

// Writes <w:name w:val="value"/>, the form that styles and alignment take.
void writeEmptyWithValue(QXmlStreamWriter &xml, const QString &name, const QString &value)
{
    xml.writeEmptyElement(wordNs, name);
    xml.writeAttribute(wordNs, QStringLiteral("val"), value);
}

// `type` gives the unit of `width`: dxa, twentieths of a point, for cells, and pct for the whole
// table.
void writeWidth(QXmlStreamWriter &xml, const QString &name, int width, const QString &type)
{
    xml.writeEmptyElement(wordNs, name);
    xml.writeAttribute(wordNs, QStringLiteral("w"), QString::number(width));
    xml.writeAttribute(wordNs, QStringLiteral("type"), type);
}

} // namespace

QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Besides the control characters, U+FFFE and U+FFFF are dropped, as XML 1.0 does not allow
        // them either.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            continue;
        // A valid pair is copied whole and its low half skipped. Only after this test does
        // isSurrogate() mean a lone half, such as a high surrogate at the end of the text, which
        // becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

bool readsAsNumber(const QString &text)
{
    // "1,234.50", "+7" and "12%" match; "1,23", ".5" and "1 234" do not, as grouped digits come in
    // threes and a digit must precede the point. The expression is static, so it is built only
    // once.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d{1,3}(,\\d{3})+|\\d+)(\\.\\d+)?%?$"));
    // Spaces around the text don't count, so " 42 " is right-aligned too.
    return number.match(text.trimmed()).hasMatch();
}

DocumentXml::DocumentXml(const QJsonObject &report)
    : report(report)
{
    // Sets up the writer and the Begin stage, so next() can be called straight away.
    restart();
}

// The writer is replaced, not reused, so open elements and any error from an earlier pass are
// gone. paragraph, table, row and cell are not reset here: the step that starts each level sets
// them before they are read.
void DocumentXml::restart()
{
    text.clear();
    // A piece can pass chunkCharacters by up to one step's output, such as one run slice; the
    // reserve leaves room for that.
    text.reserve(chunkCharacters * 2);
    xml = std::make_unique<QXmlStreamWriter>(&text);
    stage = Stage::Begin;
    section = 0;
    partFirst = 0;
}

QByteArray DocumentXml::next()
{
    // Clears the last piece but keeps its capacity; the writer keeps appending to this same
    // string.
    text.resize(0);
    // The limit is checked only between steps, and a failed writer stops the loop at once.
    while (text.size() < chunkCharacters && stage != Stage::Done && !failed())
        step();
    // On failure, whatever part of the piece was made is thrown away, and the empty result reads
    // the same as completion. Callers tell the two apart with failed().
    return failed() ? QByteArray() : text.toUtf8();
}

void DocumentXml::step()
{
    switch (stage) {
    case Stage::Begin:
        // Written to a text, the writer would leave the encoding out of the declaration.
        text += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
        // Declared before the first element, so that xmlns:w lands on w:document.
        xml->writeNamespace(wordNs, QStringLiteral("w"));
        xml->writeStartElement(wordNs, QStringLiteral("document"));
        xml->writeStartElement(wordNs, QStringLiteral("body"));
        stage = Stage::Section;
        // `stage` is set to Section first because beginParagraph records it as the stage to resume
        // once the title's run is written. An empty title yields an empty paragraph and no run.
        beginParagraph(report.value(QLatin1String("title")).toString(), QStringLiteral("Title"));
        break;
    case Stage::Section:
        beginSection();
        break;
    case Stage::Paragraphs:
        // One paragraph a step; each section's paragraphs come before all of its tables.
        if (paragraph < paragraphs.size()) {
            beginParagraph(textAt(paragraphs, paragraph++));
        } else {
            // All paragraphs are written; the tables of this section follow from the first.
            table = 0;
            stage = Stage::Table;
        }
        break;
    case Stage::Table:
        beginTable();
        break;
    case Stage::Grid:
        // One w:gridCol a step, one for each column of the current part.
        if (cell < partColumns()) {
            xml->writeEmptyElement(wordNs, QStringLiteral("gridCol"));
            xml->writeAttribute(wordNs, QStringLiteral("w"),
                                QString::number(textWidthTwips / partColumns()));
            ++cell;
        } else {
            // Closes w:tblGrid. Row -1 makes the next row the header built from `columns`, and
            // cell -1 makes writeCell open that row first.
            xml->writeEndElement();
            row = -1;
            cell = -1;
            stage = Stage::Cells;
        }
        break;
    case Stage::Cells:
        writeCell();
        break;
    case Stage::Run:
        writeRunPiece();
        break;
    case Stage::Done:
        break;
    }
}

void DocumentXml::beginSection()
{
    const QJsonArray sections = report.value(QLatin1String("sections")).toArray();
    // Past the last section, the body and document are closed in this same step.
    if (section == sections.size()) {
        endDocument();
        return;
    }
    const QJsonObject object = sections.at(section).toObject();
    // Kept in members, as later steps walk them one item at a time.
    paragraphs = object.value(QLatin1String("paragraphs")).toArray();
    tables = object.value(QLatin1String("tables")).toArray();
    paragraph = 0;
    stage = Stage::Paragraphs;
    // The heading takes this step; the section's paragraphs follow in the Paragraphs stage.
    beginParagraph(object.value(QLatin1String("heading")).toString(), QStringLiteral("Heading1"));
}

void DocumentXml::beginTable()
{
    // partFirst 0 means no table is in progress, so the next one is loaded. Otherwise this begins
    // the next part of a table already split.
    if (partFirst == 0) {
        if (table == tables.size()) {
            ++section;
            stage = Stage::Section;
            return;
        }
        const QJsonObject object = tables.at(table).toObject();
        columns = object.value(QLatin1String("columns")).toArray();
        rows = object.value(QLatin1String("rows")).toArray();
        // A table without columns is skipped, rows and all, and the next step tries the following
        // table.
        if (columns.isEmpty()) {
            ++table;
            return;
        }
        // The first part starts at column 1; column 0 is written in every part.
        partFirst = 1;
    }
    // With 10 columns: first partFirst 1, partEnd min(10, 6) = 6, showing column 0 and columns 1
    // to 5. Then partFirst 6, partEnd min(10, 11) = 10, showing column 0 and columns 6 to 9.
    partEnd = std::min(int(columns.size()), partFirst + maxTableColumns - 1);
    xml->writeStartElement(wordNs, QStringLiteral("tbl"));
    xml->writeStartElement(wordNs, QStringLiteral("tblPr"));
    writeEmptyWithValue(*xml, QStringLiteral("tblStyle"), QStringLiteral("TableGrid"));
    writeWidth(*xml, QStringLiteral("tblW"), 5000, QStringLiteral("pct"));
    xml->writeEmptyElement(wordNs, QStringLiteral("tblLook"));
    xml->writeAttribute(wordNs, QStringLiteral("val"), QStringLiteral("04A0"));
    xml->writeEndElement();
    xml->writeStartElement(wordNs, QStringLiteral("tblGrid"));
    // Counts the gridCol elements written in the Grid stage.
    cell = 0;
    stage = Stage::Grid;
}

// One step of a row: its start (cell -1), one cell, or its end.
void DocumentXml::writeCell()
{
    // Row -1 is the header, taken from the column titles and marked to repeat.
    const bool header = row < 0;
    if (cell < 0) {
        cells = header ? columns : rows.at(row).toArray();
        xml->writeStartElement(wordNs, QStringLiteral("tr"));
        if (header) {
            xml->writeStartElement(wordNs, QStringLiteral("trPr"));
            xml->writeEmptyElement(wordNs, QStringLiteral("tblHeader"));
            xml->writeEndElement();
        }
        cell = 0;
        return;
    }
    // After the part's last cell the row ends. If that was the last data row, the table ends too.
    if (cell == partColumns()) {
        xml->writeEndElement();
        cell = -1;
        // An empty `rows` ends the table right after its header row.
        if (++row == rows.size()) {
            xml->writeEndElement();
            // keeps two tables apart, ends the body with a paragraph
            beginParagraph(QString());
            // More columns remain, so the next part starts where this one ended. partEnd was not
            // shown here, as the shown columns run from partFirst to partEnd - 1.
            if (partEnd < columns.size()) {
                partFirst = partEnd;
            } else {
                partFirst = 0;
                ++table;
            }
            stage = Stage::Table;
        }
        return;
    }
    // columnAt maps cell 0 to column 0 and cell k to column partFirst + k - 1, so each part
    // repeats the first column.
    const QString text = textAt(cells, columnAt(cell++));
    xml->writeStartElement(wordNs, QStringLiteral("tc"));
    xml->writeStartElement(wordNs, QStringLiteral("tcPr"));
    // The cell width matches its gridCol width.
    writeWidth(*xml, QStringLiteral("tcW"), textWidthTwips / partColumns(), QStringLiteral("dxa"));
    if (header) {
        xml->writeEmptyElement(wordNs, QStringLiteral("shd"));
        xml->writeAttribute(wordNs, QStringLiteral("val"), QStringLiteral("clear"));
        xml->writeAttribute(wordNs, QStringLiteral("color"), QStringLiteral("auto"));
        xml->writeAttribute(wordNs, QStringLiteral("fill"), QStringLiteral("F2F2F2"));
    }
    xml->writeEndElement();
    // Header cells are centred; body cells whose text reads as a number are right-aligned; the
    // rest keep the style's alignment.
    const QString alignment = header                ? QStringLiteral("center")
                              : readsAsNumber(text) ? QStringLiteral("right")
                                                    : QString();
    // outerEnds 1 makes the paragraph's end also close w:tc.
    beginParagraph(text, QStringLiteral("TableText"), alignment, header, 1);
}

void DocumentXml::beginParagraph(const QString &paragraphText, const QString &style,
                                 const QString &alignment, bool bold, int outerEnds)
{
    xml->writeStartElement(wordNs, QStringLiteral("p"));
    if (!style.isEmpty() || !alignment.isEmpty()) {
        xml->writeStartElement(wordNs, QStringLiteral("pPr"));
        if (!style.isEmpty())
            writeEmptyWithValue(*xml, QStringLiteral("pStyle"), style);
        if (!alignment.isEmpty())
            writeEmptyWithValue(*xml, QStringLiteral("jc"), alignment);
        xml->writeEndElement();
    }
    // runEnds counts the elements to close when the text is done: the paragraph, the `outerEnds`
    // around it, and the run if one is opened.
    runEnds = 1 + outerEnds;
    // No text: no run and no Run stage. The paragraph and its outer elements close now, and
    // `stage` is left as it was.
    if (paragraphText.isEmpty()) {
        endRun();
        return;
    }
    xml->writeStartElement(wordNs, QStringLiteral("r"));
    if (bold) {
        xml->writeStartElement(wordNs, QStringLiteral("rPr"));
        xml->writeEmptyElement(wordNs, QStringLiteral("b"));
        xml->writeEndElement();
    }
    ++runEnds;
    runText = paragraphText;
    runOffset = 0;
    textOpen = false;
    // The stage that called is kept, so writeRunPiece can go back to it once the whole text is
    // out.
    resume = stage;
    stage = Stage::Run;
}

// The next piece of the run's text: a line break (LF, CR LF or CR alone, as texts from other
// systems end their lines) becomes <w:br/>, a tab <w:tab/>, the rest text.
void DocumentXml::writeRunPiece()
{
    // Takes at most chunkCharacters of the remaining text.
    int count = std::min(chunkCharacters, int(runText.size()) - runOffset);
    // Only when text remains after this slice may its end need to move. The following character
    // then exists, so reading last + 1 stays in range.
    if (count < runText.size() - runOffset) {
        const int last = runOffset + count - 1;
        // a pair, or a CR LF, is judged whole
        if (runText.at(last).isHighSurrogate() ||
            (runText.at(last) == QLatin1Char('\r') && runText.at(last + 1) == QLatin1Char('\n')))
            ++count;
    }
    // Cleaning happens per slice, after the cut, so a valid pair is always whole when xmlSafe sees
    // it.
    const QString piece = xmlSafe(runText.mid(runOffset, count));
    runOffset += count;
    int start = 0;
    // The loop runs one past the end, so the text after the last tab or break is flushed too.
    for (int i = 0; i <= piece.size(); ++i) {
        const bool end = i == piece.size();
        const QChar c = end ? QChar() : piece.at(i);
        const bool lineBreak = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (!end && !lineBreak && c != QLatin1Char('\t'))
            continue;
        if (i > start) {
            // A w:t left open by the previous slice is continued, so text split across slices
            // lands in one element.
            if (!textOpen) {
                xml->writeStartElement(wordNs, QStringLiteral("t"));
                // Without preserve, a consumer may drop leading, trailing or repeated spaces.
                xml->writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
                textOpen = true;
            }
            xml->writeCharacters(piece.mid(start, i - start));
        }
        if (end)
            break;
        // CR LF is one break: "a\r\nb" gives a, one w:br, b, while "a\n\nb" gives two.
        if (c == QLatin1Char('\r') && i + 1 < piece.size() && piece.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
        // A w:br or w:tab cannot sit inside w:t, so any open text element is closed first.
        if (textOpen)
            xml->writeEndElement();
        textOpen = false;
        xml->writeEmptyElement(wordNs, lineBreak ? QStringLiteral("br") : QStringLiteral("tab"));
    }
    // More text remains: `stage` stays Run and w:t may stay open for the next step.
    if (runOffset < runText.size())
        return;
    if (textOpen)
        xml->writeEndElement();
    runText.clear();
    // The caller's stage is restored before endRun closes the run, the paragraph and any outer
    // elements.
    stage = resume;
    endRun();
}

void DocumentXml::endRun()
{
    // Each call closes exactly the elements beginParagraph counted, leaving runEnds at 0.
    for (; runEnds > 0; --runEnds)
        xml->writeEndElement();
}

// Called only once every section is written, when no paragraph or table is open. The page size
// less two 1440-twip margins, 11906 - 2880 = 9026, gives textWidthTwips.
void DocumentXml::endDocument()
{
    xml->writeStartElement(wordNs, QStringLiteral("sectPr"));
    xml->writeEmptyElement(wordNs, QStringLiteral("pgSz"));
    xml->writeAttribute(wordNs, QStringLiteral("w"), QStringLiteral("11906"));
    xml->writeAttribute(wordNs, QStringLiteral("h"), QStringLiteral("16838"));
    xml->writeEmptyElement(wordNs, QStringLiteral("pgMar"));
    for (const char *side : {"top", "right", "bottom", "left"})
        xml->writeAttribute(wordNs, QLatin1String(side), QStringLiteral("1440"));
    for (const char *side : {"header", "footer"})
        xml->writeAttribute(wordNs, QLatin1String(side), QStringLiteral("851"));
    xml->writeAttribute(wordNs, QStringLiteral("gutter"), QStringLiteral("0"));
    xml->writeEndElement();
    // These close w:body and w:document, in that order.
    xml->writeEndElement();
    xml->writeEndElement();
    xml->writeEndDocument();
    // With Done, next() finishes this piece; every later call returns an empty array.
    stage = Stage::Done;
}

} // namespace vorn::tool
