/*
 * Qt Test cases that run one Harness for the whole class and check the service's account routes
 * over HTTP: the directory, sign-in, token checks, registration rules, order of password hashing,
 * login history, releases, password reset, idle tokens and the test hooks. Cases go through the
 * harness helpers, or through send for raw bodies, and read the service's internals (hash
 * counters, database, request log) to check what HTTP can't show. Because the harness lives as
 * long as the object, accounts made by one case remain for later ones, so names must not repeat.
 * Cases that need other options build their own Harness.
 */
#include "passwords.h"
#include "servicetestkit.h"

#include <httplib.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using servicetest::json;
using servicetest::Reply;

class TestServiceAccounts : public QObject
{
    Q_OBJECT

private slots:
    void directoryNamesTheApiRoot();
    void signIn_data();
    void signIn();
    void protectedRoutesRefuseWithoutValidToken_data();
    void protectedRoutesRefuseWithoutValidToken();
    void pathsWithoutFinalSlashAreNotFound_data();
    void pathsWithoutFinalSlashAreNotFound();
    void registrationRefusesTakenOrEmptyNames_data();
    void registrationRefusesTakenOrEmptyNames();
    void signInTrimsTheNameAsRegistrationDoes_data();
    void signInTrimsTheNameAsRegistrationDoes();
    void cheapChecksComeBeforeTheHash_data();
    void cheapChecksComeBeforeTheHash();
    void hashesTakeTurnsByAccount();
    void signInBesideCrowds_data();
    void signInBesideCrowds();
    void loginHistoryIsOwnAndNewestFirst();
    void releasesNewestFirstWithoutToken();
    void passwordResetRunsEveryStepOnce();
    void passwordResetRefusesWrongAnswers();
    void writeCheckedBeforeAResetIsRefused();
    void idleSessionEnds();
    void requestLogMasksSecretsAndFailuresAreInjected();

private:
    // One service for every case in the class; accounts made earlier remain in it.
    servicetest::Harness harness;
    // Shared by all rows of signInBesideCrowds, so each row registers names no earlier row used.
    int crowdUsers = 0;
};

void TestServiceAccounts::directoryNamesTheApiRoot()
{
    const Reply reply = harness.get("/api-root-list/1/");
    QCOMPARE(reply.status, 200);
    // root_url must carry the port the service actually bound, followed by /api/.
    QCOMPARE(QString::fromStdString(reply.value()["root_url"].get<std::string>()),
             QString("http://127.0.0.1:%1/api/").arg(harness.service().port()));
}

void TestServiceAccounts::signIn_data()
{
    // clang-format off
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    const QString password = QString::fromUtf8(KAVRELO_DEMO_PASSWORD);
    QTest::newRow("demo account") << QString(R"({"username":"demo","password":"%1"})").arg(password)
                                  << 200;
    // A wrong password and an unknown name both get 400 with a string body, not 401.
    QTest::newRow("wrong password") << R"({"username":"demo","password":"nope"})" << 400;
    QTest::newRow("unknown user")
        << QString(R"({"username":"nobody","password":"%1"})").arg(password) << 400;
    QTest::newRow("missing password") << R"({"username":"demo"})" << 400;
    // A password that isn't a string is refused as malformed, not converted.
    QTest::newRow("password as a number") << R"({"username":"demo","password":5})" << 400;
    // Not JSON at all, though send still labels it application/json.
    QTest::newRow("not json") << "username=demo" << 400;
    // clang-format on
}

void TestServiceAccounts::signIn()
{
    QFETCH(QString, body);
    QFETCH(int, status);
    // send passes the body as it stands, so the row that isn't JSON reaches the service unchanged.
    const Reply reply = harness.send("POST", "/api/user/login/", body.toStdString(), {});
    QCOMPARE(reply.status, status);
    if (status != 200) {
        QVERIFY(reply.value().is_string()); // a text the client shows as it is
        return;
    }
    const std::string token = reply.value()["token"].get<std::string>();
    QVERIFY(!token.empty());
    const json info = harness.get("/api/user-extra-info/", token).value();
    QCOMPARE(info["username"].get<std::string>(), std::string("demo"));
    QVERIFY(info["user_id"].is_number_integer());
    QCOMPARE(info["is_staff"], json(false));
    // Only staff may change templates: the client reads which one it is from here.
    const std::string staff = harness.login("staff", harness.service().options().staffPassword);
    QCOMPARE(harness.get("/api/user-extra-info/", staff).value()["is_staff"], json(true));
}

