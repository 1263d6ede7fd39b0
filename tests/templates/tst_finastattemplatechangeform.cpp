// The template summary form against the stand-in service, signed in as staff.
#include "constants.h"
#include "finastattemplatechangeform.h"
#include "messagerecorder.h"
#include "signedinsession.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

using servicetest::json;

namespace {

// The trades in another order than their ids, so that a position is not taken for an id.
std::vector<vorn::Trade> reversedTrades()
{
    // Ids run 8 down to 1, so list index 0 holds id 8, index 2 holds id 6 and index 5 holds id 3,
    // each named "行业" plus its id.
    std::vector<vorn::Trade> trades;
    for (int id = 8; id >= 1; --id) {
        vorn::Trade trade;
        trade.id = id;
        trade.name = "行业" + std::to_string(id);
        trades.push_back(trade);
    }
    return trades;
}

// Walks the whole request log and keeps the body of the last request with this method whose path
// starts with "/api/fina-stat-list/" (rfind at position 0 is a prefix test); with no match the
// result stays an empty json.
json lastBody(servicetest::Harness &harness, const std::string &method)
{
    json body;
    for (const kservice::LoggedRequest &request : harness.service().requestLog())
        if (request.method == method && request.path.rfind("/api/fina-stat-list/", 0) == 0)
            body = json::parse(request.body);
    return body;
}

// A combo box choice as a user makes it: the index and its activation.
void pick(QWidget &form, const char *name, int index)
{
    // Setting the index alone does not emit activated, since Qt emits that signal only for user
    // choices, so it is emitted by hand to reach whatever the form connects to it.
    auto *combo = form.findChild<QComboBox *>(name);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The first official template as the template list holds it, in trade 3.
vorn::FinaStat firstTemplate(servicetest::SignedInSession &session)
{
    // Only the id comes from the service's template page; name, trade 3 and the template flag are
    // set here, so the checks below compare against these values.
    const json page =
        session.service().get("/api/fina-stat-list/?is_template=True", session.token()).value();
    vorn::FinaStat record;
    record.id = page["results"][0]["id"].get<std::string>();
    record.name = "一般企业资产负债表";
    record.trade = 3;
    record.is_template = true;
    return record;
}

} // namespace

class TestFinaStatTemplateChangeForm : public QObject
{
    Q_OBJECT

private slots:
    void createSendsTheSixKeysWithTheTradeId();
    void editSelectsTheTradeByIdAndSavesACopy();
    void editKeepsTheListRecordUntilSaved_data();
    void editKeepsTheListRecordUntilSaved();
};

void TestFinaStatTemplateChangeForm::createSendsTheSixKeysWithTheTradeId()
{
    servicetest::SignedInSession session;
    session.signInAs("staff", kservice::ServiceOptions().staffPassword);
    session.service().service().setTestHooksEnabled(true);
    testing::MessageRecorder messages;
    // True with no record puts the form in create mode, as the checks below show: the creator
    // field is hidden and the button reads 新增.
    FinaStatTemplateChangeForm form(true, nullptr, reversedTrades());
    form.show();
    QVERIFY(!form.findChild<QLineEdit *>("lineEditCreator")->isVisible());
    QCOMPARE(form.findChild<QPushButton *>("buttonUpdate")->text(), QStringLiteral("新增"));
    QVERIFY(form.findChild<QRadioButton *>("radioNoIsListedCompanyTemplate")->isChecked());
    QVERIFY(form.findChild<QRadioButton *>("radioNo")->isChecked());
    QCOMPARE(form.findChild<QComboBox *>("comboBoxType")->currentText(),
             QStringLiteral("资产负债表"));

    form.findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("批发业资产负债表"));
    // Index 2 of the reversed list is trade id 6, which is what the POST body must carry.
    pick(form, "comboBoxTrade", 2);
    pick(form, "comboBoxType", 1);
    form.findChild<QRadioButton *>("radioYes")->setChecked(true); // shown only, never sent
    QSignalSpy created(&form, &FinaStatTemplateChangeForm::updateItemSignal);
    form.findChild<QPushButton *>("buttonUpdate")->click();
    // The save completes asynchronously, so the test waits until the signal has fired exactly
    // once.
    QTRY_COMPARE(created.count(), 1);
    QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgStatementCreated)});
    QVERIFY(!form.isVisible());

    // The keys are sorted so the check does not depend on the order in which the json object lists
    // them.
    const json body = lastBody(session.service(), "POST");
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    QCOMPARE(keys, (std::vector<std::string>{"desc", "is_listed_company_template", "is_template",
                                             "name", "trade", "type"}));
    QCOMPARE(body["trade"], 6); // the third trade of the list is the one with id 6
    QCOMPARE(body["type"], 1);
    QCOMPARE(body["is_template"], true);
}

