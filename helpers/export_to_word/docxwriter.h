#pragma once

#include <QJsonObject>
#include <QString>

namespace vorn::tool {

// Writes a report.json object whose tables keep to their columns as an Office Open XML
// word-processing package at `path`. The document part goes to the package as it is made; the
// package is renamed over `path` only when it is whole and every part was written.
bool writeDocx(const QJsonObject &report, const QString &path, QString *error);

} // namespace vorn::tool