void TestServiceAccounts::protectedRoutesRefuseWithoutValidToken_data()
{
    // clang-format off
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    // Reads and writes that need a token; the ids in the paths need not exist, because the token
    // check must answer first.
    const char *routes[][2] = {
        {"GET", "/api/user-extra-info/"},
        {"GET", "/api/login-history-list/"},
        {"POST", "/api/login-history-list/"},
        {"GET", "/api/trade-list/"},
        {"GET", "/api/stock-market-list/"},
        {"GET", "/api/company-list/?page=1"},
        {"POST", "/api/company-list/"},
        {"PUT", "/api/company-list/0123456789abcdef0123456789abcdef/"},
        {"DELETE", "/api/company-list/0123456789abcdef0123456789abcdef/"},
        {"GET", "/api/fina-stat-list/?is_template=True&page=1"},
        {"POST", "/api/fina-stat-list/"},
        {"PUT", "/api/fina-stat-list/0123456789abcdef0123456789abcdef/"},
        {"DELETE", "/api/fina-stat-list/0123456789abcdef0123456789abcdef/"},
        {"GET", "/api/fina-stat-detail-list/?fina_stat=0123456789abcdef0123456789abcdef"},
        {"POST", "/api/fina-stat-detail-list/"},
        {"PUT", "/api/fina-stat-detail-list/0123456789abcdef0123456789abcdef/"},
        {"DELETE", "/api/fina-stat-detail-list/0123456789abcdef0123456789abcdef/"},
    };
    for (const auto &route : routes)
        QTest::newRow(QString("%1 %2").arg(route[0], route[1]).toUtf8()) << route[0] << route[1];
    // clang-format on
}

void TestServiceAccounts::protectedRoutesRefuseWithoutValidToken()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    const std::string m = method.toStdString(), p = path.toStdString();
    // With no header, then with a token that no sign-in returned, each route must give 401.
    QCOMPARE(harness.send(m, p, "{}", {}).status, 401);
    QCOMPARE(harness.send(m, p, "{}", "ffffffffffffffffffffffffffffffffffffffff").status, 401);
    QCOMPARE(harness.send(m, p, "{}", " ").status, 401); // "Token " and nothing after it
}

void TestServiceAccounts::pathsWithoutFinalSlashAreNotFound_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::newRow("company list") << "/api/company-list";
    QTest::newRow("company list with query") << "/api/company-list?page=1";
    // The directory lies outside /api/ but follows the same slash rule.
    QTest::newRow("directory") << "/api-root-list/1";
    QTest::newRow("user extra info") << "/api/user-extra-info";
    QTest::newRow("one company") << "/api/company-list/0123456789abcdef0123456789abcdef";
    // clang-format on
}

void TestServiceAccounts::pathsWithoutFinalSlashAreNotFound()
{
    QFETCH(QString, path);
    // A valid token is sent, so the 404 is due to the path and not to the sign-in check.
    const Reply reply = harness.get(path.toStdString(), harness.demoToken());
    QCOMPARE(reply.status, 404); // never a redirect: the client would take it for success
}

void TestServiceAccounts::registrationRefusesTakenOrEmptyNames_data()
{
    // clang-format off
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("status");
    // Rows share one harness, so this row's alice stays registered; the taken-name row relies on
    // the demo account existing.
    QTest::newRow("new name") << "alice"
                              << "alice@example.test" << 201;
    QTest::newRow("taken name") << "demo"
                                << "other@example.test" << 400;
    QTest::newRow("empty name") << ""
                                << "e@example.test" << 400;
    // A name of blanks only is refused as empty.
    QTest::newRow("blank name") << "   "
                                << "f@example.test" << 400;
    QTest::newRow("address of another account") << "bob" << KAVRELO_DEMO_EMAIL << 400;
    QTest::newRow("no address") << "carol"
                                << "" << 400;
    // toStdString keeps the trailing NUL, so the service gets demo followed by a NUL character in
    // the JSON string.
    QTest::newRow("name ending in NUL") << QString("demo") + QChar(0) << "g@example.test" << 400;
    QTest::newRow("tab inside the name") << "de\tve" << "h@example.test" << 400;
    QTest::newRow("escape inside the name") << "de\x1bve" << "i@example.test" << 400;
    // Letters and signs from U+00A0 up are accepted, while the C0 controls (tab, escape) and C1
    // controls (U+0085) are refused.
    QTest::newRow("letters from U+00A0 on") << "¡hola_ñ" << "k@example.test" << 201;
    QTest::newRow("C1 control inside the name") << QString("de") + QChar(0x85) + "ve"
                                                << "j@example.test" << 400;
    // clang-format on
}

