#include "loginhistorytablemodel.h"

#include "helpers.h"

// Each of the two columns is a header with a getter: the sign-in time as local time text, then the
// client version string.
LoginHistoryTableModel::LoginHistoryTableModel(QObject *parent)
    : RecordTableModel(
          {{QStringLiteral("登录时间"),
            [](const vorn::LoginHistory &h) { return timeText(h.login_time); }},
           {QStringLiteral("版本号（Kavrelo）"),
            [](const vorn::LoginHistory &h) { return QString::fromStdString(h.vorn_version); }}},
          parent)
{}

QString LoginHistoryTableModel::timeText(const std::string &isoTime)
{
    return QString::fromStdString(vorn::isoToLocalTimeText(isoTime));
}