void TestFinaStatTemplateChangeForm::editSelectsTheTradeByIdAndSavesACopy()
{
    servicetest::SignedInSession session;
    session.signInAs("staff", kservice::ServiceOptions().staffPassword);
    session.service().service().setTestHooksEnabled(true);
    testing::MessageRecorder messages;
    vorn::FinaStat record = firstTemplate(session);
    record.create_user_name = "官方";
    // False with a record is edit mode; trade 3 must be found by id, since index 3 of the reversed
    // list would show 行业5.
    FinaStatTemplateChangeForm form(false, &record, reversedTrades());
    form.show();
    QCOMPARE(form.findChild<QComboBox *>("comboBoxTrade")->currentText(), QStringLiteral("行业3"));
    QCOMPARE(form.findChild<QLineEdit *>("lineEditCreator")->text(), QStringLiteral("官方"));
    form.findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("改名的模板"));
    QSignalSpy saved(&form, &FinaStatTemplateChangeForm::updateItemSignal);
    form.findChild<QPushButton *>("buttonUpdate")->click();
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(messages.texts().isEmpty());
    QCOMPARE(saved.count(), 1);                  // the list loads its page again
    QCOMPARE(record.name, "一般企业资产负债表"); // the form kept no pointer to it
    // The PUT carries the new name while the trade stays at id 3.
    QCOMPARE(lastBody(session.service(), "PUT")["name"], "改名的模板");
    QCOMPARE(lastBody(session.service(), "PUT")["trade"], 3);
}

void TestFinaStatTemplateChangeForm::editKeepsTheListRecordUntilSaved_data()
{
    // Each row gives the sign-in, whether save is pressed, and how many messages must appear.
    QTest::addColumn<bool>("asStaff");
    QTest::addColumn<bool>("pressSave");
    QTest::addColumn<int>("messageCount");
    // clang-format off
    QTest::newRow("save refused to a user")  << false << true  << 1;
    // A staff user who closes without saving must see no message at all.
    QTest::newRow("closed without saving")   << true  << false << 0;
    // clang-format on
}

// The list shows its record as it is: what the service did not keep must not show in its row.
void TestFinaStatTemplateChangeForm::editKeepsTheListRecordUntilSaved()
{
    // A user not signed in as staff is refused on save, which shows exactly one message; staff
    // close without saving.
    QFETCH(bool, asStaff);
    QFETCH(bool, pressSave);
    QFETCH(int, messageCount);
    servicetest::SignedInSession session;
    if (asStaff)
        session.signInAs("staff", kservice::ServiceOptions().staffPassword);
    testing::MessageRecorder messages;
    vorn::FinaStat record = firstTemplate(session);
    FinaStatTemplateChangeForm form(false, &record, reversedTrades());
    form.show();
    form.findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("改名的模板"));
    // Type index 2 and trade index 0 (id 8) are changed in the form; after a refusal or a close
    // the record must still hold type 0 and trade 3.
    pick(form, "comboBoxType", 2);
    pick(form, "comboBoxTrade", 0);
    if (pressSave) {
        form.findChild<QPushButton *>("buttonUpdate")->click();
        QTRY_COMPARE(messages.count(), messageCount);
        // The button becomes enabled again once the refused request has ended, and the form stays
        // open.
        QTRY_VERIFY(form.findChild<QPushButton *>("buttonUpdate")->isEnabled());
        QVERIFY(form.isVisible());
    }
    // Closing adds no message to the count reached before it.
    form.findChild<QPushButton *>("buttonClose")->click();
    QCOMPARE(messages.count(), messageCount);
    QCOMPARE(record.name, "一般企业资产负债表");
    QCOMPARE(record.type, 0u);
    QCOMPARE(record.trade, 3u);
}

QTEST_MAIN(TestFinaStatTemplateChangeForm)
#include "tst_finastattemplatechangeform.moc"