void TestServiceAccounts::registrationRefusesTakenOrEmptyNames()
{
    QFETCH(QString, username);
    QFETCH(QString, email);
    QFETCH(int, status);
    const std::string name = username.toStdString();
    const Reply reply = harness.post(
        "/api/user/register/",
        json{{"username", name}, {"password", "long-enough-1"}, {"email", email.toStdString()}});
    QCOMPARE(reply.status, status);
    if (status == 201)
        QVERIFY(!harness.login(name, "long-enough-1").empty());
    else
        QVERIFY(reply.value().is_string());
    // A refused name was not taken by the refusal.
    if (status != 201 && name != "demo" && !name.empty())
        QVERIFY(harness.login(name, "long-enough-1").empty());
}

void TestServiceAccounts::signInTrimsTheNameAsRegistrationDoes_data()
{
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("typed");
    // Each typed form differs from the registered one only in blanks at the ends, yet must reach
    // the same account.
    QTest::newRow("blank before, typed alike") << " bob"
                                               << " bob";
    QTest::newRow("blank before, typed without") << " bob2"
                                                 << "bob2";
    QTest::newRow("blanks around, typed with one after") << "\tbob3 "
                                                         << "bob3 ";
}

void TestServiceAccounts::signInTrimsTheNameAsRegistrationDoes()
{
    QFETCH(QString, registered);
    QFETCH(QString, typed);
    // The address comes from the trimmed name, so each row's address is distinct and holds no
    // blanks.
    const std::string email = registered.trimmed().toStdString() + "@example.test";
    QCOMPARE(harness
                 .post("/api/user/register/", json{{"username", registered.toStdString()},
                                                   {"password", "long-enough-1"},
                                                   {"email", email}})
                 .status,
             201);
    const std::string token = harness.login(typed.toStdString(), "long-enough-1");
    QVERIFY(!token.empty());
    // The stored name is the trimmed one, with leading tab and trailing space gone.
    QCOMPARE(harness.get("/api/user-extra-info/", token).value()["username"].get<std::string>(),
             registered.trimmed().toStdString());
}

void TestServiceAccounts::cheapChecksComeBeforeTheHash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    // clang-format off
    QTest::newRow("registration of a taken name")
        << "/api/user/register/" << R"({"username":"demo","password":"long-enough-1","email":"x@example.test"})";
    QTest::newRow("registration with a taken address")
        << "/api/user/register/" << QString(R"({"username":"newcomer","password":"long-enough-1","email":"%1"})").arg(KAVRELO_DEMO_EMAIL);
    QTest::newRow("reset with a made-up token")
        << "/api/reset-password-by-token/" << QString(R"({"email":"%1","token":"made-up","new_password":"whatever-123"})").arg(KAVRELO_DEMO_EMAIL);
    QTest::newRow("sign-in of an unknown name")
        << "/api/user/login/" << R"({"username":"nobody","password":"whatever-123"})";
    // clang-format on
}

void TestServiceAccounts::cheapChecksComeBeforeTheHash()
{
    QFETCH(QString, path);
    QFETCH(QString, body);
    // Compared after the request: an unchanged count shows the refusal came without starting a
    // hash.
    const auto hashes = harness.service().passwordHashing().started();
    const Reply reply = harness.send("POST", path.toStdString(), body.toStdString(), {});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.value().is_string());
    QCOMPARE(harness.service().passwordHashing().started(), hashes);
}

