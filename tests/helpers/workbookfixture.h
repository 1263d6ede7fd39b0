#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

namespace testing {

struct SheetSpec
{
    QString name;
    QVector<QPair<QVariant, QVariant>> rows; // columns A and B: text, number or invalid (empty)
};

// An .xlsx written with libxlsxwriter: shared strings, or inline strings with `inlineStrings`.
bool writeWorkbook(const QString &path, const QVector<SheetSpec> &sheets,
                   bool inlineStrings = false);

// A zip of the given parts, in order, for packages the writer library never makes.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts);

} // namespace testing
