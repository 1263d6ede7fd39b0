// The style the forms share: a disabled button is drawn unlike an enabled one in every form, and
// the fields and combos a save makes read-only or disabled are drawn pale, so that a save under
// way shows.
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
#include "request.h"
#include "scriptedsession.h"
#include "updateform.h"
#include "windowdriver.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

namespace {

// Builds each form under test by name. Every call creates a new top-level form that the caller
// then owns.
const std::map<QString, std::function<QWidget *()>> &forms()
{
    // Static, so the problem form's pointer to it stays valid for every form made during the run.
    static const vorn::AnalyzeAction action;
    static const std::map<QString, std::function<QWidget *()>> all = {
        {"find password", [] { return new FindPasswordForm(); }},
        {"register", [] { return new RegisterForm(); }},
        {"update", [] { return new UpdateForm(); }},
        {"analysis settings", [] { return new AnalyzeCommonSettingForm(); }},
        {"analysis problems", [] { return new AnalyzeProblemForm(&action); }},
        {"report",
         [] {
             auto *form = new PollingReportForm();
             form->findChild<QStackedWidget *>("stackedWidget")->setCurrentIndex(1);
             return form;
         }},
        {"company add", [] { return new CompanyAddForm({}, {}); }},
        {"company edit", [] { return new CompanyEditForm({}, {}, "c1", "c", 0, 0, false, ""); }},
        {"company list", [] { return new CompanyForm(); }},
        {"statement edit",
         [] { return new FinaStatChangeForm(false, "", vorn::FinaStat(), "c1"); }},
        {"statement list", [] { return new FinaStatForm("c1", "c"); }},
        {"package list", [] { return new FinaIndicSummaryForm(); }},
        {"template list", [] { return new FinaStatTemplateForm(); }},
    };
    return all;
}

std::unique_ptr<QWidget> shownForm(const QString &form)
{
    // at() throws std::out_of_range for a name the map lacks, so a misspelt row fails instead of
    // producing a null form.
    std::unique_ptr<QWidget> window(forms().at(form)());
    window->show();
    return window;
}

// Where to look in a widget of that size.
using Spot = QPoint (*)(const QSize &);

QColor colourAt(QWidget *widget, Spot where)
{
    // The spot is computed from the grabbed image's own size, so it stays inside the picture even
    // when the grab is scaled by the screen's pixel ratio.
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(where(shot.size()));
}

// A red button's face: its top middle, away from its text and rounded corners.
QPoint face(const QSize &size)
{
    // For a 120x32 button this is (60, 3).
    return {size.width() / 2, 3};
}

// A secondary button's outline: the middle of its left edge.
QPoint outline(const QSize &size)
{
    // For a 100x30 button this is (0, 15), in the first column, where the outline is drawn.
    return {0, size.height() / 2};
}

// A field's inside: near its top right, away from its text, frame and a combo's arrow.
QPoint inside(const QSize &size)
{
    // For a 200x24 field this is (176, 4).
    return {size.width() - 24, 4};
}

} // namespace

class TestFormStyle : public QObject
{
    Q_OBJECT

private slots:
    void disabledButtonLooksDisabled_data();
    void disabledButtonLooksDisabled();
    void saveShowsInTheFields_data();
    void saveShowsInTheFields();
};

