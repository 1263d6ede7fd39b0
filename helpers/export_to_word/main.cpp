// export_to_word.exe -r RAWDIR -o OUTDIR: turns an unpacked analysis package (manifest.json and
// report.json in RAWDIR) into OUTDIR/分析报告.docx.

#include "docxwriter.h"
#include "toolprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vorn::tool;

namespace {

enum Code { Ok = 0, BadUsage = 1, MissingPackage = 2, MalformedPackage = 3, WriteError = 4 };

const QString failurePrefix = QStringLiteral("导出失败：");
const QString documentName = QStringLiteral("分析报告.docx");
constexpr qint64 maxJsonBytes = 64 * 1024 * 1024;

enum class Read { Ok, Missing, Malformed };

Read readObject(const QString &path, QJsonObject *object)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Read::Missing;
    if (file.size() > maxJsonBytes)
        return Read::Malformed;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Read::Malformed;
    *object = document.object();
    return Read::Ok;
}

bool readStrings(const QJsonValue &value, QStringList *strings)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return false;
        *strings << item.toString();
    }
    return true;
}

bool readReport(const QJsonObject &object, Report *report)
{
    if (!object.value(QLatin1String("title")).isString() ||
        !object.value(QLatin1String("sections")).isArray())
        return false;
    report->title = object.value(QLatin1String("title")).toString();
    for (const QJsonValue &sectionValue : object.value(QLatin1String("sections")).toArray()) {
        const QJsonObject sectionObject = sectionValue.toObject();
        ReportSection section;
        if (!sectionObject.value(QLatin1String("heading")).isString() ||
            !readStrings(sectionObject.value(QLatin1String("paragraphs")), &section.paragraphs) ||
            !sectionObject.value(QLatin1String("tables")).isArray())
            return false;
        section.heading = sectionObject.value(QLatin1String("heading")).toString();
        for (const QJsonValue &tableValue :
             sectionObject.value(QLatin1String("tables")).toArray()) {
            const QJsonObject tableObject = tableValue.toObject();
            ReportTable table;
            if (!readStrings(tableObject.value(QLatin1String("columns")), &table.columns) ||
                !tableObject.value(QLatin1String("rows")).isArray())
                return false;
            for (const QJsonValue &rowValue : tableObject.value(QLatin1String("rows")).toArray()) {
                QStringList row;
                if (!readStrings(rowValue, &row))
                    return false;
                table.rows << row;
            }
            section.tables << table;
        }
        report->sections << section;
    }
    return true;
}

int run(const QString &rawDir, const QString &outDir)
{
    const QDir raw(rawDir);
    if (rawDir.isEmpty() || !raw.exists())
        return finish(MissingPackage,
                      failurePrefix + QStringLiteral("找不到分析报告数据文件夹 %1").arg(rawDir));
    QJsonObject manifest;
    QJsonObject reportObject;
    for (const auto &[name, object] : {std::pair{QStringLiteral("manifest.json"), &manifest},
                                       std::pair{QStringLiteral("report.json"), &reportObject}}) {
        const Read read = readObject(raw.filePath(name), object);
        if (read == Read::Missing)
            return finish(MissingPackage,
                          failurePrefix + QStringLiteral("分析报告数据缺少 %1").arg(name));
        if (read == Read::Malformed)
            return finish(MalformedPackage,
                          failurePrefix + QStringLiteral("分析报告数据 %1 无法识别").arg(name));
    }
    Report report;
    if (manifest.value(QLatin1String("format")).toString() !=
            QLatin1String("kavrelo-analysis-package") ||
        manifest.value(QLatin1String("version")).toInt() != 1)
        return finish(MalformedPackage,
                      failurePrefix + QStringLiteral("分析报告数据的格式或版本不受支持"));
    if (!readReport(reportObject, &report))
        return finish(MalformedPackage,
                      failurePrefix + QStringLiteral("分析报告数据 report.json 无法识别"));

    if (outDir.isEmpty() || !QDir().mkpath(outDir))
        return finish(WriteError, failurePrefix + QStringLiteral("无法创建文件夹 %1").arg(outDir));
    QString error;
    const QString target = QDir(outDir).filePath(documentName);
    if (!writeDocx(report, target, &error)) {
        note(QStringLiteral("writing the document failed: %1").arg(error));
        return finish(WriteError, failurePrefix + QStringLiteral("无法写入 %1").arg(target));
    }
    note(QStringLiteral("written %1").arg(QDir::toNativeSeparators(target)));
    return finish(Ok, QString());
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    QCoreApplication app(argc, argv);
    const Options options = parsePairs(args, {QStringLiteral("-r"), QStringLiteral("-o")});
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options.value(QStringLiteral("-r")), options.value(QStringLiteral("-o")));
}
