#pragma once

#include <QString>
#include <QUrl>

#include <string>

namespace vorn {

// An id as it goes into a URL path or query: percent-encoded, so that no id can change the path
// or add a query parameter.
inline std::string urlId(const std::string &id)
{
    return QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

} // namespace vorn
