#include "workbook.h"

#include <QHash>
#include <QMap>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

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
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QStringList parts;
    if (!decoded.startsWith(QLatin1Char('/'))) {
        parts = source.split(QLatin1Char('/'));
        parts.removeLast();
    }
    for (const QString &part : decoded.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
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
    const int slash = source.lastIndexOf(QLatin1Char('/'));
    return source.left(slash + 1) + QLatin1String("_rels/") + source.mid(slash + 1) +
           QLatin1String(".rels");
}

constexpr int maxSheets = KAVRELO_WORKBOOK_MAX_SHEETS;

bool readRelationships(const ZipArchive &zip, const QString &source,
                       QHash<QString, Relationship> *relationships)
{
    QByteArray data;
    if (!zip.read(relationshipsPart(source), &data, Workbook::maxPackagePartBytes))
        return false;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        relationships->insert(
            attributes.value(QLatin1String("Id")).toString(),
            {attributes.value(QLatin1String("Type")).toString(),
             resolvePart(source, attributes.value(QLatin1String("Target")).toString())});
    }
    return !xml.hasError();
}

bool hasType(const Relationship &relationship, const char *kind)
{
    return relationship.type.endsWith(QLatin1Char('/') + QLatin1String(kind));
}

// The relationship id of a <sheet>: the attribute "id" in the relationships namespace.
QString relationshipId(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
            return attribute.value().toString();
    }
    return QString();
}

// Far deeper than any sound part nests its text; such a part is refused rather than walked.
constexpr int maxTextDepth = 256;

// The text of <t> elements below the current element, with whatever their children hold, phonetic
// runs left out. Walked here rather than by readElementText(), which recurses once per level.
QString readText(QXmlStreamReader &xml)
{
    QString text;
    int depth = 1;
    int inText = 0;
    int phonetic = 0;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxTextDepth) {
                xml.raiseError(QStringLiteral("text nested too deeply"));
                break;
            }
            if (xml.name() == QLatin1String("t"))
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
            if (inText > 0 && phonetic == 0)
                text += xml.text();
            break;
        default:
            break;
        }
    }
    return text;
}

int columnIndex(const QStringRef &reference)
{
    int column = 0;
    for (const QChar c : reference) {
        const ushort u = c.toUpper().unicode();
        if (u < 'A' || u > 'Z')
            break;
        column = column * 26 + (u - 'A' + 1);
        if (column > 16384)
            return -1;
    }
    return column - 1;
}

struct CellRange
{
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
};

// "B3" as row 3, column 1; false for anything else.
bool readReference(const QStringRef &text, int *row, int *column)
{
    int letters = 0;
    while (letters < text.size() && text.at(letters).isLetter())
        ++letters;
    bool ok = false;
    *row = text.mid(letters).toInt(&ok);
    *column = columnIndex(text.left(letters));
    return letters > 0 && ok && *row > 0 && *column >= 0;
}

QVector<CellRange> mergedRanges(const QByteArray &sheet)
{
    QVector<CellRange> ranges;
    QXmlStreamReader xml(sheet);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("mergeCell"))
            continue;
        const QStringRef ref = xml.attributes().value(QLatin1String("ref"));
        const int colon = ref.indexOf(QLatin1Char(':'));
        CellRange range;
        if (colon > 0 && readReference(ref.left(colon), &range.firstRow, &range.firstColumn) &&
            readReference(ref.mid(colon + 1), &range.lastRow, &range.lastColumn) &&
            range.firstRow <= range.lastRow && range.firstColumn <= range.lastColumn)
            ranges << range;
    }
    return ranges;
}

