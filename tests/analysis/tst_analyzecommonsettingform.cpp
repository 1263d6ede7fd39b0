/*
 * Tests the common-settings form against a signed-in service session. init stores a known setting
 * by PUT, then clears the request log, so settingRequests, which filters that log by method and
 * path, sees only the form's own requests. Loading counts as done once the currency combo holds
 * five entries. The last test uses its own scripted TestServer as apiRootUrl to serve a currency
 * unit the service would not store.
 */
#include "analyzecommonsettingform.h"
#include "constants.h"
#include "messagerecorder.h"
#include "session.h"
#include "signedinsession.h"
#include "testserver.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using servicetest::json;

namespace {

const char *const settingPath = "/api/common-setting/";

QString comboText(AnalyzeCommonSettingForm &form, const char *name)
{
    return form.findChild<QComboBox *>(QLatin1String(name))->currentText();
}

QLineEdit *lineEdit(AnalyzeCommonSettingForm &form, const char *name)
{
    return form.findChild<QLineEdit *>(QLatin1String(name));
}

} // namespace

class TestAnalyzeCommonSettingForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsTheStoredSetting();
    void saveSendsTheFormAndCloses();
    void failedSaveKeepsTheForm();
    void saveRefusedAfterAFailedLoad();
    void unknownCurrencyUnitKept_data();
    void unknownCurrencyUnitKept();

private:
    // Requests of one method to the settings resource, in order.
    std::vector<kservice::LoggedRequest> settingRequests(const std::string &method) const;
    // Waits until the currency combo is filled, which the tests take as a successful load.
    void waitUntilLoaded(AnalyzeCommonSettingForm &form);

    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
};

void TestAnalyzeCommonSettingForm::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    messages = std::make_unique<testing::MessageRecorder>();
    kservice::Service &service = session->service().service();
    service.setTestHooksEnabled(true);
    const auto stored = session->service().put(settingPath,
                                               json{{"currency_unit_type", 2},
                                                    {"use_thousand_separator", true},
                                                    {"enable_compare_multiple_companies", true},
                                                    {"my_company_name", "远帆软件"},
                                                    {"my_company_phone", "010-1234"},
                                                    {"my_company_fax", ""},
                                                    {"my_company_address", "北京"},
                                                    {"my_company_postcode", "100000"}},
                                               session->token());
    QCOMPARE(stored.status, 200);
    // Drops init's own PUT from the log, so counts cover only the form's requests.
    service.clearRequestLog();
}

void TestAnalyzeCommonSettingForm::cleanup()
{
    messages.reset();
    session.reset();
}

std::vector<kservice::LoggedRequest>
TestAnalyzeCommonSettingForm::settingRequests(const std::string &method) const
{
    std::vector<kservice::LoggedRequest> found;
    for (const kservice::LoggedRequest &request : session->service().service().requestLog())
        if (request.method == method && request.path == settingPath)
            found.push_back(request);
    return found;
}

void TestAnalyzeCommonSettingForm::waitUntilLoaded(AnalyzeCommonSettingForm &form)
{
    // The combo stays empty after a failed load, as saveRefusedAfterAFailedLoad checks.
    QTRY_COMPARE(form.findChild<QComboBox *>(QStringLiteral("comboCurrencyUnitType"))->count(), 5);
}

void TestAnalyzeCommonSettingForm::showsTheStoredSetting()
{
    AnalyzeCommonSettingForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("全局设置/通用设置"));
    waitUntilLoaded(form);
    // The stored unit 2 and the two true flags appear as the texts of the matching combo entries.
    QCOMPARE(comboText(form, "comboCurrencyUnitType"), QStringLiteral("万元"));
    QCOMPARE(comboText(form, "comboUseThousandSeparator"), QStringLiteral("使用逗号分隔符"));
    QCOMPARE(comboText(form, "comboEnableCompareMultipleCompanies"), QStringLiteral("开启"));
    QCOMPARE(lineEdit(form, "lineEditName")->text(), QStringLiteral("远帆软件"));
    QCOMPARE(lineEdit(form, "lineEditPostcode")->text(), QStringLiteral("100000"));
    QVERIFY(messages->texts().isEmpty());
}

void TestAnalyzeCommonSettingForm::saveSendsTheFormAndCloses()
{
    // The stored setting is read first because the form sends its create_time back in the PUT.
    const json stored = session->service().get(settingPath, session->token()).value();
    AnalyzeCommonSettingForm form;
    form.show();
    waitUntilLoaded(form);
    lineEdit(form, "lineEditAddress")->clear();
    form.findChild<QPushButton *>(QStringLiteral("buttonSave"))->click();
    QTRY_VERIFY(!form.isVisible());

    const auto puts = settingRequests("PUT");
    QCOMPARE(puts.size(), std::size_t(1));
    const json body = json::parse(puts.front().body);
    // The cleared address is sent as an empty string. create_time and create_user are added to the
    // other fields.
    const json expected{{"currency_unit_type", 2},
                        {"use_thousand_separator", true},
                        {"enable_compare_multiple_companies", true},
                        {"my_company_name", "远帆软件"},
                        {"my_company_phone", "010-1234"},
                        {"my_company_fax", ""},
                        {"my_company_address", ""},
                        {"my_company_postcode", "100000"},
                        {"create_time", stored.at("create_time")},
                        {"create_user", session->userId()}};
    // Comparing the dumped JSON requires the same keys and values. nlohmann::json sorts object
    // keys, so key order does not matter.
    QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
    QVERIFY(messages->texts().isEmpty());
}

