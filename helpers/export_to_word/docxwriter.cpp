/*
 * Builds an Office Open XML word-processing package with libzip. Five parts come from in-memory
 * buffers: fixed strings for the content types, relationships and styles, and a core-properties
 * part made from the title and the current time. The document part comes from a libzip callback
 * source that pulls pieces from DocumentXml as the archive is written. writeDocx first runs the
 * generator once through DocumentSource::measure, to get the part's size or refuse it. Only then
 * does it open the archive, add the parts and call zip_close; that call opens, stats and reads the
 * callback source, which restarts the generator on each open. The DocumentSource and the buffers
 * are shared with libzip and must outlive zip_close.
 */
#include "docxwriter.h"
#include "documentxml.h"
#include "termination.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamWriter>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::tool {

namespace {

// Lists a content type for each part the package holds; the names must match those in writeDocx's
// part list.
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

// Points at the main document and the core properties; the targets are paths inside the package.
const char packageRelationships[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

// Relative to word/, so styles.xml is word/styles.xml.
const char documentRelationships[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// The style ids Title, Heading1, TableText and TableGrid are the ones DocumentXml names in pStyle
// and tblStyle; renaming one here needs the same change there. Sizes are in half-points and
// spacing in twips.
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

// Writing to a QByteArray, the writer puts the encoding in the declaration, unlike DocumentXml's
// QString output. An empty result means the writer failed, and writeDocx stops on it.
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
    // The report title may hold characters XML cannot carry, so it is cleaned as document text is.
    xml.writeTextElement(dc, QStringLiteral("title"), xmlSafe(title));
    xml.writeTextElement(dc, QStringLiteral("creator"), QStringLiteral("Kavrelo"));
    xml.writeStartElement(dcterms, QStringLiteral("created"));
    xml.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("dcterms:W3CDTF"));
    // The current UTC time in ISO 8601 form, typed W3CDTF through xsi:type.
    xml.writeCharacters(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : data;
}

// word/document.xml as libzip reads it: generated as it is read, its size found by a first pass
// before the package is begun.
struct DocumentSource
{
    explicit DocumentSource(const QJsonObject &report)
        : xml(report)
    {
        // The error is initialised here and released in the destructor, so every exit from
        // writeDocx frees it.
        zip_error_init(&error);
    }
    ~DocumentSource() { zip_error_fini(&error); }

    // Generates the whole part without keeping it, to count its bytes.
    bool measure(qint64 maxBytes);
    zip_int64_t read(char *data, zip_uint64_t length);

    DocumentXml xml;
    QByteArray pending;
    // The read position in `pending`, the last piece taken from `xml`.
    int offset = 0;
    // -1 until measure succeeds; the STAT command reports it.
    zip_int64_t size = -1;
    bool tooLarge = false;
    zip_error_t error;
};

// Returns false with tooLarge set for an oversized part. Otherwise a false return leaves `error`
// set, to a cancel or a write error.
bool DocumentSource::measure(qint64 maxBytes)
{
    xml.restart();
    zip_int64_t total = 0;
    // next() returns an empty array both at the end and on failure, so the loop ends either way
    // and failed() is checked after it.
    for (QByteArray piece = xml.next(); !piece.isEmpty(); piece = xml.next()) {
        // Checked between pieces, so a request to stop ends even a long pass early.
        if (terminationRequested()) {
            zip_error_set(&error, ZIP_ER_CANCELLED, 0);
            return false;
        }
        total += piece.size();
        // Stops as soon as the running total passes the limit, so an oversized part is never made
        // in full.
        if (total > maxBytes) {
            tooLarge = true;
            return false;
        }
    }
    if (xml.failed()) {
        zip_error_set(&error, ZIP_ER_WRITE, 0);
        return false;
    }
    size = total;
    return true;
}

// Copies from successive pieces until `length` bytes are filled or the part ends. A short count
// therefore means the end, and 0 is the end of data for libzip. It returns -1 with `error` set on
// cancellation or writer failure.
zip_int64_t DocumentSource::read(char *data, zip_uint64_t length)
{
    zip_uint64_t done = 0;
    while (done < length) {
        if (terminationRequested()) {
            zip_error_set(&error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        // The current piece is used up, so the next is made only now, when libzip asks for more
        // bytes.
        if (offset == pending.size()) {
            pending = xml.next();
            offset = 0;
            if (xml.failed()) {
                zip_error_set(&error, ZIP_ER_WRITE, 0);
                return -1;
            }
            if (pending.isEmpty())
                break;
        }
        // At most the room left in libzip's buffer and the bytes left in the piece; both fit an
        // int, since a piece is a QByteArray.
        const int count =
            int(std::min<zip_uint64_t>(length - done, zip_uint64_t(pending.size() - offset)));
        std::memcpy(data + done, pending.constData() + offset, size_t(count));
        offset += count;
        done += zip_uint64_t(count);
    }
    return zip_int64_t(done);
}

// The libzip callback: `state` is the DocumentSource given to zip_source_function, and `command`
// picks the operation.
zip_int64_t readDocument(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<DocumentSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Each open starts the part again from its first byte, so the bytes read are the same as
        // those measured.
        source->xml.restart();
        source->pending.clear();
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(static_cast<char *>(data), length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        // The macro checks that `data` is large enough for a zip_stat_t, setting the error and
        // returning null if not.
        zip_stat_t *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        // measure succeeded before the archive was opened, so this is the counted size, not -1.
        stat->size = zip_uint64_t(source->size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        // Hands libzip the error set by a failed read, so zip_strerror reports the cancel or write
        // failure.
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        // Lists the commands handled here. The default branch refuses any other.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// On TooLarge or Failed, `error` holds a message, and nothing is written to `path`.
DocxResult writeDocx(const QJsonObject &report, const QString &path, qint64 maxDocumentBytes,
                     QString *error)
{
    // Made first, so a writer failure stops before the longer pass over the report.
    const QByteArray core = coreProperties(report.value(QLatin1String("title")).toString());
    if (core.isEmpty()) {
        *error = QStringLiteral("the document properties could not be written");
        return DocxResult::Failed;
    }
    // The buffers and the document's source must live until zip_close has written them; the
    // document part, made as it is read, has no buffer.
    DocumentSource document(report);
    // This first pass runs before the archive is opened, so an oversized or cancelled part leaves
    // `path` untouched.
    if (!document.measure(maxDocumentBytes)) {
        if (document.tooLarge) {
            *error = QStringLiteral("the document part would pass %1 bytes").arg(maxDocumentBytes);
            return DocxResult::TooLarge;
        }
        *error = QString::fromUtf8(zip_error_strerror(&document.error));
        return DocxResult::Failed;
    }
    // The empty entry stands for word/document.xml; it is the only one built with a null array, so
    // the loop below knows to give it the callback source.
    const std::vector<std::pair<const char *, QByteArray>> parts = {
        {"[Content_Types].xml", QByteArray(contentTypes)},
        {"_rels/.rels", QByteArray(packageRelationships)},
        {"word/document.xml", QByteArray()},
        {"word/_rels/document.xml.rels", QByteArray(documentRelationships)},
        {"word/styles.xml", QByteArray(styles)},
        {"docProps/core.xml", core},
    };
    int openError = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, openError);
        *error = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return DocxResult::Failed;
    }
    // zip_discard closes the archive without writing it, so a failure leaves whatever was at
    // `path` as it was.
    auto fail = [&] {
        *error = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return DocxResult::Failed;
    };
    for (const auto &[name, data] : parts) {
        zip_source_t *source = data.isNull() ? zip_source_function(archive, readDocument, &document)
                                             : zip_source_buffer(archive, data.constData(),
                                                                 zip_uint64_t(data.size()), 0);
        if (!source || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            // When zip_file_add fails, the source is not the archive's, so it is freed here.
            zip_source_free(source);
            return fail();
        }
    }
    // libzip writes a temporary file beside `path`; a failed close removes it.
    if (zip_close(archive) != 0)
        return fail();
    return DocxResult::Written;
}

} // namespace vorn::tool