void TestFormStyle::disabledButtonLooksDisabled_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("flat"); // red, else white with a red outline
    const auto row = [](const char *name, const char *form, const char *button, bool flat) {
        QTest::newRow(name) << QString::fromLatin1(form) << QString::fromLatin1(button) << flat;
    };
    // Flat buttons are sampled on their face and the others on their outline; both kinds must show
    // the same two colours.
    row("find password", "find password", "btnNext", true);
    row("register", "register", "registerButton", true);
    row("update", "update", "btnDownload", true);
    row("update, its second button", "update", "btnOK", true);
    row("analysis settings", "analysis settings", "buttonSave", true);
    row("analysis problems", "analysis problems", "buttonOk", true);
    row("report", "report", "btnOpen", true);
    row("company add", "company add", "addButton", true);
    row("company edit", "company edit", "confirmBtn", true);
    row("company list", "company list", "buttonAdd", true);
    row("statement edit", "statement edit", "buttonUpdate", true);
    row("statement list", "statement list", "buttonAdd", true);
    row("package list", "package list", "buttonAdd", true);
    row("template list", "template list", "buttonAdd", true);
    row("find password, back", "find password", "btnPrevious", false);
    row("analysis settings, close", "analysis settings", "buttonClose", false);
    row("analysis problems, close", "analysis problems", "buttonClose", false);
    row("company add, cancel", "company add", "cancelButton", false);
    row("company edit, cancel", "company edit", "cancelBtn", false);
    row("statement edit, cancel", "statement edit", "buttonClose", false);
}

void TestFormStyle::disabledButtonLooksDisabled()
{
    QFETCH(QString, form);
    QFETCH(QString, button);
    QFETCH(bool, flat);
    // Declared before the window, so it is destroyed after the form.
    testing::ScriptedSession session("t");
    const auto window = shownForm(form);
    auto *shown = testing::child<QPushButton>(window.get(), qPrintable(button));
    // Guards the row: a wrong flat flag would sample the wrong spot.
    QCOMPARE(shown->isFlat(), flat);
    const Spot spot = flat ? face : outline;

    // Setting enabled explicitly samples the enabled look, whatever state the form left the button
    // in.
    shown->setEnabled(true);
    const QColor enabled = colourAt(shown, spot);
    shown->setEnabled(false);
    const QColor disabled = colourAt(shown, spot);
    // The red when enabled and a paler red when disabled, for every button in the table.
    QCOMPARE(enabled.name(), QStringLiteral("#f6421d"));
    QCOMPARE(disabled.name(), QStringLiteral("#f9a08e"));
}

void TestFormStyle::saveShowsInTheFields_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("readOnlyBefore");
    QTest::addColumn<QString>("during"); // the colour inside it while the save is out
    // Fields a save makes read-only or disabled turn pale while it runs; a field that was already
    // read-only stays white.
    const QString pale = QStringLiteral("#f0f0f0");
    const QString white = QStringLiteral("#ffffff");
    QTest::newRow("line edit") << "company edit"
                               << "nameEdit" << false << pale;
    QTest::newRow("plain text edit") << "company edit"
                                     << "descEdit" << false << pale;
    QTest::newRow("text edit") << "statement edit"
                               << "textEditDesc" << false << pale;
    QTest::newRow("combo box") << "statement edit"
                               << "comboType" << false << pale;
    QTest::newRow("a field read-only of its own keeps its look") << "statement edit"
                                                                 << "lineEditName" << true << white;
}

void TestFormStyle::saveShowsInTheFields()
{
    QFETCH(QString, form);
    QFETCH(QString, field);
    QFETCH(bool, readOnlyBefore);
    QFETCH(QString, during);
    testing::ScriptedSession session("t");
    const auto window = shownForm(form);
    auto *shown = testing::child<QWidget>(window.get(), qPrintable(field));
    // Only a line edit is made read-only here, so any row with readOnlyBefore must name a
    // QLineEdit.
    if (readOnlyBefore)
        testing::child<QLineEdit>(window.get(), qPrintable(field))->setReadOnly(true);

    // Each field starts white, takes the row's colour between beginWindowWrite and endWindowWrite,
    // and is white again afterwards.
    QCOMPARE(colourAt(shown, inside).name(), QStringLiteral("#ffffff"));
    vorn::beginWindowWrite(window.get());
    QCOMPARE(colourAt(shown, inside).name(), during);
    vorn::endWindowWrite(window.get());
    QCOMPARE(colourAt(shown, inside).name(), QStringLiteral("#ffffff"));
}

QTEST_MAIN(TestFormStyle)
#include "tst_formstyle.moc"