// A crowd of wrong passwords on one account: a few hashes at once, and a sign-in to another account
// takes its turn beside them instead of after all of them.
void TestServiceAccounts::hashesTakeTurnsByAccount()
{
    // besieged gets the password secret-besieged from newUser; each crowd request sends a wrong
    // one, so each costs a hash and must end in 400.
    harness.newUser("besieged");
    const std::string password = KAVRELO_DEMO_PASSWORD;
    constexpr int crowd = 16;
    std::atomic<int> answered{0};
    std::atomic<int> wrongStatus{0};
    std::vector<std::thread> attackers;
    // Sixteen threads, each sending one wrong sign-in; send builds its own client per call, so the
    // threads share no connection.
    for (int i = 0; i < crowd; ++i)
        attackers.emplace_back([&] {
            const Reply reply = harness.post("/api/user/login/",
                                             json{{"username", "besieged"}, {"password", "wrong"}});
            if (reply.status != 400)
                ++wrongStatus;
            ++answered;
        });
    // Joins the threads still running when a failed check returns early, since destroying a
    // joinable std::thread calls std::terminate.
    struct Joiner
    {
        std::vector<std::thread> &threads;
        ~Joiner()
        {
            for (std::thread &thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joiner{attackers};
    auto &gate = harness.service().passwordHashing();
    const auto before = gate.started();
    // Waits up to 20 s until at least two of the crowd's hashes have started, so the demo sign-in
    // arrives while the crowd is being served.
    QTRY_VERIFY_WITH_TIMEOUT(gate.started() >= before + 2, 20000); // the crowd is in
    const int answeredBefore = answered;
    // The demo account is another account; answeredMeanwhile counts crowd answers that land during
    // this one sign-in.
    QVERIFY(!harness.login("demo", password).empty());
    const int answeredMeanwhile = answered - answeredBefore;
    for (std::thread &attacker : attackers)
        attacker.join();
    // A reply with status 0 after the 20 s read timeout counts as wrong too, so every crowd
    // request must have got its 400.
    QCOMPARE(wrongStatus.load(), 0);
    // mostAtOnce is the peak of hashes running together; it must never pass concurrentHashes.
    QVERIFY(gate.mostAtOnce() <= kservice::concurrentHashes);
    // In the order they came, a dozen attempts would have gone first.
    QVERIFY2(answeredMeanwhile <= int(2 * kservice::concurrentHashes),
             QByteArray::number(answeredMeanwhile));
}

void TestServiceAccounts::signInBesideCrowds_data()
{
    QTest::addColumn<int>("wrongAccounts"); // each sends wrong passwords to itself
    QTest::addColumn<int>("wrongAtSigner"); // clients sending wrong passwords to the signer
    QTest::addColumn<int>("rightAccounts"); // each signs in to itself again and again
    QTest::addColumn<int>("mostAnswers");   // the crowd's answers while the signer signs in
    // Taking turns by account, the sign-in would wait for one hash of each attacking account.
    QTest::newRow("accounts sending wrong passwords") << 24 << 0 << 0 << 10;
    // Put behind the others for good, it would wait until the right sign-ins stop.
    QTest::newRow("wrong passwords to the signer beside right sign-ins") << 0 << 4 << 8 << 60;
    // In the order they came, the right password would wait for every wrong one ahead of it.
    QTest::newRow("many wrong passwords to the signer") << 0 << 8 << 0 << 5;
}

// A right sign-in beside crowds sending sign-ins without pause: it goes through, after a few of
// the crowd's answers.
void TestServiceAccounts::signInBesideCrowds()
{
    QFETCH(int, wrongAccounts);
    QFETCH(int, wrongAtSigner);
    QFETCH(int, rightAccounts);
    QFETCH(int, mostAnswers);
    // A new signer name for each row, since earlier rows' accounts remain in the shared harness.
    const std::string signer = "signer" + std::to_string(++crowdUsers);
    QVERIFY(!harness.newUser(signer).empty());
    // answers is atomic because its crowd thread writes it while the main thread reads it in
    // allAnswered.
    struct Client
    {
        std::string name, password;
        std::atomic<int> answers{0};
    };
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> registering;
    // Clients run in three bands: wrongAccounts new accounts with wrong passwords, then
    // rightAccounts new accounts with their own, then wrongAtSigner clients on the signer with
    // wrong ones. For the row 0, 4, 8 that is right-password accounts at 0 to 7 and signer clients
    // at 8 to 11.
    for (int i = 0; i < wrongAccounts + wrongAtSigner + rightAccounts; ++i) {
        auto client = std::make_unique<Client>();
        if (i < wrongAccounts + rightAccounts) {
            client->name = "crowd" + std::to_string(++crowdUsers);
            // The name is captured by value, since client is moved into the vector right after;
            // registrations run in parallel.
            registering.emplace_back([this, name = client->name] {
                harness.post("/api/user/register/", json{{"username", name},
                                                         {"password", "secret-" + name},
                                                         {"email", name + "@example.test"}});
            });
        } else {
            client->name = signer;
        }
        client->password =
            i < wrongAccounts || client->name == signer ? "wrong" : "secret-" + client->name;
        clients.push_back(std::move(client));
    }
    // Every account must exist before the crowd starts, or right-password clients would be refused
    // as unknown names.
    for (std::thread &thread : registering)
        thread.join();

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> crowd;
    for (auto &client : clients)
        crowd.emplace_back([&, c = client.get()] {
            // A crowd that outlasts its bound stops, so that a sign-in kept out still ends.
            while (!stop && answered < 4 * mostAnswers + int(clients.size())) {
                harness.post("/api/user/login/",
                             json{{"username", c->name}, {"password", c->password}});
                ++c->answers;
                ++answered;
            }
        });
    // Raises stop before joining, so the threads leave their loops instead of joining blocking
    // until the bound.
    struct Joiner
    {
        std::atomic<bool> &stop;
        std::vector<std::thread> &threads;
        ~Joiner()
        {
            stop = true;
            for (std::thread &thread : threads)
                thread.join();
        }
    } joiner{stop, crowd};
    // Every account has had an answer: each account of a wrong password has failed. (Of one
    // account's clients, the newest attempt goes first, and the oldest wait.)
    const auto allAnswered = [&] {
        // Checked by name, not by client: the signer's clients share one name, so an answer to any
        // of them counts for all.
        return std::all_of(clients.begin(), clients.end(), [&](const auto &client) {
            return std::any_of(clients.begin(), clients.end(), [&](const auto &other) {
                return other->name == client->name && other->answers > 0;
            });
        });
    };
    // Up to a minute for every account to be answered once, so the crowd is in steady flow before
    // the sign-in is measured.
    QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 60000);
    const int answeredBefore = answered;
    const std::string token = harness.login(signer, "secret-" + signer);
    const int answeredMeanwhile = answered - answeredBefore;
    // Raised before the checks, so a failing check returns with the crowd already leaving.
    stop = true;
    QVERIFY(!token.empty());
    // For the first row, at most 10 crowd answers from the 24 accounts may land during the one
    // sign-in.
    QVERIFY2(answeredMeanwhile <= mostAnswers, QByteArray::number(answeredMeanwhile));
    QVERIFY(harness.service().passwordHashing().mostAtOnce() <= kservice::concurrentHashes);
}

void TestServiceAccounts::loginHistoryIsOwnAndNewestFirst()
{
    // History is per account: the stranger's list must stay empty while the historian posts.
    const std::string token = harness.newUser("historian");
    const std::string other = harness.newUser("stranger");
    QCOMPARE(
        harness.post("/api/login-history-list/", json{{"vorn_version", "3.1.6"}}, token).status,
        201);
    QCOMPARE(
        harness.post("/api/login-history-list/", json{{"vorn_version", "3.1.7"}}, token).status,
        201);
    // A number instead of a string is refused and not recorded, as the count of two below
    // confirms.
    QCOMPARE(harness.post("/api/login-history-list/", json{{"vorn_version", 317}}, token).status,
             400);

    const json list = harness.get("/api/login-history-list/", token).value();
    QVERIFY(list.is_array()); // a bare array, not a page
    QCOMPARE(list.size(), std::size_t(2));
    // Index 0 holds the later post, 3.1.7, showing the newest-first order.
    QCOMPARE(list[0]["vorn_version"].get<std::string>(), std::string("3.1.7"));
    // login_time is UTC with whole seconds and a Z suffix, in the form 2000-01-01T00:00:00Z.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                .match(QString::fromStdString(list[0]["login_time"].get<std::string>()))
                .hasMatch());
    QVERIFY(list[0]["id"].is_string());
    QCOMPARE(harness.get("/api/login-history-list/", other).value().size(), std::size_t(0));
}

void TestServiceAccounts::releasesNewestFirstWithoutToken()
{
    // No token is sent: the release list is readable without signing in.
    const Reply reply = harness.get("/api/software-info-list/");
    QCOMPARE(reply.status, 200);
    const json results = reply.value()["results"];
    QVERIFY(results.size() >= 2);
    QCOMPARE(results[0]["version"].get<std::string>(), std::string("3.1.7")); // the client's own
    QVERIFY(results[0]["id"].is_number_integer());
    for (const char *key : {"intro", "publish_time", "download_url", "expire_time"})
        QVERIFY2(results[0][key].is_string(), key);
    // Newest first: the first release's publish_time sorts after the second's as a string.
    QVERIFY(results[0]["publish_time"].get<std::string>() >
            results[1]["publish_time"].get<std::string>());
}

namespace {
// Reads the captcha answer straight from the database under its mutex, so tests solve it without
// reading the image; empty for an unknown id.
std::string captchaAnswer(kservice::Service &service, const std::string &id)
{
    std::lock_guard<std::recursive_mutex> guard(service.database().mutex());
    auto q = service.database().query("SELECT answer FROM captchas WHERE id = ?");
    q.bind(1, id);
    return q.step() ? q.text(0) : std::string();
}

// Returns the last match in the outbox file, so with several mails in it the code appearing last
// wins; empty when the file can't be opened or holds no code.
std::string lastMailedCode(const std::string &outbox)
{
    QFile file(QString::fromStdString(outbox));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const auto matches = QRegularExpression("验证码：([A-Z0-9]{5})").globalMatch(text);
    std::string code;
    auto it = matches;
    while (it.hasNext())
        code = it.next().captured(1).toStdString();
    return code;
}

// The token of a password reset for the account of this address, got as the client gets it.
std::string resetTokenFor(servicetest::Harness &harness, const std::string &email)
{
    // Runs the client's steps: fetch a captcha, answer it from the database, read the mailed code,
    // then trade the code for a reset token; empty when the code check is refused.
    const std::string id = harness.get("/api/captcha-image/?identify=x").value()["captcha_id"];
    // The verify reply is not checked; a refusal sends no mail, and the code check below then
    // fails.
    harness.post("/api/captcha-image-verify/",
                 json{{"email", email},
                      {"captcha_id", id},
                      {"captcha_guess", captchaAnswer(harness.service(), id)}});
    const std::string code = lastMailedCode(kservice::mailOutboxPath(harness.service().options()));
    const Reply checked = harness.post("/api/check-verification-code/",
                                       json{{"email", email}, {"verification_code", code}});
    return checked.status == 200 ? checked.value()["token"].get<std::string>() : std::string();
}
} // namespace

void TestServiceAccounts::passwordResetRunsEveryStepOnce()
{
    const std::string session = harness.newUser("forgetful");
    const std::string email = "forgetful@example.test";
    const json captcha = harness.get("/api/captcha-image/?identify=ZXRWMPTA42").value();
    const std::string id = captcha["captcha_id"].get<std::string>();
    const std::string url = captcha["captcha_image_url"].get<std::string>();
    const std::string prefix = harness.service().apiUrl();
    QCOMPARE(url.substr(0, prefix.size()), prefix);
    const Reply picture = harness.get(url.substr(prefix.size() - 5)); // keeps "/api/"
    QCOMPARE(picture.status, 200);
    QImage image;
    // The image bytes must decode as a picture Qt can load.
    QVERIFY(image.loadFromData(QByteArray::fromStdString(picture.body)));

    const std::string answer = captchaAnswer(harness.service(), id);
    // The answer has five characters, as does the mailed code below.
    QCOMPARE(answer.size(), std::size_t(5));
    QCOMPARE(harness
                 .post("/api/captcha-image-verify/",
                       json{{"email", email}, {"captcha_id", id}, {"captcha_guess", answer}})
                 .status,
             200);
    const std::string code = lastMailedCode(kservice::mailOutboxPath(harness.service().options()));
    QCOMPARE(code.size(), std::size_t(5));

    const Reply checked = harness.post("/api/check-verification-code/",
                                       json{{"email", email}, {"verification_code", code}});
    QCOMPARE(checked.status, 200);
    const std::string resetToken = checked.value()["token"].get<std::string>();
    // Good for the reset only.
    QCOMPARE(harness.get("/api/user-extra-info/", resetToken).status, 401);

    const json reset{{"email", email}, {"token", resetToken}, {"new_password", "brand-new-pass"}};
    QCOMPARE(harness.post("/api/reset-password-by-token/", reset).status, 200);
    // The same reset token works only once.
    QCOMPARE(harness.post("/api/reset-password-by-token/", reset).status, 400); // used up
    // The old password no longer signs in.
    QVERIFY(harness.login("forgetful", "secret-forgetful").empty());
    QVERIFY(!harness.login("forgetful", "brand-new-pass").empty());
    QCOMPARE(harness.get("/api/user-extra-info/", session).status, 401); // old sessions end
}

void TestServiceAccounts::passwordResetRefusesWrongAnswers()
{
    harness.newUser("careless");
    const std::string email = "careless@example.test";
    const std::string id = harness.get("/api/captcha-image/?identify=x").value()["captcha_id"];
    const std::string answer = captchaAnswer(harness.service(), id);
    const json wrongGuess{{"email", email}, {"captcha_id", id}, {"captcha_guess", "abcde"}};
    const Reply refused = harness.post("/api/captcha-image-verify/", wrongGuess);
    QCOMPARE(refused.status, 400);
    QVERIFY(refused.value().is_string());
    // One guess per captcha: the right answer after a wrong one is refused too.
    QCOMPARE(harness
                 .post("/api/captcha-image-verify/",
                       json{{"email", email}, {"captcha_id", id}, {"captcha_guess", answer}})
                 .status,
             400);

    // A new captcha is needed, since the first one is spent.
    const std::string id2 = harness.get("/api/captcha-image/?identify=x").value()["captcha_id"];
    QCOMPARE(harness
                 .post("/api/captcha-image-verify/",
                       json{{"email", email},
                            {"captcha_id", id2},
                            {"captcha_guess", captchaAnswer(harness.service(), id2)}})
                 .status,
             200);
    // The code mailed after the second captcha, still good until the wrong attempts below.
    const std::string code = lastMailedCode(kservice::mailOutboxPath(harness.service().options()));
    // Five wrong codes for the same address, each refused.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(harness
                     .post("/api/check-verification-code/",
                           json{{"email", email}, {"verification_code", "ZZZZZ"}})
                     .status,
                 400);
    // Five wrong codes use the code up.
    QCOMPARE(harness
                 .post("/api/check-verification-code/",
                       json{{"email", email}, {"verification_code", code}})
                 .status,
             400);
    // A made-up reset token is refused as well, so the reset can't skip the earlier steps.
    QCOMPARE(
        harness
            .post("/api/reset-password-by-token/",
                  json{{"email", email}, {"token", "made-up"}, {"new_password", "whatever-123"}})
            .status,
        400);
}

