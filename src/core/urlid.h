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

// The address a request goes to. Qt resolves dot segments before it sends, and no encoding keeps
// an id of "." or ".." from being resolved away to another resource: such an address is not sent
// (an empty URL fails at once).
inline QUrl requestUrl(const std::string &url)
{
    const QUrl address(QString::fromStdString(url), QUrl::TolerantMode);
    if (address.adjusted(QUrl::NormalizePathSegments) != address)
        return QUrl();
    return address;
}

} // namespace vorn
