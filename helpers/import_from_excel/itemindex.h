#pragma once

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QString>

namespace vorn::tool {

// The statement's items by the text a row names them with, made once for all rows: the first item
// of that name, else the first whose code it is.
class ItemIndex
{
public:
    // Two manual-input items of the row's name: which one the row means is anyone's guess.
    static constexpr int ambiguous = -2;

    explicit ItemIndex(const QJsonArray &items);

    // The item's place in the list, -1 for none; with `manualOnly` among the manual-input items
    // only, the ones the import writes, or `ambiguous`.
    int find(const QString &name, bool manualOnly = true) const;

private:
    struct Names
    {
        QHash<QString, int> byName;
        QHash<QString, int> byCode;
        QSet<QString> namesTwice;
    };
    Names all;
    Names manual;
};

// An item's "id" or "code" as text, whether the service sent a text or a number.
QString textOf(const QJsonValue &value);

} // namespace vorn::tool