// A write whose token was checked before its body came is refused when a password reset has ended
// the session meanwhile, and writes nothing.
void TestServiceAccounts::writeCheckedBeforeAResetIsRefused()
{
    kservice::ServiceOptions options;
    options.readSeconds = 60; // the body waits for the reset's hash
    // A harness of its own with the longer read time, so the held-back body doesn't time out; the
    // class harness is untouched.
    servicetest::Harness patient(options);
    const std::string session = patient.newUser("overtaken");
    const std::string reset = resetTokenFor(patient, "overtaken@example.test");
    QVERIFY(!reset.empty());
    const std::string body =
        json{{"name", "迟到公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump();

    std::mutex mutex;
    std::condition_variable wake;
    bool bodyMayGo = false;
    // Set from inside the content provider, which httplib calls only once the connection is made
    // and the headers are sent.
    std::atomic<bool> headersSent{false};
    Reply written;
    std::thread writer([&] {
        httplib::Client client("127.0.0.1", patient.service().port());
        client.set_read_timeout(20, 0);
        // A content provider with a known length lets the request start without its body; the
        // lambda then blocks until the main thread allows it.
        auto result = client.Post(
            "/api/company-list/", {{"Authorization", "Token " + session}}, body.size(),
            [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                headersSent = true;
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return bodyMayGo; });
                // Writes all that remains from offset at once and returns true to go on.
                sink.write(body.data() + offset, body.size() - offset);
                return true;
            },
            "application/json");
        if (result)
            written.status = result->status;
    });
    QTRY_VERIFY(headersSent);
    // The service checks the token as soon as the headers are in, before any of the body.
    QTest::qWait(300);
    // The reset runs while the write is held between its headers and its body.
    QCOMPARE(patient
                 .post("/api/reset-password-by-token/", json{{"email", "overtaken@example.test"},
                                                             {"token", reset},
                                                             {"new_password", "brand-new-pass"}})
                 .status,
             200);
    {
        // Set under the mutex, so the waiting provider can't miss it between its check and its
        // wait.
        std::lock_guard<std::mutex> guard(mutex);
        bodyMayGo = true;
    }
    wake.notify_all();
    writer.join();
    // Refused though its headers, token included, came in before the reset.
    QCOMPARE(written.status, 401);
    const std::string fresh = patient.login("overtaken", "brand-new-pass");
    // The account's company count is 0, so the refused write created nothing.
    QCOMPARE(patient.get("/api/company-list/", fresh).value()["count"], json(0));
}

