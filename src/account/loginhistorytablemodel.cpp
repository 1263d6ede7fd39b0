#include "loginhistorytablemodel.h"

#include "helpers.h"

namespace {

enum Column { LoginTimeColumn, VersionColumn, ColumnCount };

} // namespace

LoginHistoryTableModel::LoginHistoryTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

int LoginHistoryTableModel::rowCount(const QModelIndex &parent) const
{
    // A table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(items.size());
}

int LoginHistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LoginHistoryTableModel::data(const QModelIndex &index, int role) const
{
    // Without IndexIsValid the check lets the invalid index through, which has no row.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const vorn::LoginHistory &history = items.at(static_cast<std::size_t>(index.row()));
    switch (index.column()) {
    case LoginTimeColumn:
        return timeText(history.login_time);
    case VersionColumn:
        return QString::fromStdString(history.vorn_version);
    default:
        return QVariant();
    }
}

QVariant LoginHistoryTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case LoginTimeColumn:
        return QStringLiteral("登录时间");
    case VersionColumn:
        return QStringLiteral("版本号（Kavrelo）");
    default:
        return QVariant();
    }
}

void LoginHistoryTableModel::setItems(const std::vector<vorn::LoginHistory> &histories)
{
    beginResetModel();
    items = histories;
    endResetModel();
}

QString LoginHistoryTableModel::timeText(const std::string &isoTime)
{
    return QString::fromStdString(vorn::isoToLocalTimeText(isoTime));
}
