#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

namespace vorn {

bool installQtTranslations()
{
    return installQtTranslations(QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

bool installQtTranslations(const QString &folder)
{
    // A child of the application object, which removes it when it goes.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qWarning() << "Qt's Chinese texts not found in" << folder;
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace vorn
