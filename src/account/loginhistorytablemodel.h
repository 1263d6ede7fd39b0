#pragma once

#include "loginhistory.h"

#include <QAbstractTableModel>

#include <vector>

// The account's sign-ins: time and client version, read-only.
class LoginHistoryTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit LoginHistoryTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void setItems(const std::vector<vorn::LoginHistory> &histories);
    static QString timeText(const std::string &isoTime);

private:
    std::vector<vorn::LoginHistory> items;
};
