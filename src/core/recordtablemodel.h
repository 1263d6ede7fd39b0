#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <QtDebug>

#include <functional>
#include <utility>
#include <vector>

namespace vorn {

// A read-only table of records: one row per record, one column per entry of `columns`, display
// texts only. A model of a window derives from it and gives its columns.
template<typename Record> class RecordTableModel : public QAbstractTableModel
{
public:
    struct Column
    {
        QString header;
        std::function<QVariant(const Record &)> text;
    };

    // unexpectedColumnLog: when not empty, the warning logged when a view asks for the header of
    // a column the model does not have; a "%1" in it stands for that column.
    RecordTableModel(std::vector<Column> columns, QObject *parent,
                     QString unexpectedColumnLog = QString())
        : QAbstractTableModel(parent)
        , columns(std::move(columns))
        , unexpectedColumnLog(std::move(unexpectedColumnLog))
    {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
            return QVariant();
        return columns[static_cast<std::size_t>(index.column())].text(
            rows[static_cast<std::size_t>(index.row())]);
    }

    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return QVariant();
        if (section < 0 || section >= static_cast<int>(columns.size())) {
            if (!unexpectedColumnLog.isEmpty())
                qWarning().noquote() << (unexpectedColumnLog.contains(QLatin1String("%1"))
                                             ? unexpectedColumnLog.arg(section)
                                             : unexpectedColumnLog);
            return QVariant();
        }
        return columns[static_cast<std::size_t>(section)].header;
    }

    // Replaces every row; views lose their selection.
    void setRecords(std::vector<Record> records)
    {
        beginResetModel();
        rows = std::move(records);
        endResetModel();
    }

    const std::vector<Record> &records() const { return rows; }

    // The record of a row; a row out of range throws std::out_of_range.
    const Record &recordAt(int row) const { return rows.at(static_cast<std::size_t>(row)); }
    // For a form that edits the shown record in place.
    Record &recordAt(int row) { return rows.at(static_cast<std::size_t>(row)); }

private:
    std::vector<Column> columns;
    std::vector<Record> rows;
    QString unexpectedColumnLog;
};

} // namespace vorn
