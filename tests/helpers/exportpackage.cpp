/*
 * Builds the fixtures for tests of the analysis-package export: a valid manifest object, and an
 * unpacked package folder under a temporary directory. makeExportPackage writes whichever of
 * manifest.json and report.json it is given under raw_reports/ followed by exportTaskId, so the
 * folder name always matches the task_id in exportManifest().
 */
#include "exportpackage.h"
#include "workbookfixture.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

namespace testing {

const QString exportTaskId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString exportDocumentName = QStringLiteral("分析报告.docx");

QJsonObject exportManifest()
{
    return QJsonObject{
        {"format", "kavrelo-analysis-package"},
        {"version", 1},
        {"task_id", exportTaskId},
        {"company", QJsonObject{{"id", "7"}, {"name", "示例股份有限公司"}}},
        {"competitors", QJsonArray()},
        {"period_type", 0},
        {"period", "2023-12-31"},
        {"comparers", QJsonArray{QJsonObject{{"period", "2022-12-31"}, {"period_type", 0}}}},
        {"chapters", "0"},
        {"money_unit", 0},
        {"separator", 1},
        {"created", "2026-12-14T08:00:00Z"}};
}

QString makeExportPackage(const QTemporaryDir &dir, const QByteArray &manifestJson,
                          const QByteArray &reportJson)
{
    // The folder is named after exportTaskId, the same id the manifest carries as task_id; mkpath
    // also creates raw_reports.
    const QString raw = dir.filePath("raw_reports/" + exportTaskId);
    QDir().mkpath(raw);
    // A null array skips the file, so a test can build a package that lacks either file. An empty
    // but non-null array still writes an empty file.
    if (!manifestJson.isNull())
        writeFile(raw + "/manifest.json", manifestJson);
    if (!reportJson.isNull())
        writeFile(raw + "/report.json", reportJson);
    return raw;
}

} // namespace testing
