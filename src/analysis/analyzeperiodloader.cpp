/*
 * Supplies the period lists. One clock gives today's UTC date, and tests can replace it. Each
 * loader kind calls fill with its in-year end dates to build a newest-first list, which
 * latestEndedRow then searches for a default row.
 */
#include "analyzeperiodloader.h"

#include "constants.h"

#include <QDateTime>
#include <QtDebug>

#include <algorithm>

namespace vorn {

namespace {

std::function<QDate()> &utcDateSource()
{
    static std::function<QDate()> source;
    return source;
}

} // namespace

QDate currentUtcDate()
{
    // An empty std::function converts to false, which falls back to the system clock.
    if (const std::function<QDate()> &source = utcDateSource())
        return source();
    return QDateTime::currentDateTimeUtc().date();
}

int currentUtcYear()
{
    return currentUtcDate().year();
}

void setUtcDateSourceForTesting(std::function<QDate()> source)
{
    utcDateSource() = std::move(source);
}

int latestEndedRow(const AnalyzePeriodList &list)
{
    // A period ends with its last day, so only an end date before today has passed; "YYYY-MM-DD"
    // texts compare in date order.
    const std::string today = currentUtcDate().toString(Qt::ISODate).toStdString();
    // The list is newest first, so the first period before today is the newest one that has ended;
    // an empty list, or one holding only future periods, gives 0.
    const auto ended = std::find_if(list.begin(), list.end(),
                                    [&today](const AnalyzePeriod &p) { return p.period < today; });
    return ended == list.end() ? 0 : static_cast<int>(ended - list.begin());
}

void LoaderAnalyzePeriodListBase::fill(AnalyzePeriodList &list, int years, unsigned kind,
                                       const std::vector<std::string> &endsOfYear)
{
    list.clear();
    const int thisYear = currentUtcYear();
    // Years run from thisYear + 1 - years to thisYear + 2: years 7 in 2024 gives 2018 to 2026,
    // which is 36 rows for quarters. Inserting each row at the front reverses the order, so
    // endsOfYear must be in in-year order for the newest period to end up first.
    for (int year = thisYear + 1 - years; year <= thisYear + 2; ++year) {
        for (const std::string &end : endsOfYear) {
            AnalyzePeriod period;
            period.period_type = kind;
            period.period = std::to_string(year) + end;
            list.insert(list.begin(), period);
        }
    }
}

void LoaderAnalyzePeriodListYear::load(AnalyzePeriodList &list, int years)
{
    fill(list, years, 0, {monthEnd12});
}

void LoaderAnalyzePeriodListHalfYear::load(AnalyzePeriodList &list, int years)
{
    fill(list, years, 1, {monthEnd06});
}

void LoaderAnalyzePeriodListQuarter::load(AnalyzePeriodList &list, int years)
{
    fill(list, years, 2, {monthEnd03, monthEnd06, monthEnd09, monthEnd12});
}

void LoaderAnalyzePeriodListMonth::load(AnalyzePeriodList &list, int years)
{
    fill(list, years, 3, std::vector<std::string>(std::begin(monthEnds), std::end(monthEnds)));
}

std::unique_ptr<LoaderAnalyzePeriodListBase> makePeriodListLoader(int periodType)
{
    // These codes match the period_type each loader writes and periodText reads.
    switch (periodType) {
    case 0:
        return std::make_unique<LoaderAnalyzePeriodListYear>();
    case 1:
        return std::make_unique<LoaderAnalyzePeriodListHalfYear>();
    case 2:
        return std::make_unique<LoaderAnalyzePeriodListQuarter>();
    case 3:
        return std::make_unique<LoaderAnalyzePeriodListMonth>();
    default:
        qWarning() << "wrong periodType";
        return nullptr;
    }
}

} // namespace vorn
