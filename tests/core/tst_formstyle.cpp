// The style the forms share: a disabled button is drawn unlike an enabled one in every form with
// the red flat buttons, so that a save under way shows.
#include "analyzecommonsettingform.h"
#include "analyzeproblemform.h"
#include "companyaddform.h"
#include "companyeditform.h"
#include "companyform.h"
#include "finaindicsummaryform.h"
#include "finastatchangeform.h"
#include "finastatform.h"
#include "finastattemplateform.h"
#include "findpasswordform.h"
#include "pollingreportform.h"
#include "registerform.h"
#include "scriptedsession.h"
#include "updateform.h"
#include "windowdriver.h"

#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

namespace {

struct FormButton
{
    std::function<QWidget *()> open;
    const char *button;
};

const std::map<QString, FormButton> &forms()
{
    static const vorn::AnalyzeAction action;
    static const std::map<QString, FormButton> all = {
        {"find password", {[] { return new FindPasswordForm(); }, "btnNext"}},
        {"register", {[] { return new RegisterForm(); }, "registerButton"}},
        {"update", {[] { return new UpdateForm(); }, "btnDownload"}},
        {"analysis settings", {[] { return new AnalyzeCommonSettingForm(); }, "buttonSave"}},
        {"analysis problems", {[] { return new AnalyzeProblemForm(&action); }, "buttonOk"}},
        {"report",
         {[] {
              auto *form = new PollingReportForm();
              form->findChild<QStackedWidget *>("stackedWidget")->setCurrentIndex(1);
              return form;
          },
          "btnOpen"}},
        {"update, its second button", {[] { return new UpdateForm(); }, "btnOK"}},
        {"company add", {[] { return new CompanyAddForm({}, {}); }, "addButton"}},
        {"company edit",
         {[] { return new CompanyEditForm({}, {}, "c1", "c", 0, 0, false, ""); }, "confirmBtn"}},
        {"company list", {[] { return new CompanyForm(); }, "buttonAdd"}},
        {"statement edit",
         {[] { return new FinaStatChangeForm(false, "", vorn::FinaStat(), "c1"); },
          "buttonUpdate"}},
        {"statement list", {[] { return new FinaStatForm("c1", "c"); }, "buttonAdd"}},
        {"package list", {[] { return new FinaIndicSummaryForm(); }, "buttonAdd"}},
        {"template list", {[] { return new FinaStatTemplateForm(); }, "buttonAdd"}},
    };
    return all;
}

// The colour of the button's face: its top middle, away from its text and rounded corners.
QColor faceColour(QPushButton *button)
{
    const QImage shot = button->grab().toImage();
    return shot.pixelColor(shot.width() / 2, 3);
}

} // namespace

class TestFormStyle : public QObject
{
    Q_OBJECT

private slots:
    void disabledButtonLooksDisabled_data();
    void disabledButtonLooksDisabled();
};

void TestFormStyle::disabledButtonLooksDisabled_data()
{
    QTest::addColumn<QString>("form");
    for (const auto &entry : forms())
        QTest::newRow(qPrintable(entry.first)) << entry.first;
}

void TestFormStyle::disabledButtonLooksDisabled()
{
    QFETCH(QString, form);
    testing::ScriptedSession session("t");
    const std::unique_ptr<QWidget> window(forms().at(form).open());
    window->show();
    auto *button = testing::child<QPushButton>(window.get(), forms().at(form).button);
    QVERIFY(button->isFlat());

    button->setEnabled(true);
    const QColor enabled = faceColour(button);
    button->setEnabled(false);
    const QColor disabled = faceColour(button);
    QCOMPARE(enabled.name(), QStringLiteral("#f6421d"));
    QCOMPARE(disabled.name(), QStringLiteral("#f9a08e"));
}

QTEST_MAIN(TestFormStyle)
#include "tst_formstyle.moc"
