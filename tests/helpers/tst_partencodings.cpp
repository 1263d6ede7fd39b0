/*
 * Checks how two helper tools handle workbook parts written in different text encodings.
 * addEncodingRows builds the data rows that all four tests share; each row is an Encoder that
 * turns a part's text into bytes, plus a flag saying whether the tools should accept that part.
 * writeWorkbook puts the encoded bytes into the fixture's one-sheet package at index 2 (the
 * workbook) or 3 (the worksheet) and zips it into the shared temporary directory.
 * show_worksheet_names.exe or import_from_excel.exe then runs on it, the latter against a
 * TestServer that import prepares. The document-type variants wrap the same text in an entity and
 * expect refusal in every encoding.
 */
#include "helperrun.h"
#include "testserver.h"
#include "workbookfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <functional>

// A part's text written in one encoding, its XML declaration (if any) put before it.
using Encoder = std::function<QByteArray(const QString &text)>;
// Lets QTest::addColumn<Encoder> and QFETCH carry the std::function through the test data table.
Q_DECLARE_METATYPE(Encoder)

namespace {

const QString sheetName = QStringLiteral("Balance");
// The label "Cash" in A1 matches the name of the one item the import server lists, and B1 holds
// the number 5.
const QByteArray worksheetBody =
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Cash</t></is></c>"
    "<c r=\"B1\"><v>5</v></c></row></sheetData>";

// Each code unit of `width` bytes, as `units` gives them.
QByteArray encoded(const QVector<uint> &units, int width, bool bigEndian)
{
    QByteArray bytes;
    for (const uint unit : units) {
        // The shift picks byte i, counted from the high end when big-endian. For example, unit
        // 0x3C at width 2 gives bytes 3C 00 little-endian and 00 3C big-endian.
        for (int i = 0; i < width; ++i)
            bytes += char(unit >> 8 * (bigEndian ? width - 1 - i : i) & 0xFF);
    }
    return bytes;
}

QByteArray utf16(const QString &text, bool bigEndian)
{
    QVector<uint> units;
    // QChar units are UTF-16 code units, so a character beyond the basic plane arrives as its two
    // surrogates.
    for (const QChar c : text)
        units << c.unicode();
    return encoded(units, 2, bigEndian);
}

QByteArray utf32(const QString &text, bool bigEndian)
{
    // toUcs4 joins surrogate pairs, so each code point becomes exactly one four-byte unit.
    return encoded(text.toUcs4(), 4, bigEndian);
}

// Every character in one run of base64, so that the bytes show no markup at all.
QByteArray utf7(const QString &text)
{
    // The text is turned into big-endian UTF-16 bytes and then base64, with no '=' padding,
    // between the UTF-7 shift characters '+' and '-'.
    return "+" + utf16(text, true).toBase64(QByteArray::OmitTrailingEquals) + "-";
}

QString declaration(const char *encoding)
{
    // Gives text only; each encoder then turns it into bytes, either together with the part or on
    // its own in Latin-1 ahead of bytes in another encoding.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(encoding));
}

// The part's text with `value` given by an entity of a document type.
QString withEntity(QString text, const QString &root, const QString &value)
{
    // Every occurrence of value becomes the reference &n;, and the prepended DOCTYPE defines n as
    // value. Once the entity is expanded, the text reads as before: a sheet name "Balance" turns
    // into name="&n;". root must be the name of the part's root element.
    text.replace(value, QStringLiteral("&n;"));
    return QStringLiteral("<!DOCTYPE %1 [<!ENTITY n \"%2\">]>").arg(root, value) + text;
}

void addEncodingRows()
{
    // Only the UTF-8 and UTF-16 rows are marked taken. The UTF-32, UTF-7, EBCDIC and Latin-1 rows
    // are not, and neither are the last two rows, whose declaration contradicts the byte order
    // actually used.
    QTest::addColumn<Encoder>("encode");
    QTest::addColumn<bool>("taken");

    QTest::newRow("UTF-8 declared")
        << Encoder([](const QString &text) { return (declaration("utf-8") + text).toUtf8(); })
        << true;
    QTest::newRow("UTF-8 with a byte-order mark")
        << Encoder([](const QString &text) { return "\xEF\xBB\xBF" + text.toUtf8(); }) << true;
    QTest::newRow("UTF-16LE with a byte-order mark, declared") << Encoder([](const QString &text) {
        // The declaration is encoded inside the UTF-16 stream, so it follows the FF FE mark in
        // little-endian order like the text.
        return "\xFF\xFE" + utf16(declaration("UTF-16") + text, false);
    }) << true;
    QTest::newRow("UTF-16BE with a byte-order mark")
        << Encoder([](const QString &text) { return "\xFE\xFF" + utf16(text, true); }) << true;
    // With no mark and no declaration, the byte order has to be recognised from the first bytes:
    // '<' arrives as 3C 00.
    QTest::newRow("UTF-16LE without a byte-order mark")
        << Encoder([](const QString &text) { return utf16(text, false); }) << true;
    QTest::newRow("UTF-32LE") << Encoder([](const QString &text) { return utf32(text, false); })
                              << false;
    QTest::newRow("UTF-32BE") << Encoder([](const QString &text) { return utf32(text, true); })
                              << false;
    QTest::newRow("UTF-32LE with a byte-order mark")
        << Encoder([](const QString &text) { return utf32(QChar(0xFEFF) + text, false); }) << false;
    QTest::newRow("UTF-32BE with a byte-order mark, declared") << Encoder([](const QString &text) {
        return utf32(QChar(0xFEFF) + declaration("UTF-32") + text, true);
    }) << false;
    // Only the declaration stays readable; the whole part after it is one base64 run.
    QTest::newRow("UTF-7 declared")
        << Encoder([](const QString &text) { return declaration("UTF-7").toLatin1() + utf7(text); })
        << false;
    QTest::newRow("EBCDIC declared") << Encoder([](const QString &text) {
        return declaration("IBM037").toLatin1() +
               QTextCodec::codecForName("IBM037")->fromUnicode(text);
    }) << false;
    // Encoded whole in Latin-1, so the encoding is named only by its declaration.
    QTest::newRow("Latin-1 declared") << Encoder([](const QString &text) {
        return (declaration("ISO-8859-1") + text).toLatin1();
    }) << false;
    // The reader decodes the rest anew as big-endian, where the guard followed little-endian.
    QTest::newRow("UTF-16LE declared UTF-16BE") << Encoder([](const QString &text) {
        // There is no mark. The declaration is little-endian and claims big-endian, and the text
        // after it really is big-endian.
        return utf16(declaration("UTF-16BE"), false) + utf16(text, true);
    }) << false;
    QTest::newRow("UTF-16 by its byte-order mark, declared UTF-16LE")
        << Encoder([](const QString &text) {
               // The FE FF mark and the declaration are big-endian, while the text after them is
               // little-endian, as the declaration claims.
               return "\xFE\xFF" + utf16(declaration("UTF-16LE"), true) + utf16(text, false);
           })
        << false;
}

QString workbookText()
{
    // Index 2 of the fixture's parts is the workbook part, read back as UTF-8 text so that each
    // Encoder can re-encode it.
    return QString::fromUtf8(testing::handMadeParts(sheetName, worksheetBody).at(2).second);
}

QString worksheetText()
{
    return QString::fromUtf8(testing::handMadeParts(sheetName, worksheetBody).at(3).second);
}

} // namespace

