#pragma once

#include <QJsonObject>
#include <QString>

namespace vorn::tool {

enum class DocxResult { Written, TooLarge, Failed };

// Writes a report.json object whose tables keep to their columns as an Office Open XML
// word-processing package at `path`. The document part goes to the package as it is made; the
// package is renamed over `path` only when it is whole and every part was written. The part is
// made once to learn its size before anything is written: one of more than `maxDocumentBytes`
// is not written at all (TooLarge), which bounds the time and the package's unpacked size.
DocxResult writeDocx(const QJsonObject &report, const QString &path, qint64 maxDocumentBytes,
                     QString *error);

} // namespace vorn::tool
