/*
 * Reads a spreadsheet package far enough to list its worksheets and to load the first columns of
 * one sheet as rows of typed cells. open resets all state, checks the archive, and follows the
 * package relationships to the workbook part and from it to the shared strings, the styles and the
 * worksheets; readSheet needs it to have succeeded. readSheet streams one worksheet, keeps only
 * rows that hold something, and queues the cells that wait for a shared string or a date format;
 * loadSharedStrings and loadDates then read those parts for just what the kept cells name. Merged
 * ranges gathered during the same walk are applied last, by spreadLabels and markCovered. Every
 * failure goes through fail, which records lastError and lastReason.
 */
#include "workbook.h"

#include "partreader.h"

#include <QHash>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <numeric>
#include <set>

namespace vorn::tool {

namespace {

struct Relationship
{
    QString type;
    QString part;
};

// A relationship target relative to its source part, or absolute from the package root.
QString resolvePart(const QString &source, const QString &target)
{
    // The target is percent-decoded first; a relative one starts from the source's folder, e.g.
    // source "xl/workbook.xml" and target "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QStringList parts;
    if (!decoded.startsWith(QLatin1Char('/'))) {
        // An empty source (the package root) splits into one empty segment, which is removed, so
        // its targets resolve from the root.
        parts = source.split(QLatin1Char('/'));
        parts.removeLast();
    }
    for (const QString &part : decoded.split(QLatin1Char('/'))) {
        // Empty and "." segments are dropped, so doubled slashes or a leading "/" add nothing.
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A ".." above the package root gives an empty name rather than a clamped path, e.g.
            // "../x" from "a.xml".
            if (parts.isEmpty())
                return QString();
            parts.removeLast();
        } else {
            parts << part;
        }
    }
    return parts.join(QLatin1Char('/'));
}

QString relationshipsPart(const QString &source)
{
    // e.g. "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; an empty source has no slash (-1)
    // and gives "_rels/.rels".
    const int slash = source.lastIndexOf(QLatin1Char('/'));
    return source.left(slash + 1) + QLatin1String("_rels/") + source.mid(slash + 1) +
           QLatin1String(".rels");
}

// The cap comes from the build; open refuses a workbook with more worksheets than this.
constexpr int maxSheets = KAVRELO_WORKBOOK_MAX_SHEETS;

bool readRelationships(const ZipArchive &zip, const QString &source,
                       QHash<QString, Relationship> *relationships)
{
    // A part that does not open returns false; open checks sizes first, so that an oversized part
    // is reported as TooLarge rather than as Malformed here.
    PartReader part(zip, relationshipsPart(source), Workbook::maxPackagePartBytes);
    if (!part.isOpen())
        return false;
    QXmlStreamReader &xml = part.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // External targets are not parts of this package and are left out.
        if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        // A repeated Id replaces the earlier entry, so the last one read wins.
        relationships->insert(
            attributes.value(QLatin1String("Id")).toString(),
            {attributes.value(QLatin1String("Type")).toString(),
             resolvePart(source, attributes.value(QLatin1String("Target")).toString())});
    }
    // A fault in the XML or from the guard makes the read fail, even though the entries read
    // before it are already inserted.
    return part.fault().isEmpty();
}

bool hasType(const Relationship &relationship, const char *kind)
{
    // Only the last segment after a slash is compared, whatever namespace URI comes before it, so
    // "xworksheet" does not match "worksheet".
    return relationship.type.endsWith(QLatin1Char('/') + QLatin1String(kind));
}

// The relationship id of a <sheet>: the attribute "id" in the relationships namespace.
QString relationshipId(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        // Any namespaced attribute named id is taken, whatever its namespace; the first one found
        // wins.
        if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
            return attribute.value().toString();
    }
    return QString();
}

bool isTrue(const QStringRef &value)
{
    // The two true spellings of an XML Schema boolean; any other text, a missing attribute
    // included, is false.
    return value == QLatin1String("1") || value == QLatin1String("true");
}

// How the text of an element is gathered: the <t> elements below it, phonetic runs left out (a
// shared or inline string), or all its character data, which has no elements (a stored value).
enum class TextKind { Runs, Plain };

