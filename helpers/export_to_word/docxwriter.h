#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace vorn::tool {

struct ReportTable
{
    QStringList columns;
    QVector<QStringList> rows;
};

struct ReportSection
{
    QString heading;
    QStringList paragraphs;
    QVector<ReportTable> tables;
};

struct Report
{
    QString title;
    QVector<ReportSection> sections;
};

// A display text that reads as a number ("1,234.50", "-3.2", "12%"): right-aligned in tables.
bool readsAsNumber(const QString &text);

// The main part of the document, word/document.xml.
QByteArray documentXml(const Report &report);

// Writes `report` as an Office Open XML word-processing package. libzip writes a temporary file
// beside `path` and renames it over `path` only when the whole package is written.
bool writeDocx(const Report &report, const QString &path, QString *error);

} // namespace vorn::tool
