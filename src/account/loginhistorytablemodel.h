/*
 * Read-only model with two columns over LoginHistory records; setItems hands the whole list to the
 * base's setRecords.
 */
#pragma once

#include "loginhistory.h"
#include "recordtablemodel.h"

#include <vector>

// The account's sign-ins: time and client version, read-only.
class LoginHistoryTableModel : public vorn::RecordTableModel<vorn::LoginHistory>
{
public:
    explicit LoginHistoryTableModel(QObject *parent = nullptr);

    void setItems(const std::vector<vorn::LoginHistory> &histories) { setRecords(histories); }
    static QString timeText(const std::string &isoTime);
};
