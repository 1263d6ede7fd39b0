/*
 * Declares the records for indicator packages and for the indicators in them, as plain structs
 * that the four functions at the end fill from JSON and write back to it.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// One indicator formula package ("fina-indic-list/").
struct FinaIndicSummary
{
    std::string url;
    std::string id;
    std::string name;
    // These defaults apply only to records built in code, because the parse functions assign every
    // field.
    bool is_staff_only = false;
    std::uint32_t sorting_factor = 0;
    std::string create_time;
    std::uint32_t create_user = 0;
    std::string create_user_name;
    std::string desc;
};

// One indicator of a package ("fina-indic-detail-list/"); the formula is opaque text here.
struct FinaIndicDetail
{
    std::string url;
    std::string id;
    std::string name;
    std::string code;
    std::string summary;
    std::string formula;
    std::uint32_t sorting_factor = 0;
    std::string create_time;
    std::uint32_t create_user = 0;
    std::string create_user_name;
    std::string desc;
};

// Both writers only read through the shared_ptr and do not keep it.
void finaIndicSummaryToJson(const std::shared_ptr<FinaIndicSummary> &summary, QJsonObject &obj);
void finaIndicDetailToJson(const std::shared_ptr<FinaIndicDetail> &detail, QJsonObject &obj);
void parseFinaIndicSummaries(const QJsonArray &array, std::vector<FinaIndicSummary> &summaries);
void parseFinaIndicDetails(const QJsonArray &array, std::vector<FinaIndicDetail> &details);

} // namespace vorn
