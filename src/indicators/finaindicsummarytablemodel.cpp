/*
 * Builds a read-only table model over FinaIndicSummary records by handing the base class four
 * columns, each a header paired with a lambda that gives that column's cell text from one record.
 * The creation time is turned into local time text first. The last argument, with its %1 slot,
 * goes to the base class along with the parent.
 */
#include "finaindicsummarytablemodel.h"

#include "helpers.h"

using vorn::text;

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
          parent, QStringLiteral("unexpected column happened. in FinaIndicSummaryTableModel  %1"))
{}
