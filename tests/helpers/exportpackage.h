#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QTemporaryDir;

namespace testing {

extern const QString exportTaskId;
extern const QString exportDocumentName; // what the export writes into OUTDIR

// A valid manifest.json object of an analysis package.
QJsonObject exportManifest();

// RAWDIR of an unpacked package in `dir` holding the two files (a null text: no such file).
QString makeExportPackage(const QTemporaryDir &dir, const QByteArray &manifestJson,
                          const QByteArray &reportJson);

} // namespace testing
