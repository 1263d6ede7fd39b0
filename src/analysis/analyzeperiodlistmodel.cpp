/*
 * Turns period records into display rows. periodText names each period from its kind code and date
 * text. The model reads the caller's list through a pointer on every call, and showPeriodList
 * hands a fresh model to an item view or combo box. loadAnalyzePeriodList refills the caller's
 * list through a loader and shows it, so the list must outlive the model that points to it.
 */
#include "analyzeperiodlistmodel.h"

#include "constants.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>

namespace {

std::string monthName(const std::string &datePart)
{
    // Each monthEnds entry is paired with the name at the same position; a date part that matches
    // none gives an empty name.
    const std::string *names[] = {&month1, &month2, &month3, &month4,  &month5,  &month6,
                                  &month7, &month8, &month9, &month10, &month11, &month12};
    for (int i = 0; i < 12; ++i) {
        if (datePart == monthEnds[i])
            return *names[i];
    }
    return {};
}

} // namespace

AnalyzePeriodListModel::AnalyzePeriodListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void AnalyzePeriodListModel::setPeriodList(const vorn::AnalyzePeriodList *list)
{
    // The reset around the swap makes attached views drop rows they read from the old list.
    beginResetModel();
    periods = list;
    endResetModel();
}

int AnalyzePeriodListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !periods)
        return 0;
    return static_cast<int>(periods->size());
}

QVariant AnalyzePeriodListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !periods || !index.isValid() || index.model() != this)
        return QVariant();
    const auto row = static_cast<std::size_t>(index.row());
    // The list is read live, so a row may be past its end if the list shrank without a reset.
    if (row >= periods->size())
        return QVariant();
    return QString::fromStdString(periodText((*periods)[row]));
}

std::string AnalyzePeriodListModel::periodText(const vorn::AnalyzePeriod &period)
{
    const std::string year = period.period.substr(0, 4) + "年";
    const std::string datePart = period.period.size() > 4 ? period.period.substr(4, 6) : "";
    switch (period.period_type) {
    case 0:
        return year;
    case 1:
        // Any date part other than monthEnd06 counts as the second half.
        return year + (datePart == monthEnd06 ? halfYearFirst : halfYearSecond);
    case 2:
        if (datePart == monthEnd03)
            return year + quarter1;
        if (datePart == monthEnd06)
            return year + quarter2;
        if (datePart == monthEnd09)
            return year + quarter3;
        if (datePart == monthEnd12)
            return year + quarter4;
        // A quarterly date that matches no quarter end is tried as a month, and one that matches
        // neither gives an empty name.
        [[fallthrough]];
    case 3: {
        const std::string month = monthName(datePart);
        return month.empty() ? std::string() : year + month;
    }
    default:
        return "invalid period_type 82687";
    }
}

AnalyzePeriodListModel *showPeriodList(const vorn::AnalyzePeriodList *list, QWidget *widget)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
        QAbstractItemModel *previous = view->model();
        QItemSelectionModel *previousSelection = view->selectionModel();
        auto *model = new AnalyzePeriodListModel(view);
        model->setPeriodList(list);
        view->setModel(model);
        // setModel does not delete the old selection model, so it is deleted here; the old model
        // is deleted only if it is a period model parented to the view.
        delete previousSelection;
        if (qobject_cast<AnalyzePeriodListModel *>(previous) && previous->parent() == view)
            delete previous;
        return model;
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // The combo box deletes a previous model of which it is the parent.
        auto *model = new AnalyzePeriodListModel(combo);
        model->setPeriodList(list);
        combo->setModel(model);
        return model;
    }
    return nullptr;
}

AnalyzePeriodListModel *loadAnalyzePeriodList(int periodType, vorn::AnalyzePeriodList &list,
                                              QWidget *widget, int years)
{
    // An unknown kind makes no loader, so the cleared list is shown empty.
    list.clear();
    if (std::unique_ptr<vorn::LoaderAnalyzePeriodListBase> loader =
            vorn::makePeriodListLoader(periodType))
        loader->load(list, years);
    return showPeriodList(&list, widget);
}
