// An indicator package made and then edited through the package windows changes what an analysis
// of the stand-in service computes: the indicator shows in the report with its formula's values.
#include "analysis.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummaryform.h"
#include "indicatortestkit.h"

#include <zip.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

using indicatortest::clickButton;
using indicatortest::json;
using indicatortest::selectRowShowing;
using indicatortest::shownForm;
using indicatortest::tableOf;

namespace {

// One entry of an encrypted zip held in memory; empty when it cannot be read.
std::string zipEntry(const std::string &bytes, const std::string &name, const std::string &password)
{
    // libzip reports its failures into this error structure, which must be initialised before use.
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 libzip never frees bytes; the caller's string must outlive the archive, which
    // it does because the archive is closed before return.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // When the source could not be made, no open is tried and the source stays null.
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // A failed zip_open_from_source leaves the source with the caller, so it is freed here; a
        // null source makes this call do nothing.
        zip_source_free(source);
        return {};
    }
    std::string data;
    // Returns null if the entry is missing or the password is wrong, and data then stays empty.
    if (zip_file_t *file = zip_fopen_encrypted(archive, name.c_str(), 0, password.c_str())) {
        char buffer[8192];
        zip_int64_t got = 0;
        // Reads 8 KiB chunks and stops on end of file (0) or on a read error (negative).
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<std::size_t>(got));
        zip_fclose(file);
    }
    // Closing the archive also releases the buffer source it took over.
    zip_close(archive);
    return data;
}

std::string yearEnd(int yearsAgo)
{
    // The year comes from the current UTC date, so the periods follow the clock on the machine
    // running the test.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts years since 1900; with yearsAgo 1 the result is the last day of the previous
    // calendar year.
    return std::to_string(utc.tm_year + 1900 - yearsAgo) + "-12-31";
}

} // namespace

// Plain QObject test with its own fixture, not a WindowTest: it drives the windows itself and
// reads the analysis report at the end.
class TestIndicatorsInAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void packageMadeHereIsAnalysed();

private:
    // Runs a full analysis of the account's first company, last year against the year before,
    // and gives the report's table rows by indicator name.
    std::map<std::string, json> analysedRows();
    void typeInto(QWidget *form, const char *lineEdit, const QString &text);

    // Shared by analysedRows and the test body, so both act on the same account and token.
    indicatortest::Fixture fixture;
};

std::map<std::string, json> TestIndicatorsInAnalysis::analysedRows()
{
    servicetest::Harness &service = fixture.service();
    const std::string token = fixture.token();
    // A one-period setting is posted: last year's end, compared with the year before, both with
    // period_type 0.
    const std::string setting =
        service
            .post("/api/analyze-period-setting-core-list/",
                  json{{"name", "分析"},
                       {"is_template", false},
                       {"period_type", 0},
                       {"period", yearEnd(1)},
                       {"comparers",
                        json::array({json{{"period", yearEnd(2)}, {"period_type", 0}}})}},
                  token)
            .value()["id"];
    // The first company the account lists is the one analysed.
    const std::string company =
        service.get("/api/company-list/", token).value()["results"][0]["id"];
    const json task = service
                          .post("/api/analyze-action-list/",
                                json{{"company", company},
                                     {"period_setting", setting},
                                     {"state", 0},
                                     {"competitors", ""},
                                     {"chapters", "0"}},
                                token)
                          .value();
    // Blocks until the analyzer has finished every queued task, so the state read next is final.
    service.service().analyzer().waitUntilIdle();
    const std::string id = task["id"];
    const json ready = service.get("/api/analyze-action-list/" + id + "/", token).value();
    std::map<std::string, json> rows;
    // Any state other than 100 gives an empty map, which the caller's row checks then report as a
    // failure.
    if (ready["state"] != json(100))
        return rows;
    // The attachment URL is a full address; the substr keeps it only from the last character of
    // the base URL onward, which is the path the harness expects.
    const std::string url = ready["result_attachment"];
    const std::string package =
        service.get(url.substr(service.service().baseUrl().size() - 1)).body;
    // Parsing with exceptions off: an empty or broken entry becomes a discarded value instead of
    // throwing.
    const json report = json::parse(
        zipEntry(package, id + "/report.json", ready["attachment_password"]), nullptr, false);
    // Rows are keyed by their first cell, the indicator name; a later row with the same name
    // replaces an earlier one.
    for (const json &section : report.value("sections", json::array()))
        for (const json &table : section["tables"])
            for (const json &row : table["rows"])
                rows[row[0].get<std::string>()] = row;
    return rows;
}

