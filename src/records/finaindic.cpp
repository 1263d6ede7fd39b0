/*
 * Converts indicator packages, and the indicators inside them, between the record structs and
 * JSON. The two ToJson functions write an object to send, and the two parse functions fill a
 * vector from a reply array, one record per element, through appendEach. The writers leave out
 * url, id and create_user_name, which the parsers do read, so those three fields only ever travel
 * from a reply into a record.
 */
#include "finaindic.h"

#include "jsonfields.h"

namespace vorn {

using namespace jsonfields;

// summary must be non-null, since it is dereferenced without a check. insert replaces a key that
// obj already holds, so writing into a reused object overwrites the earlier values.
void finaIndicSummaryToJson(const std::shared_ptr<FinaIndicSummary> &summary, QJsonObject &obj)
{
    obj.insert(QStringLiteral("name"), textValue(summary->name));
    obj.insert(QStringLiteral("is_staff_only"), summary->is_staff_only);
    obj.insert(QStringLiteral("sorting_factor"), number(summary->sorting_factor));
    obj.insert(QStringLiteral("create_time"), textValue(summary->create_time));
    obj.insert(QStringLiteral("create_user"), number(summary->create_user));
    obj.insert(QStringLiteral("desc"), textValue(summary->desc));
}

// Works like the package writer, with code, summary and formula in place of is_staff_only. detail
// must be non-null as well.
void finaIndicDetailToJson(const std::shared_ptr<FinaIndicDetail> &detail, QJsonObject &obj)
{
    obj.insert(QStringLiteral("name"), textValue(detail->name));
    obj.insert(QStringLiteral("code"), textValue(detail->code));
    obj.insert(QStringLiteral("summary"), textValue(detail->summary));
    obj.insert(QStringLiteral("formula"), textValue(detail->formula));
    obj.insert(QStringLiteral("sorting_factor"), number(detail->sorting_factor));
    obj.insert(QStringLiteral("create_time"), textValue(detail->create_time));
    obj.insert(QStringLiteral("create_user"), number(detail->create_user));
    obj.insert(QStringLiteral("desc"), textValue(detail->desc));
}

void parseFinaIndicSummaries(const QJsonArray &array, std::vector<FinaIndicSummary> &summaries)
{
    // The lambda fills one record from one array object and assigns every field of the struct, so
    // a parsed record holds only what the read helpers made of that object.
    appendEach(array, summaries, [](const QJsonObject &obj, FinaIndicSummary &s) {
        s.url = readText(obj, QStringLiteral("url"));
        s.id = readText(obj, QStringLiteral("id"));
        s.name = readText(obj, QStringLiteral("name"));
        s.is_staff_only = readFlag(obj, QStringLiteral("is_staff_only"));
        s.sorting_factor = readUnsigned(obj, QStringLiteral("sorting_factor"));
        s.create_time = readText(obj, QStringLiteral("create_time"));
        s.create_user = readUnsigned(obj, QStringLiteral("create_user"));
        s.create_user_name = readText(obj, QStringLiteral("create_user_name"));
        s.desc = readText(obj, QStringLiteral("desc"));
    });
}

void parseFinaIndicDetails(const QJsonArray &array, std::vector<FinaIndicDetail> &details)
{
    // As for packages, every field of FinaIndicDetail is assigned here, the formula included as
    // plain text.
    appendEach(array, details, [](const QJsonObject &obj, FinaIndicDetail &d) {
        d.url = readText(obj, QStringLiteral("url"));
        d.id = readText(obj, QStringLiteral("id"));
        d.name = readText(obj, QStringLiteral("name"));
        d.code = readText(obj, QStringLiteral("code"));
        d.summary = readText(obj, QStringLiteral("summary"));
        d.formula = readText(obj, QStringLiteral("formula"));
        d.sorting_factor = readUnsigned(obj, QStringLiteral("sorting_factor"));
        d.create_time = readText(obj, QStringLiteral("create_time"));
        d.create_user = readUnsigned(obj, QStringLiteral("create_user"));
        d.create_user_name = readText(obj, QStringLiteral("create_user_name"));
        d.desc = readText(obj, QStringLiteral("desc"));
    });
}

} // namespace vorn
