/*
 * Indexes the statement's items by trimmed name and by trimmed code in two sets, all items and
 * manual-input items only, keeping the first index for each key. find tries the text as a name
 * first, then as a code. With manualOnly it reports a name held by two manual items as ambiguous.
 */
#include "itemindex.h"

#include <QJsonObject>

namespace vorn::tool {

namespace {

constexpr int manualInput = 1;

} // namespace

QString textOf(const QJsonValue &value)
{
    // Numbers print with 17 significant digits, so an id sent as 12 reads "12" and large ids keep
    // every digit.
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 17) : value.toString();
}

ItemIndex::ItemIndex(const QJsonArray &items)
{
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject item = items.at(i).toObject();
        const QString name = textOf(item.value(QLatin1String("name"))).trimmed();
        const QString code = textOf(item.value(QLatin1String("code"))).trimmed();
        // A missing compute_mode reads as -1, so such an item is indexed in all only.
        const bool isManual = item.value(QLatin1String("compute_mode")).toInt(-1) == manualInput;
        for (Names *names : {&all, &manual}) {
            if (names == &manual && !isManual)
                continue;
            if (!names->byName.contains(name))
                names->byName.insert(name, i);
            else
                names->namesTwice.insert(name);
            if (!names->byCode.contains(code))
                names->byCode.insert(code, i);
        }
    }
}

int ItemIndex::find(const QString &name, bool manualOnly) const
{
    const Names &names = manualOnly ? manual : all;
    if (manualOnly && names.namesTwice.contains(name))
        return ambiguous;
    // The code lookup is only the fallback value, so an item's name wins over another item's equal
    // code.
    return names.byName.value(name, names.byCode.value(name, -1));
}

} // namespace vorn::tool
