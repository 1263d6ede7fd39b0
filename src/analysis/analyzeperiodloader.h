#pragma once

#include "analyze.h"

#include <QDate>

#include <functional>
#include <memory>
#include <vector>

namespace vorn {

// A period list newest first; the list's owner keeps the records.
using AnalyzePeriodList = std::vector<AnalyzePeriod>;

// Today's date in UTC (not the local date), the one "now" of the period lists; tests fix it.
QDate currentUtcDate();
int currentUtcYear();
// An empty source restores the system clock.
void setUtcDateSourceForTesting(std::function<QDate()> source);

// The row of the newest period of a list (newest first) that has ended before today, or 0 when
// none has.
int latestEndedRow(const AnalyzePeriodList &list);

// Fills a period list with the end dates of one period kind, from the year n - 1 before the
// current UTC year up to two years after it, newest first.
class LoaderAnalyzePeriodListBase
{
public:
    LoaderAnalyzePeriodListBase() = default;
    virtual ~LoaderAnalyzePeriodListBase() = default;
    LoaderAnalyzePeriodListBase(const LoaderAnalyzePeriodListBase &) = delete;
    LoaderAnalyzePeriodListBase &operator=(const LoaderAnalyzePeriodListBase &) = delete;

    virtual void load(AnalyzePeriodList &list, int years) = 0;

protected:
    static void fill(AnalyzePeriodList &list, int years, unsigned kind,
                     const std::vector<std::string> &endsOfYear);
};

class LoaderAnalyzePeriodListYear : public LoaderAnalyzePeriodListBase
{
public:
    void load(AnalyzePeriodList &list, int years) override;
};

class LoaderAnalyzePeriodListHalfYear : public LoaderAnalyzePeriodListBase
{
public:
    void load(AnalyzePeriodList &list, int years) override;
};

class LoaderAnalyzePeriodListQuarter : public LoaderAnalyzePeriodListBase
{
public:
    void load(AnalyzePeriodList &list, int years) override;
};

class LoaderAnalyzePeriodListMonth : public LoaderAnalyzePeriodListBase
{
public:
    void load(AnalyzePeriodList &list, int years) override;
};

// The loader of a period kind (0 yearly, 1 half-yearly, 2 quarterly, 3 monthly); none for any
// other code.
std::unique_ptr<LoaderAnalyzePeriodListBase> makePeriodListLoader(int periodType);

} // namespace vorn
