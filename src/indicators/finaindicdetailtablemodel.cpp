#include "finaindicdetailtablemodel.h"

#include "helpers.h"

#include <QtDebug>

namespace {

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

FinaIndicDetailTableModel::FinaIndicDetailTableModel(QObject *parent)
    : RecordTableModel(
          {{QStringLiteral("id"), [](const vorn::FinaIndicDetail &d) { return text(d.id); }},
           {QStringLiteral("名称"), [](const vorn::FinaIndicDetail &d) { return text(d.name); }},
           {QStringLiteral("代码(code)"),
            [](const vorn::FinaIndicDetail &d) { return text(d.code); }},
           {QStringLiteral("求值公式"),
            [](const vorn::FinaIndicDetail &d) { return text(d.formula); }},
           {QStringLiteral("创建时间"),
            [](const vorn::FinaIndicDetail &d) {
                return text(vorn::isoToLocalTimeText(d.create_time));
            }},
           {QStringLiteral("创建者"),
            [](const vorn::FinaIndicDetail &d) { return text(d.create_user_name); }},
           {QStringLiteral("简介"), [](const vorn::FinaIndicDetail &d) { return text(d.desc); }}},
          parent)
{}

QVariant FinaIndicDetailTableModel::headerData(int section, Qt::Orientation orientation,
                                               int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal &&
        (section < 0 || section >= columnCount()))
        qWarning() << "unexpected column happened. in FinaIndicDetailTableModel " << section;
    return RecordTableModel::headerData(section, orientation, role);
}
