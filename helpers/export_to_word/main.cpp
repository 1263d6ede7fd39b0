// export_to_word.exe -r RAWDIR -o OUTDIR: turns an unpacked analysis package (manifest.json and
// report.json in RAWDIR) into OUTDIR/分析报告.docx.

#include "docxwriter.h"
#include "jsonvalues.h"
#include "termination.h"
#include "toolprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace vorn::tool;

namespace {

// The exit codes passed to finish; every failure path returns one of them with its message.
enum Code { Ok = 0, BadUsage = 1, MissingPackage = 2, MalformedPackage = 3, WriteError = 4 };

const QString failurePrefix = QStringLiteral("导出失败：");
const QString documentName = QStringLiteral("分析报告.docx");
// The file size is checked before reading, so a larger file is never loaded.
constexpr qint64 maxJsonBytes = 64 * 1024 * 1024;
// Qt holds a parsed value in some tens of bytes, whatever its text: the count bounds the memory
// of the shortest values, the bytes that of long texts.
constexpr qint64 maxJsonValues = KAVRELO_EXPORT_MAX_JSON_VALUES;
// Passed to writeDocx as the most the document part may take.
constexpr qint64 maxDocumentBytes = KAVRELO_EXPORT_MAX_DOCUMENT_BYTES;

enum class Read { Ok, Missing, Malformed, TooLarge };

// Limits are tested from cheapest to dearest: the file size before reading, then the value count
// before parsing. A file under 64 MiB made of many tiny values is thus refused before
// QJsonDocument builds any of them. Missing also covers a file that exists but cannot be opened.
Read readObject(const QString &path, QJsonObject *object)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Read::Missing;
    if (file.size() > maxJsonBytes)
        return Read::TooLarge;
    const QByteArray json = file.readAll();
    if (countJsonValues(json, maxJsonValues) > maxJsonValues)
        return Read::TooLarge;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON whose top level is an array or scalar is also Malformed, as only an object is
    // used.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Read::Malformed;
    *object = document.object();
    return Read::Ok;
}

// Any array of strings, the empty one included; anything else, even null, is refused.
bool isTexts(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(),
                       [](const QJsonValue &item) { return item.isString(); });
}

// Every row has as many cells as its table has columns; the document is written from the object
// as it is, so nothing here is copied.
bool isTable(const QJsonValue &value)
{
    // toObject() of a non-object gives an empty object, whose missing columns fail the test below.
    const QJsonObject table = value.toObject();
    const QJsonValue columns = table.value(QLatin1String("columns"));
    const QJsonValue rows = table.value(QLatin1String("rows"));
    if (!isTexts(columns) || !rows.isArray())
        return false;
    const int count = columns.toArray().size();
    const QJsonArray rowArray = rows.toArray();
    return std::all_of(rowArray.begin(), rowArray.end(), [count](const QJsonValue &row) {
        // A row of the wrong length is refused here, as DocumentXml reads cells by column index
        // without a bounds check of its own.
        return isTexts(row) && row.toArray().size() == count;
    });
}

bool isSection(const QJsonValue &value)
{
    const QJsonObject section = value.toObject();
    // A section needs all three keys: a string heading, an array of strings for paragraphs, and an
    // array of valid tables.
    if (!section.value(QLatin1String("heading")).isString() ||
        !isTexts(section.value(QLatin1String("paragraphs"))) ||
        !section.value(QLatin1String("tables")).isArray())
        return false;
    const QJsonArray tables = section.value(QLatin1String("tables")).toArray();
    return std::all_of(tables.begin(), tables.end(), isTable);
}

bool isReport(const QJsonObject &report)
{
    // Only title and sections are needed; other keys in the report are ignored.
    if (!report.value(QLatin1String("title")).isString() ||
        !report.value(QLatin1String("sections")).isArray())
        return false;
    const QJsonArray sections = report.value(QLatin1String("sections")).toArray();
    return std::all_of(sections.begin(), sections.end(), isSection);
}

// Everything is checked before the output folder is made: the raw folder, both files, the
// manifest's format and version, then the report's shape. A bad package thus leaves nothing
// behind.
int run(const QString &rawDir, const QString &outDir)
{
    const QDir raw(rawDir);
    if (rawDir.isEmpty() || !raw.exists())
        return finish(MissingPackage,
                      failurePrefix + QStringLiteral("找不到分析报告数据文件夹 %1").arg(rawDir));
    QJsonObject manifest;
    QJsonObject reportObject;
    // The manifest is read first, so when both files are at fault, its problem is the one
    // reported.
    for (const auto &[name, object] : {std::pair{QStringLiteral("manifest.json"), &manifest},
                                       std::pair{QStringLiteral("report.json"), &reportObject}}) {
        const Read read = readObject(raw.filePath(name), object);
        if (read == Read::Missing)
            return finish(MissingPackage,
                          failurePrefix + QStringLiteral("分析报告数据缺少 %1").arg(name));
        if (read == Read::Malformed)
            return finish(MalformedPackage,
                          failurePrefix + QStringLiteral("分析报告数据 %1 无法识别").arg(name));
        // Too large is reported with the malformed-package code, with its own message.
        if (read == Read::TooLarge)
            return finish(MalformedPackage,
                          failurePrefix + QStringLiteral("分析报告数据 %1 过大").arg(name));
    }
    // A missing or non-numeric version reads as 0 and is refused like any version other than 1.
    if (manifest.value(QLatin1String("format")).toString() !=
            QLatin1String("kavrelo-analysis-package") ||
        manifest.value(QLatin1String("version")).toInt() != 1)
        return finish(MalformedPackage,
                      failurePrefix + QStringLiteral("分析报告数据的格式或版本不受支持"));
    if (!isReport(reportObject))
        return finish(MalformedPackage,
                      failurePrefix + QStringLiteral("分析报告数据 report.json 无法识别"));

    // mkpath succeeds for a folder that already exists.
    if (outDir.isEmpty() || !QDir().mkpath(outDir))
        return finish(WriteError, failurePrefix + QStringLiteral("无法创建文件夹 %1").arg(outDir));
    QString error;
    const QString target = QDir(outDir).filePath(documentName);
    DocxResult written = DocxResult::Failed;
    {
        // Its scope covers the call to writeDocx and ends as soon as writeDocx returns.
        const UndoOnTermination undo;
        written = writeDocx(reportObject, target, maxDocumentBytes, &error);
    }
    // An oversized report is a fault of the package, not of writing, so it takes MalformedPackage;
    // the byte limit goes to note().
    if (written == DocxResult::TooLarge) {
        note(error);
        return finish(MalformedPackage,
                      failurePrefix + QStringLiteral("分析报告过大，无法写成文档"));
    }
    // Only the target path reaches the final message; libzip's error goes to note().
    if (written != DocxResult::Written) {
        note(QStringLiteral("writing the document failed: %1").arg(error));
        return finish(WriteError, failurePrefix + QStringLiteral("无法写入 %1").arg(target));
    }
    note(QStringLiteral("written %1").arg(QDir::toNativeSeparators(target)));
    return finish(Ok, QString());
}

} // namespace

int main(int argc, char **argv)
{
    // startTool and handleTermination are called before the QCoreApplication is made.
    const QStringList args = startTool(argc, argv);
    handleTermination();
    QCoreApplication app(argc, argv);
    // Takes the -r and -o values. An empty -r value is refused in run as a missing package, and an
    // empty -o value as a write error.
    const Options options = parsePairs(args, {QStringLiteral("-r"), QStringLiteral("-o")});
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options.value(QStringLiteral("-r")), options.value(QStringLiteral("-o")));
}