// The client's sign-out sends nothing: a token unused for the lifetime is dead, one in use lives
// on.
void TestServiceAccounts::idleSessionEnds()
{
    kservice::ServiceOptions options;
    // Three seconds unused end a token.
    options.tokenIdleSeconds = 3;
    servicetest::Harness shortLived(options);
    const std::string idle = shortLived.demoToken();
    // A second token for the same account, so idle and busy differ only in how they are used.
    const std::string busy = shortLived.login("demo", KAVRELO_DEMO_PASSWORD);
    QCOMPARE(shortLived.get("/api/user-extra-info/", idle).status, 200);
    QElapsedTimer timer;
    timer.start();
    // Uses busy every 250 ms for 4.5 s, past the 3 s lifetime, while idle goes unused.
    while (timer.elapsed() < 3000 + 1500) { // past the lifetime, used all along
        QCOMPARE(shortLived.get("/api/user-extra-info/", busy).status, 200);
        QTest::qWait(250);
    }
    // Checked only now, since any earlier request with idle would have counted as use.
    QCOMPARE(shortLived.get("/api/user-extra-info/", idle).status, 401);
    QCOMPARE(shortLived
                 .post("/api/company-list/",
                       json{{"name", "甲"}, {"trade_code", 1}, {"stock_market", 1}}, idle)
                 .status,
             401);
    // Asking would use it: the lifetime passes untouched.
    QTest::qWait(3000 + 1500);
    // After 4.5 s without use, busy has ended too.
    QCOMPARE(shortLived.get("/api/user-extra-info/", busy).status, 401);
    // Expiry ends tokens, not the account: a new sign-in still works.
    QVERIFY(!shortLived.login("demo", KAVRELO_DEMO_PASSWORD).empty());
}

