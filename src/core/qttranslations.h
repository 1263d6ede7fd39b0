#pragma once

#include <QString>

namespace vorn {

// Loads Qt's own Chinese texts (the standard buttons' "是", "否", "取消" among them) from Qt's
// translations folder, or from `folder`. The client starts without them: false when the file is
// not there, and Qt's dialogs then stay in English.
bool installQtTranslations();
bool installQtTranslations(const QString &folder);

} // namespace vorn
