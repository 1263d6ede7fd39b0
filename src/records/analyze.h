#pragma once

#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// The common analysis settings ("common-setting/").
struct AnalyzeCommonSetting
{
    std::string id;
    std::int32_t currency_unit_type = 0;
    bool use_thousand_separator = false;
    bool enable_compare_multiple_companies = false;
    std::string spare_text;
    std::string my_company_name;
    std::string my_company_phone;
    std::string my_company_fax;
    std::string my_company_address;
    std::string my_company_postcode;
    std::string create_time;
    std::int32_t create_user = 0;
};

// One analysis period, named by its kind and end date.
struct AnalyzePeriod
{
    AnalyzePeriod() = default;

    std::string url;
    std::string id;
    std::uint32_t period_type = 0;
    std::string period;
};

// The analysed period (the base) and the comparison periods ("analyze-period-setting-core-list/").
struct AnalyzePeriodSetting : public AnalyzePeriod
{
    AnalyzePeriodSetting();

    std::string name;
    bool is_template = false;
    std::string create_time;
    std::int32_t create_user = 0;
    std::vector<AnalyzePeriod> comparers;
};

// One problem the service reports for an analysis task.
struct AnalyzeProblem
{
    AnalyzeProblem() = default;

    std::string spare_text;
    std::int32_t problem_code = 0;
    std::string detail;
    bool is_public = false; // JSON "public"
    std::string create_time;
};

// Task states ("state").
constexpr std::int32_t analyzeStateNew = 0;
constexpr std::int32_t analyzeStateProblems = 80;
constexpr std::int32_t analyzeStateReady = 100;

// One analysis task ("analyze-action-list/"); its id is held without any "-".
struct AnalyzeAction
{
    AnalyzeAction() = default;

    std::string url;
    std::string id;
    std::string company;
    std::string period_setting;
    std::string competitors;
    std::string chapters;
    std::int32_t state = 0;
    std::string result;
    std::string result_attachment;
    std::string attachment_password;
    std::string create_time;
    std::int32_t create_user = 0;
    std::vector<AnalyzeProblem> problems;
};

void analyzeActionToJson(const AnalyzeAction &action, QJsonObject &obj);
// Reads a task reply into action; "chapters" is not read and problems are appended.
void parseAnalyzeAction(QJsonObject obj, AnalyzeAction &action);
void analyzeCommonSettingToJson(const std::shared_ptr<AnalyzeCommonSetting> &setting,
                                QJsonObject &obj);
void parseAnalyzeCommonSetting(const QJsonObject &obj,
                               const std::shared_ptr<AnalyzeCommonSetting> &setting);
void analyzePeriodSettingToJson(const AnalyzePeriodSetting &setting, QJsonObject &obj);

} // namespace vorn