void TestServiceAccounts::requestLogMasksSecretsAndFailuresAreInjected()
{
    auto &service = harness.service();
    const std::string token = harness.demoToken();
    QCOMPARE(harness.get("/api/trade-list/", token).status, 200);
    QVERIFY(service.requestLog().empty()); // off by default

    // With hooks on, requests are logged and injected failures take effect.
    service.setTestHooksEnabled(true);
    // Queued per method and path and used one per request in order: as the checks below show, the
    // first gives 503 at once, the second waits about 300 ms and drops the connection.
    service.injectFailure("GET", "/api/trade-list/", {503, 0, false});
    service.injectFailure("GET", "/api/trade-list/", {0, 300, true});
    QCOMPARE(harness.get("/api/trade-list/", token).status, 503);
    QElapsedTimer timer;
    timer.start();
    // A dropped connection leaves Reply status 0, so the check is only that it isn't 200.
    QCOMPARE(harness.get("/api/trade-list/", token).status == 200, false); // dropped
    QVERIFY(timer.elapsed() >= 250);
    QCOMPARE(harness.get("/api/trade-list/", token).status, 200); // the queue is used up
    service.injectFailure("GET", "/api-root-list/1/", {500, 0, false});
    QCOMPARE(harness.get("/api-root-list/1/").status, 500); // the directory too
    QCOMPARE(harness.get("/api-root-list/1/").status, 200);

    // The sign-in body carries the password, which the log must mask.
    harness.login("demo", KAVRELO_DEMO_PASSWORD);
    const auto log = service.requestLog();
    // Six entries since hooks came on: three trade-list requests, two directory requests and the
    // sign-in, which is log[5].
    QCOMPARE(log.size(), std::size_t(6));
    QCOMPARE(log[0].method, std::string("GET"));
    QCOMPARE(log[0].path, std::string("/api/trade-list/"));
    // Header names are stored in lower case, and the token is replaced by asterisks.
    QCOMPARE(log[0].headers.at("authorization"), std::string("Token ********"));
    QVERIFY(log[5].body.find(KAVRELO_DEMO_PASSWORD) == std::string::npos);
    // The username stays readable while the password is gone.
    QVERIFY(log[5].body.find("demo") != std::string::npos);
    // Turned off again, as the harness is shared by the whole class.
    service.setTestHooksEnabled(false);
}

QTEST_GUILESS_MAIN(TestServiceAccounts)
#include "tst_serviceaccounts.moc"
