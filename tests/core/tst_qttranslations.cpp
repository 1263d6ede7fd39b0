/*
 * Checks that installQtTranslations reports failure and leaves Qt's own button texts when the
 * given directory has no translation file, and that from its default location it succeeds and a
 * standard box's Yes button reads the installed translation.
 */
#include "qttranslations.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Built afresh on each call, so the text reflects whatever translators are installed at that
// moment.
QString yesButtonText()
{
    QMessageBox box(QMessageBox::Question, QString(), QString(),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

} // namespace

class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    // In this order: the missing file first, while nothing is installed yet.
    void missingFileLeavesQtsOwnTexts();
    void standardButtonsReadChinese();
};

void TestQtTranslations::missingFileLeavesQtsOwnTexts()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QVERIFY(!vorn::installQtTranslations(empty.path()));
    QCOMPARE(yesButtonText(), QStringLiteral("&Yes"));
}

void TestQtTranslations::standardButtonsReadChinese()
{
    QVERIFY(vorn::installQtTranslations());
    QCOMPARE(yesButtonText(), QStringLiteral("是(&Y)"));
}

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
