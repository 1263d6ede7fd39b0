#pragma once

#include <QByteArray>

namespace vorn::tool {

// The values a JSON text holds (strings, object keys among them, numbers, literals, arrays and
// objects), counted from its tokens without building any; counting stops once past `stopAfter`.
// Parsed, each value costs some tens of bytes whatever its text, so their count bounds what a
// parse of the text takes.
qint64 countJsonValues(const QByteArray &json, qint64 stopAfter);

} // namespace vorn::tool
