#include "analyzeperiodloader.h"

#include "constants.h"

#include <QDateTime>
#include <QtDebug>

namespace vorn {

namespace {

std::function<int()> &utcYearSource()
{
    static std::function<int()> source;
    return source;
}

} // namespace

int currentUtcYear()
{
    if (const std::function<int()> &source = utcYearSource())
        return source();
    return QDateTime::currentDateTimeUtc().date().year();
}

void setUtcYearSourceForTesting(std::function<int()> source)
{
    utcYearSource() = std::move(source);
}

void LoaderAnalyzePeriodListBase::fill(AnalyzePeriodList &list, int years, unsigned kind,
                                       const std::vector<std::string> &endsOfYear)
{
    list.clear();
    const int thisYear = currentUtcYear();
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
