#include "analyzeproblemmodel.h"

AnalyzeProblemModel::AnalyzeProblemModel(QObject *parent)
    : RecordTableModel({{QStringLiteral("错误类型"),
                         [](const vorn::AnalyzeProblem &p) { return QVariant(p.problem_code); }},
                        {QStringLiteral("详情"),
                         [](const vorn::AnalyzeProblem &p) {
                             return QVariant(QString::fromStdString(p.detail));
                         }}},
                       parent)
{}
