/*
 * Turns indicator records into seven read-only text columns, each a header paired with the getter
 * that reads its field. The last argument is the text used when an unexpected column is asked for,
 * with a %1 placeholder.
 */
#include "finaindicdetailtablemodel.h"

#include "helpers.h"

using vorn::text;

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
                // The stored ISO time is shown converted to local time text.
                return text(vorn::isoToLocalTimeText(d.create_time));
            }},
           {QStringLiteral("创建者"),
            [](const vorn::FinaIndicDetail &d) { return text(d.create_user_name); }},
           {QStringLiteral("简介"), [](const vorn::FinaIndicDetail &d) { return text(d.desc); }}},
          parent, QStringLiteral("unexpected column happened. in FinaIndicDetailTableModel  %1"))
{}
