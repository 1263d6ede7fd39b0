/*
 * Serves the account routes: sign-in, registration, login history, the release list and a password
 * reset that runs in steps. The reset runs newCaptcha, captchaPicture, verifyCaptcha, checkCode
 * and resetPassword in that order. Each step hands the next a value with a short lifetime: a
 * captcha id, then a mailed code, then a reset token. Session and reset tokens are given to the
 * client once and stored only as tokenDigest values. sessionUser later looks session tokens up by
 * that digest and keeps them alive while they are used. Password hashing runs outside any
 * transaction, so registerUser and resetPassword check their conditions twice: once before the
 * hash and again inside the transaction that writes.
 */
#include "captcha.h"
#include "passwords.h"
#include "service.h"

#include <httplib.h>
#include <sodium.h>

#include <ctime>
#include <fstream>

namespace kservice {

namespace {
// Lifetimes are in seconds: 10 minutes for a captcha, 15 for a mailed code (the mail text says the
// same), and 30 for a reset token.
constexpr int captchaLifetimeSeconds = 600;
constexpr int codeLifetimeSeconds = 900;
constexpr int resetTokenLifetimeSeconds = 1800;
// Once a code's row has counted this many wrong guesses, checkCode refuses even the right code
// until a new code replaces the row.
constexpr int maxCodeAttempts = 5;
// newCaptcha keeps at most one fewer than this before it inserts, so the table holds at most 1000
// rows.
constexpr int maxStoredCaptchas = 1000;

// Wall-clock seconds, the unit of every expires and last_used column this file compares.
std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// randombytes_uniform(10) gives each digit without modulo bias. A count of 5 gives text such as
// "40718".
std::string randomDigits(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>('0' + randombytes_uniform(10));
    return text;
}

// The alphabet has 32 characters, so 5 of them give 32^5 = 33,554,432 possible codes.
std::string randomCode(int count)
{
    // No 0/O and 1/I, which read alike in a mail.
    static const char alphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    std::string text;
    for (int i = 0; i < count; ++i)
        text += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return text;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF.
std::string lowered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Used on a typed code, so that "ab3cd" matches the upper-case code that randomCode makes.
std::string uppered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Checks only that an '@' is neither first nor last and that there is no blank. "a@b" passes; "",
// "@b", "a@" and "a b@c" fail.
bool plausibleEmail(const std::string &email)
{
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() &&
           email.find_first_of(" \t\r\n") == std::string::npos;
}

// The caller must hold a transaction, as login does, so that the pruning and the insert land
// together. Each sign-in first deletes every token idle longer than tokenIdleSeconds, so expired
// sessions leave the table without a separate sweep. Only the digest is stored; the raw token
// exists only in the reply.
std::string issueToken(Call &call, std::int64_t userId)
{
    const std::int64_t now = nowSeconds();
    call.db.run("DELETE FROM tokens WHERE last_used < ?",
                now - call.service.options().tokenIdleSeconds);
    const std::string token = randomHex(20);
    call.db.run("INSERT INTO tokens (digest, user_id, created, last_used) VALUES (?, ?, ?, ?)",
                tokenDigest(token), userId, nowIso(), now);
    return token;
}

// Sign-in and registration trim the name alike, so that a name registered with a blank around it
// signs in as typed.
std::string userNameOf(const json &body)
{
    return trimmed(requireString(body, "username"));
}

// Holds the database lock so that the bind and step of this query do not interleave with another
// thread's. Returns true when at least one row matches.
bool exists(Database &db, const std::string &sql, const std::string &value)
{
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    auto q = db.query(sql);
    q.bind(1, value);
    return q.step();
}

// Both lookups compare exactly, so callers pass the lowered e-mail address to emailUsed.
const char *const nameTaken = "SELECT 1 FROM users WHERE username = ?";
// The password reset finds the account by its e-mail address, so one address names one account.
const char *const emailUsed = "SELECT 1 FROM users WHERE lower(email) = ?";

// Reads the stored hash under the lock, verifies outside it, and only then opens a transaction to
// issue the token.
void login(Call &call)
{
    const json &body = call.body();
    const std::string username = userNameOf(body);
    const std::string password = requireString(body, "password");
    std::int64_t userId = 0;
    std::string hash;
    {
        std::lock_guard<std::recursive_mutex> guard(call.db.mutex());
        auto q = call.db.query("SELECT id, password_hash FROM users WHERE username = ?");
        q.bind(1, username);
        if (q.step()) {
            userId = q.i64(0);
            hash = q.text(1);
        }
    }
    // An unknown name leaves hash empty and gets the same message as a wrong password, so the
    // reply does not tell which one failed.
    if (hash.empty() ||
        !verifyPassword(call.service.passwordHashing(), "user " + username, hash, password))
        throw badRequest("用户名或密码错误");
    Transaction transaction(call.db);
    const std::string token = issueToken(call, userId);
    transaction.commit();
    call.reply(200, json{{"token", token}});
}

// Validation runs from cheapest to dearest. The 150 limit counts bytes, not characters. The e-mail
// is optional in the body but required in effect, because an empty one fails plausibleEmail. It is
// stored as typed but checked for uniqueness in lower case.
void registerUser(Call &call)
{
    const json &body = call.body();
    const std::string username = userNameOf(body);
    const std::string password = requireString(body, "password");
    const std::string email = trimmed(optString(body, "email").value_or(""));
    if (username.empty())
        throw badRequest("用户名不能为空");
    if (username.size() > 150)
        throw badRequest("用户名太长");
    if (hasControlCharacter(username))
        throw badRequest("用户名不能包含控制字符");
    if (password.empty())
        throw badRequest("密码不能为空");
    if (!plausibleEmail(email))
        throw badRequest("请输入有效的邮箱地址");
    // The cheap checks before the hash, and again with the hash made, in the transaction.
    auto checkFree = [&] {
        if (exists(call.db, nameTaken, username))
            throw badRequest("这个用户名已被使用");
        if (exists(call.db, emailUsed, lowered(email)))
            throw badRequest("这个邮箱已被注册");
    };
    // Runs first so that a taken name or address is refused without paying for the hash.
    checkFree();
    const std::string hash =
        hashPassword(call.service.passwordHashing(), "user " + username, password);

    Transaction transaction(call.db);
    // Runs again inside the transaction, because another request may have taken the name or
    // address while this one was hashing.
    checkFree();
    call.db.run("INSERT INTO users (username, email, password_hash, is_staff, date_joined) "
                "VALUES (?, ?, ?, 0, ?)",
                username, email, hash, nowIso());
    // Read before the commit, while still inside the transaction that made the row.
    const std::int64_t id = call.db.lastInsertId();
    transaction.commit();
    call.reply(201, json{{"id", id}, {"username", username}, {"email", email}});
}

void userExtraInfo(Call &call)
{
    call.reply(200, json{{"username", call.caller().name},
                         {"user_id", call.caller().id},
                         {"is_staff", call.caller().isStaff}});
}

// The id is sent as a string, while the url embeds the same number. Both add and list build their
// entries here, so the two shapes stay alike.
json loginHistoryJson(Call &call, std::int64_t id, const std::string &version,
                      const std::string &time)
{
    return json{{"id", std::to_string(id)},
                {"vorn_version", version},
                {"login_time", time},
                {"url", call.service.apiUrl() + "login-history-list/" + std::to_string(id) + "/"}};
}

void addLoginHistory(Call &call)
{
    const json &body = call.body();
    // After trimming, the version must be 1 to 32 bytes long.
    const std::string version = trimmed(requireString(body, "vorn_version"));
    if (version.empty() || version.size() > 32)
        throw badRequest("“vorn_version”无效");
    const std::string time = nowIso();
    call.db.run("INSERT INTO login_history (user_id, vorn_version, login_time) VALUES (?, ?, ?)",
                call.caller().id, version, time);
    call.reply(201, loginHistoryJson(call, call.db.lastInsertId(), version, time));
}

// Lists only the caller's own entries, newest first by id.
void listLoginHistory(Call &call)
{
    json list = json::array();
    auto q =
        call.db.query("SELECT id, vorn_version, login_time FROM login_history WHERE user_id = ? "
                      "ORDER BY id DESC");
    q.bind(1, call.caller().id);
    while (q.step())
        list.push_back(loginHistoryJson(call, q.i64(0), q.text(1), q.text(2)));
    call.reply(200, list);
}

// Ten releases per page. The count is taken first, so that pageOffset can work from the total. id
// DESC breaks ties between equal publish times, so pages neither repeat nor skip a row.
void listReleases(Call &call)
{
    const int page = pageParam(call);
    auto count = call.db.query("SELECT COUNT(*) FROM releases");
    count.step();
    const std::int64_t total = count.i64(0);
    const std::int64_t offset = pageOffset(page, total, 10);
    json results = json::array();
    auto q =
        call.db.query("SELECT id, version, intro, publish_time, download_url, expire_time FROM "
                      "releases ORDER BY publish_time DESC, id DESC LIMIT 10 OFFSET ?");
    q.bind(1, offset);
    while (q.step())
        results.push_back(json{{"id", q.i64(0)},
                               {"version", q.text(1)},
                               {"intro", q.text(2)},
                               {"publish_time", q.text(3)},
                               {"download_url", q.text(4)},
                               {"expire_time", q.text(5)},
                               {"url", call.service.apiUrl() + "software-info-list/" +
                                           std::to_string(q.i64(0)) + "/"}});
    call.reply(200, pageJson(total, std::move(results)));
}

// Expired captchas go first. The second delete then keeps the 999 that expire last, so the insert
// leaves at most 1000: with 1000 live rows, the one that expires soonest is dropped. The answer is
// kept as plain digits, because captchaPicture draws it again on every request.
void newCaptcha(Call &call)
{
    const std::int64_t now = nowSeconds();
    call.db.run("DELETE FROM captchas WHERE expires < ?", now);
    call.db.run(
        "DELETE FROM captchas WHERE id NOT IN (SELECT id FROM captchas ORDER BY expires DESC "
        "LIMIT ?)",
        maxStoredCaptchas - 1);
    const std::string id = randomHex(16);
    call.db.run("INSERT INTO captchas (id, answer, expires) VALUES (?, ?, ?)", id, randomDigits(5),
                now + captchaLifetimeSeconds);
    call.reply(200,
               json{{"captcha_image_url", call.service.apiUrl() + "captcha-image/" + id + ".png"},
                    {"captcha_id", id}});
}

// pathArgs[0] is the id matched by the route pattern, 32 lowercase hex digits. Showing the picture
// does not use up the captcha; an unknown or expired id gets 404.
void captchaPicture(Call &call)
{
    auto q = call.db.query("SELECT answer FROM captchas WHERE id = ? AND expires >= ?");
    q.bindAll(call.pathArgs.at(0), nowSeconds());
    if (!q.step())
        throw notFound();
    call.res.status = 200;
    call.res.set_content(drawCaptcha(q.text(0)), "image/png");
}

// Appends each mail to a text file beside the data file, with a time and recipient line and a
// blank line after.
void writeMail(const Service &service, const std::string &email, const std::string &text)
{
    std::ofstream out(mailOutboxPath(service.options()), std::ios::app);
    out << nowIso() << " To: " << email << '\n' << text << "\n\n";
}

// The captcha row is deleted before the answer is compared, so a right guess and a wrong one both
// use it up. The guess is trimmed but compared exactly.
void verifyCaptcha(Call &call)
{
    const json &body = call.body();
    const std::string email = trimmed(requireString(body, "email"));
    const std::string captchaId = requireString(body, "captcha_id");
    const std::string guess = trimmed(requireString(body, "captcha_guess"));
    auto q = call.db.query("SELECT answer FROM captchas WHERE id = ? AND expires >= ?");
    q.bindAll(captchaId, nowSeconds());
    const bool known = q.step();
    const std::string answer = known ? q.text(0) : std::string();
    // A captcha answers one guess only.
    call.db.run("DELETE FROM captchas WHERE id = ?", captchaId);
    if (!known || answer != guess) {
        // Answered without throwing, so that the deletion above is kept.
        call.replyText(400, "图片验证码错误，请刷新后重试");
        return;
    }

    auto user = call.db.query("SELECT email FROM users WHERE lower(email) = ?");
    user.bind(1, lowered(email));
    // The same answer whether or not the address has an account, so that addresses cannot be
    // probed.
    if (user.step()) {
        const std::string code = randomCode(5);
        // OR REPLACE lets a new code take the place of a conflicting earlier row and resets its
        // attempts to 0. The mail goes to the address as stored, not as typed.
        call.db.run(
            "INSERT OR REPLACE INTO verification_codes (email, code_digest, expires, attempts) "
            "VALUES (?, ?, ?, 0)",
            lowered(email), tokenDigest(code), nowSeconds() + codeLifetimeSeconds);
        writeMail(call.service, user.text(0),
                  "Kavrelo 重置密码验证码：" + code + "（15分钟内有效）");
    }
    call.replyText(200, "验证码已发送到邮箱");
}

// Normalises the address to lower case and the code to upper case, so both match what
// verifyCaptcha stored. A wrong code counts an attempt. A right code deletes the row, so each code
// yields at most one reset token, which is valid for 30 minutes.
void checkCode(Call &call)
{
    const json &body = call.body();
    const std::string email = lowered(trimmed(requireString(body, "email")));
    const std::string code = uppered(trimmed(requireString(body, "verification_code")));
    auto q = call.db.query(
        "SELECT code_digest, expires, attempts FROM verification_codes WHERE email = ?");
    q.bind(1, email);
    if (!q.step() || q.i64(1) < nowSeconds() || q.i64(2) >= maxCodeAttempts)
        throw badRequest("验证码错误或已过期");
    if (q.text(0) != tokenDigest(code)) {
        call.db.run("UPDATE verification_codes SET attempts = attempts + 1 WHERE email = ?", email);
        call.replyText(400, "验证码错误或已过期");
        return; // answered without throwing, so that the counted attempt is kept
    }
    call.db.run("DELETE FROM verification_codes WHERE email = ?", email);
    auto user = call.db.query("SELECT id FROM users WHERE lower(email) = ?");
    user.bind(1, email);
    // The account may have been deleted or changed its address since the code was sent.
    if (!user.step())
        throw badRequest("验证码错误或已过期");
    const std::string token = randomHex(20);
    call.db.run("INSERT INTO reset_tokens (digest, user_id, expires) VALUES (?, ?, ?)",
                tokenDigest(token), user.i64(0), nowSeconds() + resetTokenLifetimeSeconds);
    call.reply(200, json{{"token", token}});
}

// The new password must be at least 8 bytes. The token must be unexpired and must belong to the
// account whose address is given.
void resetPassword(Call &call)
{
    const json &body = call.body();
    const std::string email = lowered(trimmed(requireString(body, "email")));
    const std::string token = trimmed(requireString(body, "token"));
    const std::string password = requireString(body, "new_password");
    if (password.size() < 8)
        throw badRequest("密码长度至少8位");
    // The token is checked before the hash, and again with the hash made, in the transaction.
    auto userOfToken = [&] {
        std::lock_guard<std::recursive_mutex> guard(call.db.mutex());
        auto q =
            call.db.query("SELECT r.user_id FROM reset_tokens r JOIN users u ON u.id = r.user_id "
                          "WHERE r.digest = ? AND r.expires >= ? AND lower(u.email) = ?");
        q.bindAll(tokenDigest(token), nowSeconds(), email);
        if (!q.step())
            throw badRequest("重置凭证无效或已过期，请重新获取验证码");
        return q.i64(0);
    };
    userOfToken();
    const std::string hash =
        hashPassword(call.service.passwordHashing(), "email " + email, password);

    Transaction transaction(call.db);
    // Checked again inside the transaction, because a concurrent reset may have used the token
    // while this request was hashing.
    const std::int64_t userId = userOfToken();
    call.db.run("UPDATE users SET password_hash = ? WHERE id = ?", hash, userId);
    // Every reset token of the user is removed, not only the one used, so earlier tokens cannot
    // reset the password again.
    call.db.run("DELETE FROM reset_tokens WHERE user_id = ?", userId);
    // Sessions opened with the old password end with it.
    call.db.run("DELETE FROM tokens WHERE user_id = ?", userId);
    transaction.commit();
    call.replyText(200, "密码重置成功");
}
} // namespace

// Reads on the given reader connection and takes the writer only to refresh last_used. A token
// counts as live while last_used is within tokenIdleSeconds. user.session holds the digest, which
// sessionLive looks up later.
std::optional<User> sessionUser(Service &service, Database &reader, const std::string &token)
{
    const std::int64_t now = nowSeconds();
    const int lifetime = service.options().tokenIdleSeconds;
    const std::string digest = tokenDigest(token);
    auto q = reader.query("SELECT u.id, u.username, u.is_staff, t.last_used FROM tokens t JOIN "
                          "users u ON u.id = t.user_id WHERE t.digest = ? AND t.last_used >= ?");
    q.bindAll(digest, now - lifetime);
    if (!q.step())
        return std::nullopt;
    User user{q.i64(0), q.text(1), q.flag(2), digest};
    // Noted an eighth of the lifetime late at most, so that few requests take the writer for it.
    if (q.i64(3) < now - lifetime / 8) {
        Database &writer = service.database();
        std::lock_guard<std::recursive_mutex> guard(writer.mutex());
        // The last_used < now guard keeps a racing request from moving the time backwards.
        writer.run("UPDATE tokens SET last_used = ? WHERE digest = ? AND last_used < ?", now,
                   digest, now);
    }
    return user;
}

// False once the session row is gone, for example after resetPassword deleted it or issueToken
// pruned it as idle.
bool sessionLive(Database &db, const User &user)
{
    auto q = db.query("SELECT 1 FROM tokens WHERE digest = ?");
    q.bind(1, user.session);
    return q.step();
}

// The outbox sits in the data file's folder: "/srv/data.db" gives "/srv/mail-outbox.txt". A path
// with no slash gives "mail-outbox.txt", relative to the working directory.
std::string mailOutboxPath(const ServiceOptions &options)
{
    const auto slash = options.dataPath.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "" : options.dataPath.substr(0, slash + 1);
    return folder + "mail-outbox.txt";
}

void addAccountRoutes(Service &service)
{
    // Each of the OwnTransactions handlers opens its own Transaction, after the slow password
    // work.
    service.route("POST", "/api/user/login/", Access::Public, login, Work::OwnTransactions);
    service.route("POST", "/api/user/register/", Access::Public, registerUser,
                  Work::OwnTransactions);
    service.route("GET", "/api/user-extra-info/", Access::Token, userExtraInfo);
    service.route("GET", "/api/login-history-list/", Access::Token, listLoginHistory);
    service.route("POST", "/api/login-history-list/", Access::Token, addLoginHistory);
    service.route("GET", "/api/software-info-list/", Access::Public, listReleases);
    // GET makes a new captcha and writes it, hence Work::Write.
    service.route("GET", "/api/captcha-image/", Access::Public, newCaptcha, Work::Write);
    service.route("GET", "/api/captcha-image/([0-9a-f]{32})\\.png", Access::Public, captchaPicture);
    service.route("POST", "/api/captcha-image-verify/", Access::Public, verifyCaptcha);
    service.route("POST", "/api/check-verification-code/", Access::Public, checkCode);
    service.route("POST", "/api/reset-password-by-token/", Access::Public, resetPassword,
                  Work::OwnTransactions);
}

} // namespace kservice