// Copies the first cell of each merged range into the other cells of the range in the rows that
// were read, which it leaves in the order of their numbers; two rows of one number both stay.
// Ranges do not overlap in a sound sheet; a sheet whose ranges would fill more cells than it has
// keeps its rows as they are.
void spreadMergedCells(const QByteArray &sheet, int columns, QVector<SheetRow> *rows)
{
    const QVector<CellRange> ranges = mergedRanges(sheet);
    if (ranges.isEmpty())
        return;
    QVector<SheetRow> spread = *rows;
    std::stable_sort(spread.begin(), spread.end(),
                     [](const SheetRow &a, const SheetRow &b) { return a.number < b.number; });
    const auto before = [](const SheetRow &row, int number) { return row.number < number; };
    const qint64 budget = qint64(spread.size()) * columns;
    qint64 filled = 0;
    for (const CellRange &range : ranges) {
        const auto first = std::lower_bound(spread.begin(), spread.end(), range.firstRow, before);
        if (range.firstColumn >= columns || first == spread.end() ||
            first->number != range.firstRow)
            continue;
        const Cell cell = first->cells.at(range.firstColumn);
        for (auto it = first; it != spread.end() && it->number <= range.lastRow; ++it) {
            for (int column = range.firstColumn; column <= std::min(range.lastColumn, columns - 1);
                 ++column) {
                if (++filled > budget)
                    return;
                it->cells[column] = cell;
            }
        }
    }
    *rows = spread;
}

// Built-in number formats that show dates or times, Chinese ones included.
bool isDateFormatId(int id)
{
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
        const QChar c = code.at(i).toLower();
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (bracketed) {
            bracketed = c != QLatin1Char(']');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            bracketed = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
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
    return zip->size(part) > maxPackagePartBytes;
}

bool Workbook::fail(Error error)
{
    lastError = error;
    return false;
}

bool Workbook::open(const QString &path)
{
    sheets.clear();
    sharedStrings.clear();
    sharedStringsPart.clear();
    stylesPart.clear();
    dateStyles.clear();
    lastError = NoError;
    zip = std::make_unique<ZipArchive>(path);
    if (!zip->isOpen())
        return fail(Unreadable);

    if (partTooLarge(relationshipsPart(QString())))
        return fail(TooLarge);
    QHash<QString, Relationship> packageRelationships;
    if (!readRelationships(*zip, QString(), &packageRelationships))
        return fail(Malformed);
    QString workbookPart;
    for (const Relationship &relationship : qAsConst(packageRelationships)) {
        if (hasType(relationship, "officeDocument"))
            workbookPart = relationship.part;
    }
    if (!workbookPart.isEmpty() &&
        (partTooLarge(workbookPart) || partTooLarge(relationshipsPart(workbookPart))))
        return fail(TooLarge);
    QHash<QString, Relationship> workbookRelationships;
    QByteArray data;
    if (workbookPart.isEmpty() || !zip->read(workbookPart, &data, maxPackagePartBytes) ||
        !readRelationships(*zip, workbookPart, &workbookRelationships))
        return fail(Malformed);
    for (const Relationship &relationship : qAsConst(workbookRelationships)) {
        if (hasType(relationship, "sharedStrings"))
            sharedStringsPart = relationship.part;
        else if (hasType(relationship, "styles"))
            stylesPart = relationship.part;
    }

    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("sheet"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        const auto relationship = workbookRelationships.constFind(relationshipId(xml.attributes()));
        if (relationship == workbookRelationships.constEnd())
            return fail(Malformed);
        if (hasType(*relationship, "worksheet") && sheets.size() == maxSheets)
            return fail(TooLarge);
        if (hasType(*relationship, "worksheet"))
            sheets.push_back({name, relationship->part});
    }
    if (xml.hasError())
        return fail(Malformed);
    return true;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    for (const Sheet &sheet : sheets)
        names << sheet.name;
    return names;
}

bool Workbook::loadSharedStrings()
{
    sharedStrings.clear();
    if (sharedStringsPart.isEmpty())
        return true;
    QByteArray data;
    if (!zip->read(sharedStringsPart, &data))
        return false;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
            sharedStrings << readText(xml);
    }
    return !xml.hasError();
}