void TestIndicatorsInAnalysis::typeInto(QWidget *form, const char *lineEdit, const QString &text)
{
    form->findChild<QLineEdit *>(lineEdit)->setText(text);
}

void TestIndicatorsInAnalysis::packageMadeHereIsAnalysed()
{
    // The seeded demo account owns the companies with statements.
    testing::MessageRecorder messages;
    FinaIndicSummaryForm list;
    list.show();
    // Only the official package exists before the add.
    QVERIFY(indicatortest::waitForPage(&list, 1));

    clickButton(&list, "buttonAdd");
    auto *packageForm = shownForm<FinaIndicSummaryAddForm>();
    QVERIFY(packageForm);
    typeInto(packageForm, "lineEditName", QStringLiteral("我的比率"));
    clickButton(packageForm, "buttonSave");
    // Two rows means the add was stored and the list reloaded.
    QVERIFY(indicatortest::waitForPage(&list, 2));

    QVERIFY(selectRowShowing(&list, 0, QStringLiteral("我的比率")));
    clickButton(&list, "buttonEnter");
    auto *indicators = shownForm<FinaIndicDetailForm>();
    QVERIFY(indicators);
    // A new package starts with no indicators, so the wait is for an empty page.
    QVERIFY(indicatortest::waitForPage(indicators, 0));
    clickButton(indicators, "buttonAdd");
    auto *indicatorForm = shownForm<FinaIndicDetailAddOrEditForm>();
    QVERIFY(indicatorForm);
    typeInto(indicatorForm, "lineEditName", QStringLiteral("我的回报率"));
    typeInto(indicatorForm, "lineEditCode", QStringLiteral("wdhbl"));
    typeInto(indicatorForm, "lineEditFormula", QStringLiteral("{{jlr}} / {{zczj}} * 100"));
    clickButton(indicatorForm, "buttonSave");
    // The detail list shows the new indicator, and no message appeared along the way.
    QVERIFY(indicatortest::waitForPage(indicators, 1));
    QVERIFY(messages.texts().isEmpty());

    // Same formula as the seeded return on assets: the same figures in every period.
    std::map<std::string, json> rows = analysedRows();
    QVERIFY(rows.count("我的回报率"));
    // Columns 2 and 3 hold the two periods' values; the new indicator uses the same formula as the
    // seeded 总资产收益率(%) row and must match it in both.
    QCOMPARE(rows.at("我的回报率")[2], rows.at("总资产收益率(%)")[2]);
    QCOMPARE(rows.at("我的回报率")[3], rows.at("总资产收益率(%)")[3]);
    // Equality alone would pass if both values were "—", so at least one real value is required.
    QVERIFY(rows.at("我的回报率")[2] != json("—"));

    // Edited to the return on equity's formula, the next analysis follows.
    tableOf(indicators)->selectRow(0);
    clickButton(indicators, "buttonEdit");
    indicatorForm = shownForm<FinaIndicDetailAddOrEditForm>();
    QVERIFY(indicatorForm);
    typeInto(indicatorForm, "lineEditFormula", QStringLiteral("{{jlr}} / {{syzqy}} * 100"));
    QSignalSpy saved(indicatorForm, &FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal);
    clickButton(indicatorForm, "buttonSave");
    // The new analysis must start only after the edited formula has been saved.
    QTRY_COMPARE(saved.count(), 1);
    rows = analysedRows();
    QCOMPARE(rows.at("我的回报率")[2], rows.at("净资产收益率(%)")[2]);
    // Proves the second analysis used the edited formula, not the first one.
    QVERIFY(rows.at("我的回报率")[2] != rows.at("总资产收益率(%)")[2]);
}

QTEST_MAIN(TestIndicatorsInAnalysis)
#include "tst_indicatorsinanalysis.moc"
