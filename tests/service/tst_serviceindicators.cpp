// Indicator packages: what the service keeps for itself whatever the client sends.
#include "servicetestkit.h"

#include <QtTest>

#include <set>

using servicetest::json;

// Each test works through one shared harness, so packages made by one slot are still there for the
// next; the seeded package the later slots read is left flagged as it was found.
class TestServiceIndicators : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyStaffMarkAPackageStaffOnly_data();
    void onlyStaffMarkAPackageStaffOnly();
    void staffTakeTheFlagBackOnUpdate();
    void seededPackageHoldsTheCommonRatios();

private:
    servicetest::Harness harness;
    // Three sign-in tokens made once in initTestCase; the onlooker never creates anything and only
    // looks at other users' packages.
    std::string analyst, staff, onlooker;
};

void TestServiceIndicators::initTestCase()
{
    analyst = harness.newUser("analyst");
    // The second argument makes this user staff, which the staff rows below rely on; its name
    // comes back as create_user_name.
    staff = harness.newUser("keeper", true);
    onlooker = harness.newUser("onlooker");
}

void TestServiceIndicators::onlyStaffMarkAPackageStaffOnly_data()
{
    // clang-format off
    QTest::addColumn<bool>("byStaff");
    // asked is the flag sent in the body and staffOnly the flag expected back: it is set only when
    // a staff user asks for it.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("staffOnly");
    QTest::newRow("an analyst asks for it") << false << true << false;
    QTest::newRow("staff ask for it") << true << true << true;
    QTest::newRow("staff do not ask") << true << false << false;
    // clang-format on
}

void TestServiceIndicators::onlyStaffMarkAPackageStaffOnly()
{
    QFETCH(bool, byStaff);
    QFETCH(bool, asked);
    QFETCH(bool, staffOnly);
    const std::string &token = byStaff ? staff : analyst;
    // The body also offers a creator id and a creation time; the checks below expect both to be
    // replaced by the service.
    const servicetest::Reply made = harness.post("/api/fina-indic-list/",
                                                 json{{"name", "包"},
                                                      {"is_staff_only", asked},
                                                      {"sorting_factor", 0},
                                                      {"create_time", "2001-01-01T00:00:00Z"},
                                                      {"create_user", 999},
                                                      {"desc", ""}},
                                                 token);
    QCOMPARE(made.status, 201);
    const json package = made.value();
    QCOMPARE(package["is_staff_only"], json(staffOnly));
    QCOMPARE(package["create_user_name"], json(byStaff ? "keeper" : "analyst"));
    QVERIFY(package["create_user"] != json(999));
    QVERIFY(package["create_time"] != json("2001-01-01T00:00:00Z"));

    // A staff-only package is shown to everyone and changed by staff alone.
    const std::string path = "/api/fina-indic-list/" + package["id"].get<std::string>() + "/";
    // An ordinary package of another user answers 404 to the onlooker, as if it were absent.
    QCOMPARE(harness.get(path, onlooker).status, staffOnly ? 200 : 404);
    if (staffOnly) {
        QCOMPARE(harness.del(path, onlooker).status, 403);
        QCOMPARE(harness.del(path, analyst).status, 403);
    }
    // Each row deletes its package as its creator, so the rows leave nothing behind.
    QCOMPARE(harness.del(path, token).status, 204);
}

void TestServiceIndicators::staffTakeTheFlagBackOnUpdate()
{
    // The first entry of the first page is taken as the seeded package, and the next line checks
    // that it is staff-only.
    const json official = harness.get("/api/fina-indic-list/?page=1", staff).value()["results"][0];
    QCOMPARE(official["is_staff_only"], json(true));
    const std::string path = "/api/fina-indic-list/" + official["id"].get<std::string>() + "/";
    json body{{"name", official["name"]}, {"is_staff_only", false}, {"desc", official["desc"]}};

    // An analyst's update of their own package never sets the flag.
    const std::string own =
        harness.post("/api/fina-indic-list/", json{{"name", "自己"}}, analyst).value()["id"];
    QCOMPARE(harness
                 .put("/api/fina-indic-list/" + own + "/",
                      json{{"name", "自己"}, {"is_staff_only", true}}, analyst)
                 .value()["is_staff_only"],
             json(false));

    // Staff unmark the seeded package: it stays visible to them as its owner.
    QCOMPARE(harness.put(path, body, staff).value()["is_staff_only"], json(false));
    QCOMPARE(harness.get(path, staff).value()["create_user_name"], json("keeper"));
    QCOMPARE(harness.get(path, onlooker).status, 404);
    // Flagging it again restores the seeded state, which seededPackageHoldsTheCommonRatios reads
    // next as the first entry.
    body["is_staff_only"] = true;
    QCOMPARE(harness.put(path, body, staff).value()["is_staff_only"], json(true));
    QCOMPARE(harness.get(path, onlooker).status, 200);
}

void TestServiceIndicators::seededPackageHoldsTheCommonRatios()
{
    const json official =
        harness.get("/api/fina-indic-list/?page=1", analyst).value()["results"][0];
    // The indicators of a package are listed by passing its id as summary.
    const json indicators =
        harness
            .get("/api/fina-indic-detail-list/?summary=" + official["id"].get<std::string>(),
                 analyst)
            .value()["results"];
    // A set makes the check independent of order and of repeated codes; each expected code must be
    // present, and a missing one is named in the failure.
    std::set<std::string> codes;
    for (const json &indicator : indicators)
        codes.insert(indicator["code"].get<std::string>());
    for (const char *code : {"ldbl", "sdbl", "zcfzl", "mll", "jll", "roe", "roa", "zzczzl"})
        QVERIFY2(codes.count(code), code);
}

QTEST_MAIN(TestServiceIndicators)
#include "tst_serviceindicators.moc"
