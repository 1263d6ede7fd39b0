/*
 * Converts analysis records to and from JSON objects with the jsonfields helpers. Tasks, common
 * settings and period settings are written field by field into an object the caller owns. Only the
 * fields a request carries are written; ids, urls, results and times of creation on tasks are left
 * out. Tasks and common settings are read back from replies, with each listed field filled from
 * its own key.
 */
#include "analyze.h"

#include "jsonfields.h"

#include <QJsonArray>

#include <algorithm>

namespace vorn {

using namespace jsonfields;

AnalyzePeriodSetting::AnalyzePeriodSetting()
{
    // A derived constructor cannot name base members in its initializer list, so the fields of
    // AnalyzePeriod are set here in the body.
    period_type = 0;
    period = "2019-12-31";
}

void analyzeActionToJson(const AnalyzeAction &action, QJsonObject &obj)
{
    obj.insert(QStringLiteral("company"), textValue(action.company));
    obj.insert(QStringLiteral("period_setting"), textValue(action.period_setting));
    // state is the only task field written as a number; the rest are text.
    obj.insert(QStringLiteral("state"), number(action.state));
    obj.insert(QStringLiteral("competitors"), textValue(action.competitors));
    obj.insert(QStringLiteral("chapters"), textValue(action.chapters));
}

void parseAnalyzeAction(QJsonObject obj, AnalyzeAction &action)
{
    action.url = readText(obj, QStringLiteral("url"));
    action.id = readText(obj, QStringLiteral("id"));
    // Every '-' is removed, so an id such as "1a2b-3c" is held as "1a2b3c", matching the header's
    // rule.
    action.id.erase(std::remove(action.id.begin(), action.id.end(), '-'), action.id.end());
    action.company = readText(obj, QStringLiteral("company"));
    action.period_setting = readText(obj, QStringLiteral("period_setting"));
    action.competitors = readText(obj, QStringLiteral("competitors"));
    action.state = readInt(obj, QStringLiteral("state"));
    action.result = readText(obj, QStringLiteral("result"));
    action.result_attachment = readText(obj, QStringLiteral("result_attachment"));
    action.attachment_password = readText(obj, QStringLiteral("attachment_password"));
    action.create_time = readText(obj, QStringLiteral("create_time"));
    action.create_user = readInt(obj, QStringLiteral("create_user"));

    const QJsonValue problems = obj.value(QStringLiteral("problems"));
    // With "problems" missing or not an array, action.problems is left as it was; otherwise the
    // elements are appended after any entries already there.
    if (!problems.isArray())
        return;
    appendEach(problems.toArray(), action.problems, [](const QJsonObject &p, AnalyzeProblem &pr) {
        pr.problem_code = readInt(p, QStringLiteral("problem_code"));
        pr.detail = readText(p, QStringLiteral("detail"));
        pr.is_public = readFlag(p, QStringLiteral("public"));
        pr.create_time = readText(p, QStringLiteral("create_time"));
    });
}

void analyzeCommonSettingToJson(const std::shared_ptr<AnalyzeCommonSetting> &setting,
                                QJsonObject &obj)
{
    // Precondition: setting is not null, because it is dereferenced directly.
    const AnalyzeCommonSetting &s = *setting;
    obj.insert(QStringLiteral("currency_unit_type"), number(s.currency_unit_type));
    // Booleans go in as JSON booleans. id and spare_text are not written.
    obj.insert(QStringLiteral("use_thousand_separator"), s.use_thousand_separator);
    obj.insert(QStringLiteral("enable_compare_multiple_companies"),
               s.enable_compare_multiple_companies);
    obj.insert(QStringLiteral("my_company_name"), textValue(s.my_company_name));
    obj.insert(QStringLiteral("my_company_phone"), textValue(s.my_company_phone));
    obj.insert(QStringLiteral("my_company_fax"), textValue(s.my_company_fax));
    obj.insert(QStringLiteral("my_company_address"), textValue(s.my_company_address));
    obj.insert(QStringLiteral("my_company_postcode"), textValue(s.my_company_postcode));
    obj.insert(QStringLiteral("create_time"), textValue(s.create_time));
    obj.insert(QStringLiteral("create_user"), number(s.create_user));
}

void parseAnalyzeCommonSetting(const QJsonObject &obj,
                               const std::shared_ptr<AnalyzeCommonSetting> &setting)
{
    // The record is filled in place, so every holder of the same shared_ptr sees the values that
    // were read.
    AnalyzeCommonSetting &s = *setting;
    s.id = readText(obj, QStringLiteral("id"));
    s.currency_unit_type = readInt(obj, QStringLiteral("currency_unit_type"));
    s.use_thousand_separator = readFlag(obj, QStringLiteral("use_thousand_separator"));
    s.enable_compare_multiple_companies =
        readFlag(obj, QStringLiteral("enable_compare_multiple_companies"));
    s.my_company_name = readText(obj, QStringLiteral("my_company_name"));
    s.my_company_phone = readText(obj, QStringLiteral("my_company_phone"));
    s.my_company_fax = readText(obj, QStringLiteral("my_company_fax"));
    s.my_company_address = readText(obj, QStringLiteral("my_company_address"));
    s.my_company_postcode = readText(obj, QStringLiteral("my_company_postcode"));
    s.create_time = readText(obj, QStringLiteral("create_time"));
    s.create_user = readInt(obj, QStringLiteral("create_user"));
}

void analyzePeriodSettingToJson(const AnalyzePeriodSetting &setting, QJsonObject &obj)
{
    obj.insert(QStringLiteral("name"), textValue(setting.name));
    obj.insert(QStringLiteral("is_template"), setting.is_template);
    obj.insert(QStringLiteral("period_type"), number(setting.period_type));
    obj.insert(QStringLiteral("period"), textValue(setting.period));
    // Each comparer carries only its period and period_type; its url and id are not written.
    QJsonArray comparers;
    for (const AnalyzePeriod &p : setting.comparers) {
        QJsonObject element;
        element.insert(QStringLiteral("period"), textValue(p.period));
        element.insert(QStringLiteral("period_type"), number(p.period_type));
        comparers.append(element);
    }
    obj.insert(QStringLiteral("comparers"), comparers);
}

} // namespace vorn
