#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

namespace testing {

struct SheetContent
{
    QString name;
    QVector<QPair<QVariant, QVariant>> rows; // columns A and B: text, number or invalid (empty)
};

// An .xlsx written with libxlsxwriter: shared strings, or inline strings with `inlineStrings`.
bool writeWorkbook(const QString &path, const QVector<SheetContent> &sheets,
                   bool inlineStrings = false);

// A zip of the given parts, in order, for packages the writer library never makes.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts);

// Every member of a zip by name; empty when it cannot be read whole.
QMap<QString, QByteArray> readZip(const QString &path);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Namespaces of Office packages, for parts written by hand.
extern const QByteArray packageRelationshipsNs;
extern const QByteArray officeRelationshipsNs;
extern const QByteArray spreadsheetNs;

} // namespace testing
