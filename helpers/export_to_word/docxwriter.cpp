#include "docxwriter.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <zip.h>

#include <vector>

namespace vorn::tool {

namespace {

const QString wordNs =
    QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
constexpr int textWidthTwips = 9026; // A4 less two 1-inch margins

const char contentTypes[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

const char packageRelationships[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

const char documentRelationships[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

const char styles[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="Microsoft YaHei" w:cs="Arial"/>)"
    R"(<w:sz w:val="21"/><w:szCs w:val="21"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/>)"
    R"(</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="312" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:jc w:val="center"/><w:spacing w:before="240" w:after="360"/></w:pPr><w:rPr><w:b/><w:sz w:val="40"/><w:szCs w:val="40"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:spacing w:before="360" w:after="160"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="30"/><w:szCs w:val="30"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="TableText"><w:name w:val="Table Text"/><w:basedOn w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:spacing w:before="40" w:after="40" w:line="240" w:lineRule="auto"/></w:pPr></w:style>)"
    R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/>)"
    R"(<w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:basedOn w:val="TableNormal"/><w:tblPr><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:left w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:right w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(</w:tblBorders></w:tblPr></w:style>)"
    R"(</w:styles>)";

// Characters XML 1.0 cannot carry are dropped; tabs and line breaks become Word's own.
QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF)
            continue;
        out += c;
    }
    return out;
}

void writeRuns(QXmlStreamWriter &xml, const QString &text, bool bold)
{
    const QStringList lines = xmlSafe(text).split(QLatin1Char('\n'));
    xml.writeStartElement(wordNs, QStringLiteral("r"));
    if (bold) {
        xml.writeStartElement(wordNs, QStringLiteral("rPr"));
        xml.writeEmptyElement(wordNs, QStringLiteral("b"));
        xml.writeEndElement();
    }
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            xml.writeEmptyElement(wordNs, QStringLiteral("br"));
        const QStringList pieces = lines.at(i).split(QLatin1Char('\t'));
        for (int j = 0; j < pieces.size(); ++j) {
            if (j > 0)
                xml.writeEmptyElement(wordNs, QStringLiteral("tab"));
            if (pieces.at(j).isEmpty())
                continue;
            xml.writeStartElement(wordNs, QStringLiteral("t"));
            xml.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
            xml.writeCharacters(pieces.at(j));
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();
}

void writeParagraph(QXmlStreamWriter &xml, const QString &text, const QString &style = QString(),
                    const QString &alignment = QString(), bool bold = false)
{
    xml.writeStartElement(wordNs, QStringLiteral("p"));
    if (!style.isEmpty() || !alignment.isEmpty()) {
        xml.writeStartElement(wordNs, QStringLiteral("pPr"));
        if (!style.isEmpty()) {
            xml.writeEmptyElement(wordNs, QStringLiteral("pStyle"));
            xml.writeAttribute(wordNs, QStringLiteral("val"), style);
        }
        if (!alignment.isEmpty()) {
            xml.writeEmptyElement(wordNs, QStringLiteral("jc"));
            xml.writeAttribute(wordNs, QStringLiteral("val"), alignment);
        }
        xml.writeEndElement();
    }
    if (!text.isEmpty())
        writeRuns(xml, text, bold);
    xml.writeEndElement();
}

void writeEmptyWithValue(QXmlStreamWriter &xml, const QString &name, const QString &value)
{
    xml.writeEmptyElement(wordNs, name);
    xml.writeAttribute(wordNs, QStringLiteral("val"), value);
}

void writeWidth(QXmlStreamWriter &xml, const QString &name, int width, const QString &type)
{
    xml.writeEmptyElement(wordNs, name);
    xml.writeAttribute(wordNs, QStringLiteral("w"), QString::number(width));
    xml.writeAttribute(wordNs, QStringLiteral("type"), type);
}

void writeRow(QXmlStreamWriter &xml, const QStringList &cells, int columns, int cellWidth,
              bool header)
{
    xml.writeStartElement(wordNs, QStringLiteral("tr"));
    if (header) {
        xml.writeStartElement(wordNs, QStringLiteral("trPr"));
        xml.writeEmptyElement(wordNs, QStringLiteral("tblHeader"));
        xml.writeEndElement();
    }
    for (int i = 0; i < columns; ++i) {
        const QString text = cells.value(i);
        xml.writeStartElement(wordNs, QStringLiteral("tc"));
        xml.writeStartElement(wordNs, QStringLiteral("tcPr"));
        writeWidth(xml, QStringLiteral("tcW"), cellWidth, QStringLiteral("dxa"));
        if (header) {
            xml.writeEmptyElement(wordNs, QStringLiteral("shd"));
            xml.writeAttribute(wordNs, QStringLiteral("val"), QStringLiteral("clear"));
            xml.writeAttribute(wordNs, QStringLiteral("color"), QStringLiteral("auto"));
            xml.writeAttribute(wordNs, QStringLiteral("fill"), QStringLiteral("F2F2F2"));
        }
        xml.writeEndElement();
        const QString alignment = header                ? QStringLiteral("center")
                                  : readsAsNumber(text) ? QStringLiteral("right")
                                                        : QString();
        writeParagraph(xml, text, QStringLiteral("TableText"), alignment, header);
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void writeTable(QXmlStreamWriter &xml, const ReportTable &table)
{
    int columns = table.columns.size();
    for (const QStringList &row : table.rows)
        columns = qMax(columns, row.size());
    if (columns == 0)
        return;
    const int cellWidth = textWidthTwips / columns;
    xml.writeStartElement(wordNs, QStringLiteral("tbl"));
    xml.writeStartElement(wordNs, QStringLiteral("tblPr"));
    writeEmptyWithValue(xml, QStringLiteral("tblStyle"), QStringLiteral("TableGrid"));
    writeWidth(xml, QStringLiteral("tblW"), 5000, QStringLiteral("pct"));
    xml.writeEmptyElement(wordNs, QStringLiteral("tblLook"));
    xml.writeAttribute(wordNs, QStringLiteral("val"), QStringLiteral("04A0"));
    xml.writeEndElement();
    xml.writeStartElement(wordNs, QStringLiteral("tblGrid"));
    for (int i = 0; i < columns; ++i) {
        xml.writeEmptyElement(wordNs, QStringLiteral("gridCol"));
        xml.writeAttribute(wordNs, QStringLiteral("w"), QString::number(cellWidth));
    }
    xml.writeEndElement();
    if (!table.columns.isEmpty())
        writeRow(xml, table.columns, columns, cellWidth, true);
    for (const QStringList &row : table.rows)
        writeRow(xml, row, columns, cellWidth, false);
    xml.writeEndElement();
    writeParagraph(xml, QString()); // keeps two tables apart and ends the body with a paragraph
}

QByteArray coreProperties(const QString &title)
{
    QByteArray data;
    QXmlStreamWriter xml(&data);
    const QString cp =
        QStringLiteral("http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
    const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
    const QString dcterms = QStringLiteral("http://purl.org/dc/terms/");
    const QString xsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeNamespace(cp, QStringLiteral("cp"));
    xml.writeNamespace(dc, QStringLiteral("dc"));
    xml.writeNamespace(dcterms, QStringLiteral("dcterms"));
    xml.writeNamespace(xsi, QStringLiteral("xsi"));
    xml.writeStartElement(cp, QStringLiteral("coreProperties"));
    xml.writeTextElement(dc, QStringLiteral("title"), xmlSafe(title));
    xml.writeTextElement(dc, QStringLiteral("creator"), QStringLiteral("Kavrelo"));
    xml.writeStartElement(dcterms, QStringLiteral("created"));
    xml.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("dcterms:W3CDTF"));
    xml.writeCharacters(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return data;
}

} // namespace

bool readsAsNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d{1,3}(,\\d{3})+|\\d+)(\\.\\d+)?%?$"));
    return number.match(text.trimmed()).hasMatch();
}

QByteArray documentXml(const Report &report)
{
    QByteArray data;
    QXmlStreamWriter xml(&data);
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeNamespace(wordNs, QStringLiteral("w"));
    xml.writeStartElement(wordNs, QStringLiteral("document"));
    xml.writeStartElement(wordNs, QStringLiteral("body"));
    writeParagraph(xml, report.title, QStringLiteral("Title"));
    for (const ReportSection &section : report.sections) {
        writeParagraph(xml, section.heading, QStringLiteral("Heading1"));
        for (const QString &paragraph : section.paragraphs)
            writeParagraph(xml, paragraph);
        for (const ReportTable &table : section.tables)
            writeTable(xml, table);
    }
    xml.writeStartElement(wordNs, QStringLiteral("sectPr"));
    xml.writeEmptyElement(wordNs, QStringLiteral("pgSz"));
    xml.writeAttribute(wordNs, QStringLiteral("w"), QStringLiteral("11906"));
    xml.writeAttribute(wordNs, QStringLiteral("h"), QStringLiteral("16838"));
    xml.writeEmptyElement(wordNs, QStringLiteral("pgMar"));
    for (const char *side : {"top", "right", "bottom", "left"})
        xml.writeAttribute(wordNs, QLatin1String(side), QStringLiteral("1440"));
    for (const char *side : {"header", "footer"})
        xml.writeAttribute(wordNs, QLatin1String(side), QStringLiteral("851"));
    xml.writeAttribute(wordNs, QStringLiteral("gutter"), QStringLiteral("0"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return data;
}

bool writeDocx(const Report &report, const QString &path, QString *error)
{
    // The buffers must live until zip_close has written them.
    const std::vector<std::pair<const char *, QByteArray>> parts = {
        {"[Content_Types].xml", QByteArray(contentTypes)},
        {"_rels/.rels", QByteArray(packageRelationships)},
        {"word/document.xml", documentXml(report)},
        {"word/_rels/document.xml.rels", QByteArray(documentRelationships)},
        {"word/styles.xml", QByteArray(styles)},
        {"docProps/core.xml", coreProperties(report.title)},
    };
    int openError = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, openError);
        *error = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return false;
    }
    for (const auto &[name, data] : parts) {
        zip_source_t *source =
            zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        if (!source || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            *error = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        *error = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    return true;
}

} // namespace vorn::tool