class TestPartEncodings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void worksheetNames_data() { addEncodingRows(); }
    void worksheetNames();
    void worksheetNamesRefuseADocumentType_data() { addEncodingRows(); }
    void worksheetNamesRefuseADocumentType();
    void importedRows_data() { addEncodingRows(); }
    void importedRows();
    void importRefusesADocumentType_data() { addEncodingRows(); }
    void importRefusesADocumentType();

private:
    // The one-sheet workbook with part `index` (2 the workbook, 3 the worksheet) as given.
    QString writeWorkbook(int index, const QByteArray &part);
    testing::HelperRun import(testing::TestServer &server, const QString &workbook);

    // A single directory serves the whole case, so every call to writeWorkbook overwrites the same
    // w.xlsx.
    QTemporaryDir dir;
};

void TestPartEncodings::initTestCase()
{
    // Stops the case early if this Qt build lacks a codec. The EBCDIC row calls fromUnicode on the
    // codec it looks up without checking for null.
    QVERIFY(QTextCodec::codecForName("IBM037"));
    QVERIFY(QTextCodec::codecForName("UTF-7"));
}

QString TestPartEncodings::writeWorkbook(int index, const QByteArray &part)
{
    QList<QPair<QString, QByteArray>> parts = testing::handMadeParts(sheetName, worksheetBody);
    parts[index].second = part;
    const QString path = dir.filePath("w.xlsx");
    // An empty path signals a failed write, and each test rejects it with QVERIFY before running
    // the tool.
    return testing::writeZip(path, parts) ? path : QString();
}