// Walks to the end of the current element, gathering its text into `text` unless that is null.
// False when the text passes `limit` characters, or when a plain value holds an element.
bool readText(QXmlStreamReader &xml, TextKind kind, int limit, QString *text)
{
    // The element the reader already stands in counts as depth 1, so the loop stops at that
    // element's own end tag.
    int depth = 1;
    // inText counts open <t> elements; phonetic counts <rPh> runs opened outside any <t>, whose
    // text is skipped.
    int inText = 0;
    int phonetic = 0;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // raiseError ends the walk at the next atEnd check, and the error reaches the caller
            // through PartReader::fault.
            if (kind == TextKind::Plain)
                xml.raiseError(QStringLiteral("Expected character data."));
            else if (xml.name() == QLatin1String("t"))
                ++inText;
            else if (inText == 0 && xml.name() == QLatin1String("rPh"))
                ++phonetic;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            if (xml.name() == QLatin1String("t"))
                --inText;
            else if (inText == 0 && xml.name() == QLatin1String("rPh"))
                --phonetic;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            // With a null `text` the walk only skips the element, keeping nothing.
            if (text && (kind == TextKind::Plain || (inText > 0 && phonetic == 0))) {
                // Checked before appending, so no more than `limit` characters are ever held, e.g.
                // with limit 10 and 8 kept, a chunk of 3 is refused.
                if (text->size() + xml.text().size() > limit)
                    return false;
                *text += xml.text();
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// "B" as 1; -1 for anything but the letters of a column a sheet may have.
int columnIndex(const QStringRef &letters)
{
    // Bijective base 26: "A" is 1, "Z" 26, "AA" 27, and 1 comes off at the end; the bound of 16384
    // ("XFD") is checked at every letter, so a long string cannot overflow, and an empty one gives
    // -1.
    int column = 0;
    for (const QChar c : letters) {
        const ushort u = c.unicode();
        const int letter = u >= 'A' && u <= 'Z' ? u - 'A' : u >= 'a' && u <= 'z' ? u - 'a' : -1;
        if (letter < 0)
            return -1;
        column = column * 26 + letter + 1;
        if (column > 16384)
            return -1;
    }
    return column - 1;
}

constexpr int maxRowNumber = 1048576;

struct CellRange
{
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
};

// "B3" as row 3, column 1; false for anything else: no letters, a letter past Z, a row that is
// not all digits (a sign, a blank) or past the last row a sheet may have.
bool readReference(const QStringRef &text, int *row, int *column)
{
    int letters = 0;
    // isLetter admits any Unicode letter here; columnIndex then refuses whatever lies outside A to
    // Z.
    while (letters < text.size() && text.at(letters).isLetter())
        ++letters;
    const QStringRef digits = text.mid(letters);
    // More than 7 digits is refused before toInt, so the row cannot overflow; maxRowNumber itself
    // has 7 digits.
    if (digits.isEmpty() || digits.size() > 7 ||
        !std::all_of(digits.cbegin(), digits.cend(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return false;
    *row = digits.toInt();
    *column = columnIndex(text.left(letters));
    // Every part is checked together, e.g. "B0" fails on its row, "3" for lack of letters, "é3" on
    // its column.
    return letters > 0 && *row > 0 && *row <= maxRowNumber && *column >= 0;
}

// A merged range such as "A2:B3"; false for anything else.
bool readRange(const QXmlStreamAttributes &attributes, CellRange *range)
{
    const QStringRef ref = attributes.value(QLatin1String("ref"));
    const int colon = ref.indexOf(QLatin1Char(':'));
    // colon > 0 refuses both a missing colon (-1) and a leading one, so a single cell such as "A1"
    // is no range; reversed corners such as "B3:A2" are refused as well.
    return colon > 0 && readReference(ref.left(colon), &range->firstRow, &range->firstColumn) &&
           readReference(ref.mid(colon + 1), &range->lastRow, &range->lastColumn) &&
           range->firstRow <= range->lastRow && range->firstColumn <= range->lastColumn;
}

// A merged range that gives the label in column A to the rows below it.
bool isLabelRange(const CellRange &range)
{
    // e.g. "A2:A5" qualifies; "A2:C2" (a single row) and "B2:B5" (not in column A) do not.
    return range.firstColumn == 0 && range.firstRow < range.lastRow;
}

// The rows of one column whose cells a merged range covers but does not begin with.
struct CoveredSpan
{
    int column;
    int firstRow;
    int lastRow;
};

// Marks the cells under the spans; in one walk over the rows by number for each column, as the
// spans may be many.
void markCovered(QVector<CoveredSpan> spans, int columns, QVector<SheetRow> *rows)
{
    // The row indexes are sorted by row number, stably so that rows of one number keep their file
    // order; the rows themselves stay where they are.
    QVector<int> byNumber(rows->size());
    std::iota(byNumber.begin(), byNumber.end(), 0);
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [&](int a, int b) { return rows->at(a).number < rows->at(b).number; });
    // Spans are sorted by column, then by first row, so that one iterator can advance through them
    // as the columns and the rows rise.
    std::sort(spans.begin(), spans.end(), [](const CoveredSpan &a, const CoveredSpan &b) {
        return a.column != b.column ? a.column < b.column : a.firstRow < b.firstRow;
    });
    auto span = spans.cbegin();
    for (int column = 1; column < columns; ++column) {
        // The last row covered by any span of this column that began at or before the current row;
        // it starts again at 0 for each column.
        int coveredUpTo = 0;
        for (const int row : qAsConst(byNumber)) {
            const int number = rows->at(row).number;
            // Every span starting at or before this row is consumed, so one that starts between
            // two kept rows still counts at the next.
            for (; span != spans.cend() && span->column == column && span->firstRow <= number;
                 ++span)
                coveredUpTo = std::max(coveredUpTo, span->lastRow);
            // e.g. a span over column 1, rows 3 to 5, with kept rows 2, 4 and 7: row 2 is not
            // covered, row 4 is (4 ≤ 5), row 7 is not.
            if (number <= coveredUpTo)
                (*rows)[row].cells[column].covered = true;
        }
        // Spans of this column that begin after its last kept row are passed over, so the next
        // column starts at its own spans.
        while (span != spans.cend() && span->column == column)
            ++span;
    }
}

// Copies the label of each range's first row into the label cells of the other rows of the range
// that were read; two rows of one number both get it. The rows keep their order. Ranges do not
// overlap in a sound sheet; a sheet whose ranges would fill more cells than it has rows keeps its
// rows as they are.
void spreadLabels(const QVector<CellRange> &ranges, QVector<SheetRow> *rows)
{
    QVector<int> byNumber(rows->size());
    std::iota(byNumber.begin(), byNumber.end(), 0);
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [&](int a, int b) { return rows->at(a).number < rows->at(b).number; });
    // Compares a row index with a row number, for lower_bound over byNumber.
    const auto before = [&](int row, int number) { return rows->at(row).number < number; };
    QVector<QPair<int, int>> fills; // row, from row
    for (const CellRange &range : ranges) {
        const auto first =
            std::lower_bound(byNumber.cbegin(), byNumber.cend(), range.firstRow, before);
        // A range whose first row was not kept has no label to give and is skipped.
        if (first == byNumber.cend() || rows->at(*first).number != range.firstRow)
            continue;
        for (auto it = first + 1; it != byNumber.cend() && rows->at(*it).number <= range.lastRow;
             ++it) {
            // Without this cap, overlapping ranges could list up to ranges × rows fills.
            if (fills.size() == rows->size())
                return;
            fills.push_back({*it, *first});
        }
    }
    // The whole Cell in column A is copied: its kind and number along with its text.
    for (const auto &fill : qAsConst(fills))
        (*rows)[fill.first].cells[0] = rows->at(fill.second).cells.at(0);
}

// Built-in number formats that show dates or times, Chinese ones included.
bool isDateFormatId(int id)
{
    // Ids of built-in number formats; in loadDates a custom numFmt declared with one of these ids
    // takes precedence over this table.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A format code shows a date or time when a date or time letter stands outside its quoted
// texts, escaped characters and bracketed parts ("[Red]", "[$-804]").
bool isDateFormatCode(const QString &code)
{
    bool quoted = false;
    bool bracketed = false;
    for (int i = 0; i < code.size(); ++i) {
        // Lowered first, so "YYYY" counts as "yyyy".
        const QChar c = code.at(i).toLower();
        if (quoted) {
            // Inside quotes or brackets only the closing mark matters, e.g. in 0.00 "days" the d
            // is quoted and no date, while [$-804]yyyy is a date.
            quoted = c != QLatin1Char('"');
        } else if (bracketed) {
            bracketed = c != QLatin1Char(']');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            bracketed = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // These three consume the character after them, so that character is never read as a
            // date or time letter.
            ++i;
        } else if (QStringLiteral("ymdhs").contains(c)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool Workbook::partTooLarge(const QString &part) const
{
    // Judged from the archive's own figure for the part, without opening it.
    return zip->size(part) > maxPackagePartBytes;
}

bool Workbook::fail(Error error, const QString &reason)
{
    // Always returns false, so callers can return fail(...) directly.
    lastError = error;
    lastReason = reason;
    return false;
}

bool Workbook::open(const QString &path)
{
    // Everything from an earlier open is reset first, so a failed open leaves no sheets behind.
    sheets.clear();
    sharedStringsPart.clear();
    stylesPart.clear();
    staleFormulas = false;
    lastError = NoError;
    lastReason.clear();
    zip = std::make_unique<ZipArchive>(path);
    // The order matters when both hold: a directory refused for its size reports TooLarge, not
    // Unreadable.
    if (zip->tooLarge())
        return fail(TooLarge, QStringLiteral("压缩包的目录过大"));
    if (!zip->isOpen())
        return fail(Unreadable);
    if (!zip->repeatedName().isEmpty())
        return fail(Malformed, QStringLiteral("压缩包中有两个“%1”").arg(zip->repeatedName()));

    // Sizes are checked before each read of a part: PartReader alone would only fail to open, and
    // open would report Malformed.
    if (partTooLarge(relationshipsPart(QString())))
        return fail(TooLarge);
    QHash<QString, Relationship> packageRelationships;
    if (!readRelationships(*zip, QString(), &packageRelationships))
        return fail(Malformed);
    QString workbookPart;
    // With several officeDocument relationships the last one met wins, and QHash gives no defined
    // order for them.
    for (const Relationship &relationship : qAsConst(packageRelationships)) {
        if (hasType(relationship, "officeDocument"))
            workbookPart = relationship.part;
    }
    if (!workbookPart.isEmpty() &&
        (partTooLarge(workbookPart) || partTooLarge(relationshipsPart(workbookPart))))
        return fail(TooLarge);
    QHash<QString, Relationship> workbookRelationships;
    // A package without an officeDocument relationship, or whose workbook has no readable
    // relationships part, is Malformed.
    if (workbookPart.isEmpty() || !readRelationships(*zip, workbookPart, &workbookRelationships))
        return fail(Malformed);
    for (const Relationship &relationship : qAsConst(workbookRelationships)) {
        if (hasType(relationship, "sharedStrings"))
            sharedStringsPart = relationship.part;
        else if (hasType(relationship, "styles"))
            stylesPart = relationship.part;
    }

    PartReader part(*zip, workbookPart, maxPackagePartBytes);
    if (!part.isOpen())
        return fail(Malformed);
    QXmlStreamReader &xml = part.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // When the workbook asks for a full recalculation on load, readCell takes no cached
        // formula result as a value.
        if (xml.name() == QLatin1String("calcPr"))
            staleFormulas = isTrue(xml.attributes().value(QLatin1String("fullCalcOnLoad")));
        if (xml.name() != QLatin1String("sheet"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        // A <sheet> whose relationship id is missing or unknown makes the workbook Malformed,
        // whatever kind of sheet it is.
        const auto relationship = workbookRelationships.constFind(relationshipId(xml.attributes()));
        if (relationship == workbookRelationships.constEnd())
            return fail(Malformed);
        // Only worksheets count toward maxSheets and are listed; sheets of other types whose ids
        // resolve are passed over without error.
        if (hasType(*relationship, "worksheet") && sheets.size() == maxSheets)
            return fail(TooLarge);
        if (hasType(*relationship, "worksheet"))
            sheets.push_back({name, relationship->part});
    }
    if (!part.fault().isEmpty())
        return fail(Malformed, part.fault());
    return true;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    for (const Sheet &sheet : sheets)
        names << sheet.name;
    return names;
}

bool Workbook::keep(qint64 characters)
{
    // keptText is reset by readSheet and grows with both cell texts and needed shared strings; it
    // never shrinks, so once past the bound every later call fails too.
    keptText += characters;
    return keptText <= maxKeptText;
}

void Workbook::forget(const Pending &place)
{
    // Entries are pushed in row order and place.row is the row being built, so only the tail of
    // each list needs searching.
    for (QVector<Pending> *pending : {&sharedStringCells, &numberCells}) {
        for (int i = pending->size() - 1; i >= 0 && pending->at(i).row == place.row; --i) {
            if (pending->at(i).column == place.column)
                pending->remove(i);
        }
    }
}

// The cell at the reader, in the row that will be kept as `place.row` if it holds anything.
bool Workbook::readCell(QXmlStreamReader &xml, int rowNumber, const Pending &place, Cell *cell)
{
    const auto tooLong = [&] {
        return fail(
            Malformed,
            QStringLiteral("第%1行有单元格的文字超过%2个字符").arg(rowNumber).arg(maxCellText));
    };
    // A cell that appears twice at one place keeps only its last reading, its earlier queued
    // entries removed.
    forget(place);
    *cell = Cell();
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString type = attributes.value(QLatin1String("t")).toString();
    // A missing or unreadable s gives 0, the first cell format.
    const int style = attributes.value(QLatin1String("s")).toInt();
    QString value;
    QString inlineText;
    bool hasInline = false;
    bool hasValue = false;
    bool hasFormula = false;
    // Walks the cell's child elements and returns false at </c>, leaving the reader there for
    // readSheet.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("v")) {
            value.clear();
            if (!readText(xml, TextKind::Plain, maxCellText, &value))
                return tooLong();
            hasValue = true;
        } else if (xml.name() == QLatin1String("f")) {
            hasFormula = true;
            xml.skipCurrentElement();
        } else if (xml.name() == QLatin1String("is")) {
            inlineText.clear();
            if (!readText(xml, TextKind::Runs, maxCellText, &inlineText))
                return tooLong();
            hasInline = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    // The cached result is distrusted under recalculation, without a <v>, or with an empty <v> for
    // a non-string result; e.g. <f>A1+1</f><v>3</v> is the Number 3 unless fullCalcOnLoad is set.
    if (hasFormula && !hasInline &&
        (staleFormulas || !hasValue || (value.isEmpty() && type != QLatin1String("str")))) {
        cell->kind = Cell::Unvalued;
        cell->text = value;
    } else if (type == QLatin1String("s") && value.trimmed().isEmpty()) {
        // A shared string without its number (`<v/>`): an empty cell, as other readers take it.
    } else if (type == QLatin1String("s")) {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        // toInt with ok refuses non-digits and values past int; a negative index is refused
        // separately.
        if (!ok || index < 0)
            return fail(Malformed, QStringLiteral("第%1行有共享文字的编号“%2”无效")
                                       .arg(rowNumber)
                                       .arg(value.left(20)));
        cell->kind = Cell::Text;
        // Only the index is recorded here; the text comes from loadSharedStrings once the whole
        // sheet has been read, so keep counts 0 for now.
        sharedStringCells.push_back({place.row, place.column, index});
    } else if (type == QLatin1String("inlineStr") || hasInline) {
        cell->kind = Cell::Text;
        cell->text = inlineText;
    } else if ((type.isEmpty() || type == QLatin1String("n")) && !value.trimmed().isEmpty()) {
        bool ok = false;
        cell->text = value.trimmed();
        cell->number = cell->text.toDouble(&ok);
        if (!ok)
            cell->number = qQNaN();
        cell->kind = Cell::Number;
        // Queued with its style index, so that loadDates can turn it into a Date.
        numberCells.push_back({place.row, place.column, style});
    } else if (!value.isEmpty()) {
        // A number type whose <v> holds only blanks also ends here, as Text holding those blanks.
        cell->kind = type == QLatin1String("e")   ? Cell::Error
                     : type == QLatin1String("b") ? Cell::Boolean
                     : type == QLatin1String("d") ? Cell::Date
                                                  : Cell::Text; // "str": shown as stored
        cell->text = value;
    }
    // Every cell counts toward the sheet's total; tooMuchText records the reason and returns
    // false.
    return keep(cell->text.size()) || tooMuchText();
}

bool Workbook::tooMuchText()
{
    return fail(TooLarge, QStringLiteral("工作表中要读取的文字超过%1个字符").arg(maxKeptText));
}

// The shared strings the kept cells name, and those only: the part may hold far more.
bool Workbook::loadSharedStrings(QVector<SheetRow> *rows)
{
    // No part is opened when no kept cell names a shared string, so a workbook without that part
    // still reads.
    if (sharedStringCells.isEmpty())
        return true;
    // One entry for each distinct index, filled in place as the matching <si> items go by.
    QHash<int, QString> needed;
    for (const Pending &cell : qAsConst(sharedStringCells))
        needed.insert(cell.index, QString());
    PartReader part(*zip, sharedStringsPart, maxPartBytes);
    // A missing relationship and a part that does not open give the same reason.
    if (sharedStringsPart.isEmpty() || !part.isOpen())
        return fail(Malformed, QStringLiteral("共享文字缺失或超过%1 MiB").arg(maxPartBytes >> 20));
    QXmlStreamReader &xml = part.xml();
    int count = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("si"))
            continue;
        // count numbers the <si> items from 0 in document order, the index a cell stores.
        const auto found = needed.find(count++);
        if (found == needed.end()) {
            // Unneeded items are walked without keeping any text, so a large table costs time but
            // not memory.
            readText(xml, TextKind::Runs, 0, nullptr);
        } else if (!readText(xml, TextKind::Runs, maxCellText, &*found)) {
            return fail(Malformed,
                        QStringLiteral("共享文字第%1条超过%2个字符").arg(count).arg(maxCellText));
        } else if (!keep(found->size())) {
            return tooMuchText();
        }
    }
    if (!part.fault().isEmpty())
        return fail(Malformed, part.fault());
    for (const Pending &cell : qAsConst(sharedStringCells)) {
        // Indexes are reported 1-based, e.g. index 5 with only 3 items names the 6th.
        if (cell.index >= count)
            return fail(Malformed, QStringLiteral("共享文字中没有第%1条").arg(cell.index + 1));
        (*rows)[cell.row].cells[cell.column].text = needed.value(cell.index);
    }
    return true;
}

// Which number cells are shown as dates or times, from the formats of the kept cells only.
bool Workbook::loadDates(QVector<SheetRow> *rows)
{
    // Without a styles part every number stays a Number.
    if (numberCells.isEmpty() || stylesPart.isEmpty())
        return true;
    QSet<int> styles;
    // Here a queued entry's index is the cell's style (its s attribute), not a string index.
    for (const Pending &cell : qAsConst(numberCells))
        styles.insert(cell.index);
    QHash<int, int> formatOfStyle;
    QSet<int> formatsUsed;
    QHash<int, bool> customDates;
    // The number formats come before the cell formats that use them: one walk for each.
    for (const bool formats : {false, true}) {
        // The second walk looks only for the format ids that the kept cells' styles use.
        if (formats) {
            for (const int id : qAsConst(formatOfStyle))
                formatsUsed.insert(id);
        }
        // The part is opened anew for each walk, as it is streamed, never held.
        PartReader part(*zip, stylesPart, maxPartBytes);
        if (!part.isOpen())
            return fail(Malformed, QStringLiteral("样式缺失或超过%1 MiB").arg(maxPartBytes >> 20));
        QXmlStreamReader &xml = part.xml();
        bool inCellFormats = false;
        // The cells' own number formats are those of the style sheet's list; a differential
        // format (of a conditional format, say) may give another the same id.
        int depth = 0;
        bool inNumberFormats = false;
        int style = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            // An <xf> outside <cellXfs>, in a list of cell styles or differential formats, is not
            // counted, as inCellFormats is false there.
            if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs"))
                inCellFormats = false;
            // depth counts open elements with the root at 1, so depth 2 is a direct child of the
            // style sheet such as <numFmts>; closing it drops back to 1.
            if (xml.isEndElement() && --depth == 1)
                inNumberFormats = false;
            if (!xml.isStartElement())
                continue;
            if (++depth == 2)
                inNumberFormats = xml.name() == QLatin1String("numFmts");
            const QXmlStreamAttributes attributes = xml.attributes();
            const int id = attributes.value(QLatin1String("numFmtId")).toInt();
            if (!formats && xml.name() == QLatin1String("cellXfs")) {
                inCellFormats = true;
            } else if (!formats && inCellFormats && xml.name() == QLatin1String("xf")) {
                // style numbers the <xf> elements of <cellXfs> from 0, the index that a cell's s
                // names.
                if (styles.contains(style))
                    formatOfStyle.insert(style, id);
                ++style;
            } else if (formats && inNumberFormats && depth == 3 &&
                       xml.name() == QLatin1String("numFmt") && formatsUsed.contains(id)) {
                // A custom format decides by its code; otherwise the built-in table answers for
                // the id.
                customDates.insert(
                    id, isDateFormatCode(attributes.value(QLatin1String("formatCode")).toString()));
            }
        }
        if (!part.fault().isEmpty())
            return fail(Malformed, part.fault());
    }
    for (const Pending &cell : qAsConst(numberCells)) {
        const auto format = formatOfStyle.constFind(cell.index);
        // e.g. a style mapped to format 14 makes a Date unless a custom numFmt 14 says otherwise;
        // a style past the end of <cellXfs> stays a Number.
        if (format != formatOfStyle.cend() && customDates.value(*format, isDateFormatId(*format)))
            (*rows)[cell.row].cells[cell.column].kind = Cell::Date;
    }
    return true;
}

bool Workbook::readSheet(const QString &name, int columns, int maxRows, QVector<SheetRow> *rows)
{
    // All per-sheet state is reset, so several sheets can be read, one after another, after one
    // open.
    rows->clear();
    keptText = 0;
    sharedStringCells.clear();
    numberCells.clear();
    lastReason.clear();
    // With no open archive this is Unreadable; after an open that failed later on, sheets is empty
    // and any name gives NoSuchSheet.
    if (!zip || !zip->isOpen())
        return fail(Unreadable);
    // The first sheet of exactly this name is read.
    const auto sheet = std::find_if(sheets.cbegin(), sheets.cend(),
                                    [&](const Sheet &s) { return s.name == name; });
    if (sheet == sheets.cend())
        return fail(NoSuchSheet);
    PartReader part(*zip, sheet->part, maxPartBytes);
    if (!part.isOpen())
        return fail(Malformed, QStringLiteral("工作表缺失或超过%1 MiB").arg(maxPartBytes >> 20));

    QXmlStreamReader &xml = part.xml();
    SheetRow row;
    bool inSheetData = false;
    bool inRow = false;
    int column = -1;
    QVector<CellRange> labelRanges;
    QVector<CoveredSpan> coveredSpans;
    // Numbers of the rows kept so far; a merged range is matched only against rows read before it.
    std::set<int> keptNumbers;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("sheetData")) {
                inSheetData = false;
            } else if (inRow && xml.name() == QLatin1String("row")) {
                inRow = false;
                // A row with nothing in its first `columns` cells is dropped and does not count
                // toward maxRows.
                const bool filled =
                    std::any_of(row.cells.cbegin(), row.cells.cend(),
                                [](const Cell &c) { return c.kind != Cell::Empty; });
                if (!filled)
                    continue;
                // Checked before the push, so at most maxRows rows are kept and the next filled
                // one fails.
                if (rows->size() == maxRows)
                    return fail(TooLarge,
                                QStringLiteral("工作表中有内容的行超过%1行").arg(maxRows));
                keptNumbers.insert(row.number);
                rows->push_back(row);
            }
            continue;
        }
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("mergeCell")) {
            CellRange range;
            if (!readRange(xml.attributes(), &range))
                continue;
            // Label ranges are kept only over a kept first row, at most one more than the rows,
            // which tells the end of readSheet that there are too many to spread.
            if (isLabelRange(range) && keptNumbers.count(range.firstRow) > 0 &&
                labelRanges.size() <= rows->size())
                labelRanges << range;
            // Only spans over a kept row: ranges that do not overlap cover each kept cell once.
            for (int c = std::max(1, range.firstColumn); c <= range.lastColumn && c < columns;
                 ++c) {
                // Column A is never marked, and a range's first column starts below its first row;
                // e.g. "B2:C4" gives column 1, rows 3 to 4, and column 2, rows 2 to 4.
                const CoveredSpan span{c, range.firstRow + (c == range.firstColumn ? 1 : 0),
                                       range.lastRow};
                const auto kept = keptNumbers.lower_bound(span.firstRow);
                // A span over no kept row is dropped, so the list stays bounded by the kept cells.
                if (kept == keptNumbers.cend() || *kept > span.lastRow)
                    continue;
                // With one span for each kept cell outside column A already, any further span has
                // to overlap another.
                if (coveredSpans.size() == rows->size() * (columns - 1))
                    return fail(Malformed,
                                QStringLiteral("合并单元格“%1”与其他合并单元格重叠")
                                    .arg(xml.attributes().value(QLatin1String("ref")).left(40)));
                coveredSpans << span;
            }
            continue;
        }
        if (xml.name() == QLatin1String("sheetData")) {
            inSheetData = true;
            continue;
        }
        if (!inSheetData)
            continue;
        if (xml.name() == QLatin1String("row")) {
            if (inRow)
                return fail(Malformed, QStringLiteral("第%1行中又有一行").arg(row.number));
            const QStringRef number = xml.attributes().value(QLatin1String("r"));
            bool ok = true;
            // A row without r follows the previous one, e.g. after r="5" it is 6.
            row.number = number.isEmpty() ? row.number + 1 : number.toInt(&ok);
            if (!ok || row.number < 1 || row.number > maxRowNumber)
                return fail(Malformed, QStringLiteral("行号“%1”无效")
                                           .arg(number.isEmpty() ? QString::number(row.number)
                                                                 : number.left(20).toString()));
            // Each row holds exactly `columns` cells, Empty until read.
            row.cells = QVector<Cell>(columns);
            inRow = true;
            // So that a first <c> without r lands in column A (index 0).
            column = -1;
            continue;
        }
        if (xml.name() != QLatin1String("c"))
            continue;
        if (!inRow)
            return fail(Malformed, QStringLiteral("有单元格不在任何一行之中"));
        const QStringRef reference = xml.attributes().value(QLatin1String("r"));
        int referencedRow = row.number;
        // A cell without r takes the next column; one with r must name the current row, so "C7"
        // inside row 6 is refused.
        if (reference.isEmpty())
            ++column;
        else if (!readReference(reference, &referencedRow, &column) || referencedRow != row.number)
            return fail(Malformed, QStringLiteral("第%1行中有单元格的位置“%2”无效")
                                       .arg(row.number)
                                       .arg(reference.left(20)));
        // Cells past the wanted columns are skipped whole, their text never read.
        if (column >= columns) {
            xml.skipCurrentElement();
            continue;
        }
        // Queued entries use rows->size(), the index this row takes if it is kept.
        if (!readCell(xml, row.number, {rows->size(), column, 0}, &row.cells[column]))
            return false;
    }
    if (!part.fault().isEmpty())
        return fail(Malformed, part.fault());
    // Shared strings and date formats are read only now, when every kept cell's needs are known.
    if (!loadSharedStrings(rows) || !loadDates(rows))
        return false;
    // A sheet with more label ranges than kept rows keeps column A as read.
    if (labelRanges.size() <= rows->size())
        spreadLabels(labelRanges, rows);
    // Runs after spreadLabels and only from column 1 on, so the two never write the same cell.
    markCovered(coveredSpans, columns, rows);
    return true;
}

} // namespace vorn::tool
