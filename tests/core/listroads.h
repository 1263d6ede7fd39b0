#pragma once

// The paged lists as the list tests drive them against the stand-in service.
#include "finaindic.h"
#include "signedinsession.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QTableView;
class QWidget;

namespace listroads {

constexpr int waitMs = 30000;

QTableView *tableOf(QWidget *list);
int rowsOf(QWidget *list);

// A package of the user's, made on the service.
std::shared_ptr<vorn::FinaIndicSummary> newPackage(servicetest::SignedInSession &session);
std::string idOf(const nlohmann::json &made);

// Selects the row whose first column reads text; false when none does once the list is loaded.
bool selectRowReading(QWidget *list, const QString &text);

// One list that deletes rows itself: opens it shown with a row selected, and gives the selected
// row's path on the service and the path the list reads.
struct ListDelete
{
    std::function<QWidget *(servicetest::SignedInSession &, std::string &deletePath)> open;
    std::string listPath;
};

// The five paged lists, by what they list.
const std::map<QString, ListDelete> &listDeletes();

} // namespace listroads