testing::HelperRun TestPartEncodings::import(testing::TestServer &server, const QString &workbook)
{
    const QJsonArray items{
        QJsonObject{{"id", "11"}, {"name", "Cash"}, {"code", "A01"}, {"compute_mode", 1}}};
    // The item list is answered with the single item as JSON. This must be set before the tool
    // starts.
    server.reply("GET", "/api/fina-stat-detail-list/",
                 {200, QJsonDocument(items).toJson().toStdString()});
    server.setHandler([](const testing::RecordedRequest &request) {
        // Every other request gets 200 with its own body echoed back if it is a PUT, and 404
        // otherwise.
        return testing::ScriptedReply{request.method == "PUT" ? 200 : 404, request.body};
    });
    // The tool gets the server URL plus "api/", token "t", "S1" for -s, the workbook file and the
    // sheet name to import.
    return testing::runTool("import_from_excel.exe",
                            {"-a", QString::fromStdString(server.baseUrl()) + "api/", "-t", "t",
                             "-s", "S1", "-f", workbook, "-n", sheetName});
}

// A workbook part in UTF-8 or UTF-16 is read; in any other encoding it is refused, however the
// encoding is given: by the first bytes, as UTF-32, or by the XML declaration.
void TestPartEncodings::worksheetNames()
{
    QFETCH(Encoder, encode);
    QFETCH(bool, taken);
    const QString path = writeWorkbook(2, encode(workbookText()));
    QVERIFY(!path.isEmpty());

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    // A refused part must end with exit code 2 and print nothing. An accepted one prints exactly
    // the single sheet name.
    QCOMPARE(run.exitCode, taken ? 0 : 2);
    QCOMPARE(QString::fromUtf8(run.out), taken ? sheetName : QString());
}

// The guard follows every encoding the reader reads, so a document type never reaches it.
void TestPartEncodings::worksheetNamesRefuseADocumentType()
{
    QFETCH(Encoder, encode);
    // The entity stands in for the sheet name, so the name could only be printed by expanding it.
    const QString path =
        writeWorkbook(2, encode(withEntity(workbookText(), QStringLiteral("workbook"), sheetName)));
    QVERIFY(!path.isEmpty());

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    // Exit code 2 is expected in every row, including the encodings that worksheetNames accepts.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
}

void TestPartEncodings::importedRows()
{
    QFETCH(Encoder, encode);
    QFETCH(bool, taken);
    const QString path = writeWorkbook(3, encode(worksheetText()));
    QVERIFY(!path.isEmpty());
    testing::TestServer server;

    const testing::HelperRun run = import(server, path);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // A refusal is reported as err_code 4, with no request sent. An accepted part leads to exactly
    // two requests.
    QCOMPARE(run.errCode(), taken ? 0 : 4);
    QCOMPARE(server.requestCount(), std::size_t(taken ? 2 : 0));
    // The message must name the worksheet part's path, followed by a fullwidth colon.
    if (!taken)
        QVERIFY2(run.errMessage().contains(QStringLiteral("xl/worksheets/sheet1.xml：")),
                 qPrintable(run.errMessage()));
}

// A label an entity gives is never imported, whatever the encoding.
void TestPartEncodings::importRefusesADocumentType()
{
    QFETCH(Encoder, encode);
    const QString path = writeWorkbook(
        3,
        encode(withEntity(worksheetText(), QStringLiteral("worksheet"), QStringLiteral("Cash"))));
    QVERIFY(!path.isEmpty());
    testing::TestServer server;

    const testing::HelperRun run = import(server, path);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 4);
    // No request at all, so the refusal comes before the item list is fetched.
    QCOMPARE(server.requestCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestPartEncodings)
#include "tst_partencodings.moc"