void TestAnalyzeCommonSettingForm::failedSaveKeepsTheForm()
{
    AnalyzeCommonSettingForm form;
    form.show();
    waitUntilLoaded(form);
    // The injected 400 makes the next PUT fail, and the service's failure text becomes the one
    // message.
    session->service().service().injectFailure("PUT", settingPath, {400, 0, false});
    lineEdit(form, "lineEditPhone")->setText(QStringLiteral("020-5678"));
    form.findChild<QPushButton *>(QStringLiteral("buttonSave"))->click();
    QTRY_COMPARE(messages->texts(), QStringList{QStringLiteral("模拟的故障")});
    QVERIFY(form.isVisible());
    QCOMPARE(lineEdit(form, "lineEditPhone")->text(), QStringLiteral("020-5678"));
    QCOMPARE(settingRequests("PUT").size(), std::size_t(1)); // no re-send
}

void TestAnalyzeCommonSettingForm::saveRefusedAfterAFailedLoad()
{
    // The first GET fails with 500 and is not retried, and the combos stay empty.
    session->service().service().injectFailure("GET", settingPath, {500, 0, false});
    AnalyzeCommonSettingForm form;
    form.show();
    QTRY_COMPARE(messages->count(), 1);
    QCOMPARE(settingRequests("GET").size(), std::size_t(1)); // no re-send
    QCOMPARE(form.findChild<QComboBox *>(QStringLiteral("comboCurrencyUnitType"))->count(), 0);

    messages->clear();
    form.findChild<QPushButton *>(QStringLiteral("buttonSave"))->click();
    // Save is refused with msgCommonSettingNotLoaded, with no request sent.
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgCommonSettingNotLoaded)});
    // Gives a late PUT time to arrive before checking that there was none.
    QVERIFY(testing::waitForLaterRequest(apiRootUrl + "later-request/"));
    QVERIFY(settingRequests("PUT").empty());
    QVERIFY(form.isVisible());
}

void TestAnalyzeCommonSettingForm::unknownCurrencyUnitKept_data()
{
    // clang-format off
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("picked"); // -1: the user leaves the unit alone
    QTest::addColumn<int>("sent");
    // A unit outside the form's list, whether too high or negative, is sent back unchanged unless
    // the user picks another.
    QTest::newRow("a unit beyond the list is kept") << 7 << -1 << 7;
    QTest::newRow("a negative unit is kept") << -3 << -1 << -3;
    QTest::newRow("a unit the user picks replaces it") << 7 << 1 << 1;
    QTest::newRow("picking the first unit replaces it") << 7 << 0 << 0;
    // clang-format on
}

// The service's own range check does not bind what an older or newer service stored.
void TestAnalyzeCommonSettingForm::unknownCurrencyUnitKept()
{
    QFETCH(int, stored);
    QFETCH(int, picked);
    QFETCH(int, sent);
    testing::TestServer server;
    const json setting{{"id", "cs1"},
                       {"currency_unit_type", stored},
                       {"use_thousand_separator", false},
                       {"enable_compare_multiple_companies", false},
                       {"my_company_name", "远帆软件"}};
    // The scripted server serves this setting and accepts the PUT.
    server.reply("GET", "/common-setting/", {200, setting.dump()});
    server.reply("PUT", "/common-setting/", {200, setting.dump()});
    apiRootUrl = server.baseUrl();

    AnalyzeCommonSettingForm form;
    form.show();
    waitUntilLoaded(form);
    auto *units = form.findChild<QComboBox *>(QStringLiteral("comboCurrencyUnitType"));
    // An unknown unit selects no entry rather than being mapped onto one.
    QCOMPARE(units->currentIndex(), -1);
    QCOMPARE(units->currentText(), QString());
    if (picked >= 0) {
        units->setCurrentIndex(picked);
        // setCurrentIndex emits only currentIndexChanged, so activated is emitted by hand, as a
        // user's pick would emit it.
        emit units->activated(picked);
    }
    form.findChild<QPushButton *>(QStringLiteral("buttonSave"))->click();
    QTRY_VERIFY(!form.isVisible());

    const std::vector<testing::RecordedRequest> requests = server.requests();
    // Exactly two requests reach the server: the loading GET and the saving PUT.
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(requests.back().method), QStringLiteral("PUT"));
    const json body = json::parse(requests.back().body);
    // Fields the form does not show, such as the company name, are sent back as they were loaded.
    QCOMPARE(body.at("currency_unit_type").get<int>(), sent);
    QCOMPARE(QString::fromStdString(body.at("my_company_name").get<std::string>()),
             QStringLiteral("远帆软件"));
    QVERIFY(messages->texts().isEmpty());
}

QTEST_MAIN(TestAnalyzeCommonSettingForm)
#include "tst_analyzecommonsettingform.moc"