bool Workbook::loadDateStyles()
{
    dateStyles.clear();
    if (stylesPart.isEmpty())
        return true;
    QByteArray data;
    if (!zip->read(stylesPart, &data))
        return false;
    QHash<int, bool> customDates;
    bool inCellFormats = false;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs"))
            inCellFormats = false;
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const int id = attributes.value(QLatin1String("numFmtId")).toInt();
        if (xml.name() == QLatin1String("numFmt"))
            customDates.insert(
                id, isDateFormatCode(attributes.value(QLatin1String("formatCode")).toString()));
        else if (xml.name() == QLatin1String("cellXfs"))
            inCellFormats = true;
        else if (inCellFormats && xml.name() == QLatin1String("xf"))
            dateStyles << customDates.value(id, isDateFormatId(id));
    }
    return !xml.hasError();
}

bool Workbook::readSheet(const QString &name, int columns, QVector<SheetRow> *rows)
{
    rows->clear();
    if (!zip || !zip->isOpen())
        return fail(Unreadable);
    const auto sheet = std::find_if(sheets.cbegin(), sheets.cend(),
                                    [&](const Sheet &s) { return s.name == name; });
    if (sheet == sheets.cend())
        return fail(NoSuchSheet);
    QByteArray data;
    if (!zip->read(sheet->part, &data) || !loadSharedStrings() || !loadDateStyles())
        return fail(Malformed);

    QXmlStreamReader xml(data);
    SheetRow row;
    int column = -1;
    auto flushRow = [&] {
        for (const Cell &cell : qAsConst(row.cells)) {
            if (cell.kind != Cell::Empty) {
                rows->push_back(row);
                break;
            }
        }
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("row")) {
            flushRow();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            const QStringRef number = xml.attributes().value(QLatin1String("r"));
            row.number = number.isEmpty() ? row.number + 1 : number.toInt();
            row.cells = QVector<Cell>(columns);
            column = -1;
            continue;
        }
        if (xml.name() != QLatin1String("c"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringRef reference = attributes.value(QLatin1String("r"));
        column = reference.isEmpty() ? column + 1 : columnIndex(reference);
        const QString type = attributes.value(QLatin1String("t")).toString();
        const int style = attributes.value(QLatin1String("s")).toInt();
        QString value;
        QString inlineText;
        bool hasInline = false;
        bool hasValue = false;
        bool hasFormula = false;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (xml.name() == QLatin1String("f")) {
                hasFormula = true;
                xml.skipCurrentElement();
            } else if (xml.name() == QLatin1String("is")) {
                inlineText = readText(xml);
                hasInline = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        if (column < 0 || column >= columns)
            continue;
        Cell &cell = row.cells[column];
        if (hasFormula && !hasInline &&
            (!hasValue || (value.isEmpty() && type != QLatin1String("str")))) {
            cell.kind = Cell::Unvalued;
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= sharedStrings.size())
                return fail(Malformed);
            cell.kind = Cell::Text;
            cell.text = sharedStrings.at(index);
        } else if (type == QLatin1String("inlineStr") || hasInline) {
            cell.kind = Cell::Text;
            cell.text = inlineText;
        } else if ((type.isEmpty() || type == QLatin1String("n")) && !value.trimmed().isEmpty()) {
            bool ok = false;
            cell.text = value.trimmed();
            cell.number = cell.text.toDouble(&ok);
            if (!ok)
                cell.number = qQNaN();
            cell.kind = dateStyles.value(style) ? Cell::Date : Cell::Number;
        } else if (!value.isEmpty()) {
            cell.kind = type == QLatin1String("e")   ? Cell::Error
                        : type == QLatin1String("b") ? Cell::Boolean
                        : type == QLatin1String("d") ? Cell::Date
                                                     : Cell::Text; // "str": shown as stored
            cell.text = value;
        }
    }
    if (xml.hasError())
        return fail(Malformed);
    spreadMergedCells(data, columns, rows);
    return true;
}

} // namespace vorn::tool
