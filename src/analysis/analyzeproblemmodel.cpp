#include "analyzeproblemmodel.h"

#include "constants.h"

AnalyzeProblemModel::AnalyzeProblemModel(QObject *parent)
    : RecordTableModel({{QStringLiteral("错误类型"),
                         [](const vorn::AnalyzeProblem &p) {
                             return QVariant(problemKindText(p.problem_code));
                         }},
                        {QStringLiteral("详情"),
                         [](const vorn::AnalyzeProblem &p) {
                             return QVariant(QString::fromStdString(p.detail));
                         }}},
                       parent)
{}

QString AnalyzeProblemModel::problemKindText(int code)
{
    // The service's codes: 1 a statement is missing, 2 the statements do not add up, 3 the
    // analysis ran past its time limit.
    switch (code) {
    case 1:
        return QString::fromStdString(problemKindMissingStatement);
    case 2:
        return QString::fromStdString(problemKindDataAnomaly);
    case 3:
        return QString::fromStdString(problemKindTimeLimit);
    default:
        return QString::number(code);
    }
}
