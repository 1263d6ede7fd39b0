/*
 * Builds, for each kind of list, a window with the row to delete already selected, and pairs it
 * with a service path prefix. Each road in listDeletes gets a signed-in session, may first create
 * the row through the service with newPackage and idOf, opens the list window, and writes the
 * item's full service path into path. selectRowReading finds a row by the exact text of its first
 * column once Del is pressable. The windows are created with new and no parent, so the caller owns
 * each one it receives.
 */
#include "listroads.h"

#include "companyform.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryform.h"
#include "finastatform.h"
#include "finastattemplateform.h"
#include "windowdriver.h"

#include <QAbstractItemModel>
#include <QTableView>

using nlohmann::json;

namespace listroads {

QTableView *tableOf(QWidget *list)
{
    return testing::child<QTableView>(list, "tableView");
}

int rowsOf(QWidget *list)
{
    return tableOf(list)->model()->rowCount();
}

// Posts a package named 包 for the session's user and returns an object with only its id and name
// filled in.
std::shared_ptr<vorn::FinaIndicSummary> newPackage(servicetest::SignedInSession &session)
{
    const servicetest::Reply made = session.service().post("/api/fina-indic-list/",
                                                           json{{"name", "包"},
                                                                {"is_staff_only", false},
                                                                {"sorting_factor", 0},
                                                                {"create_time", ""},
                                                                {"create_user", session.userId()},
                                                                {"desc", ""}},
                                                           session.token());
    auto package = std::make_shared<vorn::FinaIndicSummary>();
    package->id = idOf(made.value());
    package->name = "包";
    return package;
}

// Returns the id as text whether the service sent a string or a number; an id of 17 becomes "17".
std::string idOf(const json &made)
{
    return made["id"].is_string() ? made["id"].get<std::string>()
                                  : std::to_string(made["id"].get<int>());
}

// Waits until Del is pressable as a sign the list is ready, then selects the first row whose first
// column equals text exactly. Returns false if the list never becomes ready or no row matches.
bool selectRowReading(QWidget *list, const QString &text)
{
    if (!testing::waitPressable(list, "buttonDel", waitMs))
        return false;
    for (int row = 0; row < rowsOf(list); ++row) {
        if (tableOf(list)->model()->index(row, 0).data().toString() == text) {
            tableOf(list)->selectRow(row);
            return true;
        }
    }
    return false;
}

namespace {

// Shows the list and selects its first row, whose first column is the row's id.
QWidget *withFirstRowSelected(QWidget *list, const std::string &itemPath, std::string &path)
{
    list->show();
    // path stays untouched when the list is not ready or has no rows; the window is returned
    // either way so the caller still owns it.
    if (!testing::waitPressable(list, "buttonDel", waitMs) || rowsOf(list) == 0)
        return list;
    tableOf(list)->selectRow(0);
    path = itemPath + tableOf(list)->model()->index(0, 0).data().toString().toStdString() + "/";
    return list;
}

} // namespace

const std::map<QString, ListDelete> &listDeletes()
{
    // Built once on first use and shared by every caller.
    static const std::map<QString, ListDelete> roads = {
        {"a company",
         {[](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
              auto *list = new CompanyForm;
              list->show();
              // The row is matched by the company's id, which the list shows in its first column.
              const QString id = QString::fromStdString(s.service().firstCompanyId(s.token()));
              path = "/api/company-list/" + id.toStdString() + "/";
              selectRowReading(list, id);
              return list;
          },
          "/api/company-list/"}},
        {"a statement",
         {[](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
              return withFirstRowSelected(
                  new FinaStatForm(s.service().firstCompanyId(s.token()), "公司"),
                  "/api/fina-stat-list/", path);
          },
          "/api/fina-stat-list/"}},
        {"a template",
         {[](servicetest::SignedInSession &, std::string &path) -> QWidget * {
              // Templates are deleted through the same fina-stat-list address as statements.
              return withFirstRowSelected(new FinaStatTemplateForm, "/api/fina-stat-list/", path);
          },
          "/api/fina-stat-list/"}},
        {"an indicator package",
         {[](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
              // The package is created before the list opens so the list loads it, and the first
              // row reading 包 is chosen.
              path = "/api/fina-indic-list/" + newPackage(s)->id + "/";
              auto *list = new FinaIndicSummaryForm;
              list->show();
              selectRowReading(list, QStringLiteral("包"));
              return list;
          },
          "/api/fina-indic-list/"}},
        {"an indicator",
         {[](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
              // The indicator gets a fresh package of its own, posted with the package id in the
              // summary query, and the list is opened on that package and searched for the
              // indicator's id.
              const auto package = newPackage(s);
              const servicetest::Reply made =
                  s.service().post("/api/fina-indic-detail-list/?summary=" + package->id,
                                   json{{"name", "比率"},
                                        {"code", "bl"},
                                        {"formula", "{{jlr}} / {{zczj}}"},
                                        {"desc", ""}},
                                   s.token());
              const std::string id = idOf(made.value());
              path = "/api/fina-indic-detail-list/" + id + "/";
              auto *list = new FinaIndicDetailForm(package);
              list->show();
              selectRowReading(list, QString::fromStdString(id));
              return list;
          },
          "/api/fina-indic-detail-list/"}},
    };
    return roads;
}

} // namespace listroads
