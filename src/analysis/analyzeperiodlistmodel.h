#pragma once

#include "analyzeperiodloader.h"

#include <QAbstractListModel>

#include <string>

class QWidget;

// Shows a period list, one period a row under its Chinese name. The list is neither owned nor
// copied: the model reads it on every call.
class AnalyzePeriodListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit AnalyzePeriodListModel(QObject *parent = nullptr);

    void setPeriodList(const vorn::AnalyzePeriodList *list);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "2021年", "2021年上半年", "2021年四季度", "2021年2月" (UTF-8).
    static std::string periodText(const vorn::AnalyzePeriod &period);

private:
    const vorn::AnalyzePeriodList *periods = nullptr;
};

// Puts a new model over the list into an item view or a combo box and returns it (none for any
// other widget); the widget owns the model, and a period model it had before is deleted.
AnalyzePeriodListModel *showPeriodList(const vorn::AnalyzePeriodList *list, QWidget *widget);

// Refills the list with the periods of a kind for the given number of years and shows it in the
// widget (none: nothing shown). A kind outside 0 to 3 leaves the list empty.
AnalyzePeriodListModel *loadAnalyzePeriodList(int periodType, vorn::AnalyzePeriodList &list,
                                              QWidget *widget, int years);
