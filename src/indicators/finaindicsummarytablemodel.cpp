#include "finaindicsummarytablemodel.h"

#include "helpers.h"

#include <QtDebug>

namespace {

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

FinaIndicSummaryTableModel::FinaIndicSummaryTableModel(QObject *parent)
    : RecordTableModel(
          {{QStringLiteral("名称"), [](const vorn::FinaIndicSummary &s) { return text(s.name); }},
           {QStringLiteral("创建时间"),
            [](const vorn::FinaIndicSummary &s) {
                return text(vorn::isoToLocalTimeText(s.create_time));
            }},
           {QStringLiteral("创建者"),
            [](const vorn::FinaIndicSummary &s) { return text(s.create_user_name); }},
           {QStringLiteral("简介"), [](const vorn::FinaIndicSummary &s) { return text(s.desc); }}},
          parent)
{}

QVariant FinaIndicSummaryTableModel::headerData(int section, Qt::Orientation orientation,
                                                int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal &&
        (section < 0 || section >= columnCount()))
        qWarning() << "unexpected column happened. in FinaIndicSummaryTableModel " << section;
    return RecordTableModel::headerData(section, orientation, role);
}
