// The stand-in service's HTTP layer as a hostile or careless client meets it: bodies past the
// limits in every encoding, a large body without a token, a body sent a byte at a time, and idle
// keep-alive connections beside a new request.
#include "servicetestkit.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using servicetest::json;
using servicetest::Reply;

namespace {

// Each socket wait is bounded by this, so a reply that never comes fails the test after 20 s
// instead of hanging it.
constexpr int timeoutMs = 20000;

// The next reply on a connection, taken from what came before it (pending) and what comes; its
// status, 0 when none came. What came after it stays in pending; its head goes to replyHead.
int readReply(QTcpSocket &socket, QByteArray &pending, QByteArray *replyHead = nullptr)
{
    // Pending may already hold the start of this reply, or all of it, left over from an earlier
    // call on the same connection; the socket is read only while no blank line ends a head.
    int headEnd = -1;
    while ((headEnd = pending.indexOf("\r\n\r\n")) < 0) {
        // Returns 0 on timeout or on a connection closed before a full head came, which the
        // callers compare against a real status.
        if (!socket.waitForReadyRead(timeoutMs))
            return 0;
        pending += socket.readAll();
    }
    // Header names are matched lower-cased, so "Content-Length" in any case is found; a reply
    // without one, such as "100 Continue", counts as head only with length 0.
    const QByteArray lower = pending.left(headEnd).toLower();
    // The offset 15 used below is the length of "content-length:", so the value starts right after
    // the colon, e.g. " 42" trimmed to 42.
    const int lengthAt = lower.indexOf("content-length:");
    const int length =
        lengthAt < 0 ? 0
                     : lower.mid(lengthAt + 15, lower.indexOf("\r\n", lengthAt) - lengthAt - 15)
                           .trimmed()
                           .toInt();
    // The whole reply is the head, the four bytes of its blank line and the declared body; reading
    // stops as soon as that much has come.
    while (pending.size() < headEnd + 4 + length) {
        if (!socket.waitForReadyRead(timeoutMs))
            return 0;
        pending += socket.readAll();
    }
    const int status = pending.mid(9, 3).toInt(); // "HTTP/1.1 200"
    // The head is kept through the CRLF of its last header line, so a search for "\r\nconnection:
    // close\r\n" also matches when that header comes last.
    if (replyHead)
        *replyHead = pending.left(headEnd + 2);
    // Only this reply is removed; bytes of a reply sent right behind it stay in pending for the
    // next call.
    pending.remove(0, headEnd + 4 + length);
    return status;
}

// One raw request on an open connection; the reply's status, 0 when none came.
int exchange(QTcpSocket &socket, const QByteArray &head, const QByteArray &body = {})
{
    // Head and body go out in one write; the pending buffer is local, so anything past the first
    // reply is not kept, which suits one request at a time.
    socket.write(head + body);
    QByteArray pending;
    return readReply(socket, pending);
}

// One chunk of chunked framing: the size in hex, e.g. 65536 bytes gives "10000\r\n", then the
// bytes and a closing CRLF.
QByteArray chunk(const QByteArray &piece)
{
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

// Splits the body into 64 KiB chunks and ends with the zero-size chunk and an empty trailer; a
// 150000-byte body gives chunks of 65536, 65536 and 18928 bytes, an empty one only "0\r\n\r\n".
QByteArray chunked(const QByteArray &body)
{
    QByteArray out;
    for (int at = 0; at < body.size(); at += 65536)
        out += chunk(body.mid(at, 65536));
    return out + "0\r\n\r\n";
}

// The body as "Content-Encoding: gzip" sends it: qCompress's deflate stream in a gzip frame.
QByteArray gzipped(const QByteArray &body)
{
    // A bitwise CRC over the body, as the gzip trailer carries; "0u - (crc & 1u)" is all ones when
    // the low bit is set and zero otherwise, so the XOR applies only then, without a branch.
    quint32 crc = 0xffffffffu;
    for (const char byte : body) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The gzip trailer stores its two numbers least significant byte first: 0x01020304 comes out
    // as 04 03 02 01.
    const auto littleEndian = [](quint32 value) {
        QByteArray out;
        for (int i = 0; i < 4; ++i)
            out += char((value >> (8 * i)) & 0xffu);
        return out;
    };
    // The four bytes dropped are the length qCompress puts before its zlib stream.
    const QByteArray zlib = qCompress(body).mid(4); // two bytes of header, four of checksum
    // The raw deflate data is the zlib stream without its two header and four checksum bytes,
    // framed by a fixed gzip header and closed by the CRC and the body's size modulo 2^32.
    return QByteArray::fromHex("1f8b0800000000000003") + zlib.mid(2, zlib.size() - 6) +
           littleEndian(crc) + littleEndian(quint32(body.size()));
}

// The process's peak resident size in kB, reset to the current size by clear().
struct PeakMemory
{
    // True only when the kernel took the one byte; where the file is missing or read-only, the
    // tests that measure the peak skip.
    static bool clear()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
    // Parses the VmHWM line, e.g. "VmHWM:\t  123456 kB": after the six-byte label and trimming,
    // the first space-separated field, 123456; -1 when the file or the line is absent.
    static qint64 peakKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
};

// What a body at the length limit may add to the peak when it is read but not kept or parsed.
qint64 peakGrowthBoundKb()
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's quarantine keeps freed blocks for a while: the bound is wider there.
    return 8 * qint64(kservice::Service::maxBodyBytes) / 1024;
#else
    // Three times the limit in kB; with a limit of, say, 10 MiB that is 3 * 10485760 / 1024 =
    // 30720 kB.
    return 3 * qint64(kservice::Service::maxBodyBytes) / 1024;
#endif
}

} // namespace

// Talks to the service in raw bytes over QTcpSocket, so framing, encodings and timing are just
// what each row writes; most tests share one harness, while those that need other options start a
// Harness of their own.
class TestServiceTransport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before the other slots, and each _data slot before its test,
    // which then runs once per row.
    void initTestCase();
    void bodyLimitHoldsInEveryEncoding_data();
    void bodyLimitHoldsInEveryEncoding();
    void chunkedBodyPastTheLimitIsNotKept();
    void bodyWithoutTokenIsNotParsed();
    void bodyNoRouteReadsIsNotParsed_data();
    void bodyNoRouteReadsIsNotParsed();
    void slowBodyIsCutOff_data();
    void slowBodyIsCutOff();
    void continueComesOnlyPastTheChecks_data();
    void continueComesOnlyPastTheChecks();
    void idleConnectionsDoNotDelayANewRequest();
    void silentConnectionIsClosedSoon_data();
    void silentConnectionIsClosedSoon();
    void bodyOfARequestWithoutOneIsRefusedUnread_data();
    void bodyOfARequestWithoutOneIsRefusedUnread();
    void requestsSentTogetherAreAnsweredInOrder_data();
    void requestsSentTogetherAreAnsweredInOrder();
    void nothingRunsAfterAnUnreadableRequest_data();
    void nothingRunsAfterAnUnreadableRequest();
    void newConnectionIsServedBesideBusyOnes();
    void slowReadersHoldBoundedReplies();

private:
    // Keep-alive of 300 s outlasts every 20 s wait here by far.
    static kservice::ServiceOptions keepingIdleConnections()
    {
        kservice::ServiceOptions options;
        options.keepAliveSeconds = 300;
        return options;
    }
    // This member hides the socket API's connect inside the class, which is why the raw socket
    // code below calls ::connect.
    bool connect(QTcpSocket &socket);
    // The framing is put in as given, so when not empty it must end with CRLF; the head always
    // ends with its blank line.
    QByteArray head(const QByteArray &method, const QByteArray &path,
                    const QByteArray &framing) const;
    // Reads the company list's count, so a test can tell whether a refused body still created a
    // company.
    int companyCount();
    // Sends a body of open, then items, then close, just within the length limit, after head
    // (which ends with its blank line); the reply's status.
    static int sendNearTheLimit(QTcpSocket &socket, const QByteArray &head, const QByteArray &open,
                                const QByteArray &item, const QByteArray &close);

    // Idle connections stay open far longer than a request may wait here, so a request that only
    // a closed idle connection could make room for fails instead of passing late.
    servicetest::Harness harness{keepingIdleConnections()};
    // The token of the user made in initTestCase; head puts it in every request it builds.
    std::string token;
};

void TestServiceTransport::initTestCase()
{
    // Made once for all tests; an empty token fails here instead of in each test.
    token = harness.newUser("carrier");
    QVERIFY(!token.empty());
}

bool TestServiceTransport::connect(QTcpSocket &socket)
{
    // The harness's own port on loopback, waited for at most timeoutMs.
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(harness.service().port()));
    return socket.waitForConnected(timeoutMs);
}

QByteArray TestServiceTransport::head(const QByteArray &method, const QByteArray &path,
                                      const QByteArray &framing) const
{
    // Framing lands after Content-Type and the final "\r\n" closes the head: head("GET", "/x/",
    // {}) ends in "application/json\r\n\r\n", the two CRLFs sendNearTheLimit relies on.
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Token " +
           QByteArray::fromStdString(token) + "\r\nContent-Type: application/json\r\n" + framing +
           "\r\n";
}

int TestServiceTransport::companyCount()
{
    // The count comes from a signed-in list call, so each call is a full request beside the socket
    // under test.
    return harness.get("/api/company-list/", token).value()["count"].get<int>();
}

void TestServiceTransport::bodyLimitHoldsInEveryEncoding_data()
{
    // Rows below are sized against the service's own limit, so they stay valid if it changes.
    const std::size_t limit = kservice::Service::maxBodyBytes;
    const auto company = [](std::size_t descriptionBytes) {
        return QByteArray::fromStdString(json{{"name", "大公司"},
                                              {"trade_code", 1},
                                              {"stock_market", 1},
                                              {"desc", std::string(descriptionBytes, 'x')}}
                                             .dump());
    };
    const QByteArray small = company(100);
    // The username alone is as long as the public limit, so the JSON passes it by its keys and
    // punctuation.
    const QByteArray longSignIn = QByteArray::fromStdString(json{
        {"username", std::string(kservice::Service::maxPublicBodyBytes, 'x')},
        {"password", "x"}}.dump());
    // 1024 bytes more description than the limit, so the body is past it before the JSON around it
    // is counted.
    const QByteArray large = company(limit + 1024);
    // Runs of 'x' compress to very little: the declared length is far under the limit and only the
    // decoded size can pass it.
    const QByteArray deflated = qCompress(large).mid(4); // a zlib stream, as "deflate" sends it
    const QByteArray length = "Content-Length: ";
    const QByteArray chunks = "Transfer-Encoding: chunked\r\n";

    // clang-format off
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("framing");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("declared length within the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << length + QByteArray::number(small.size()) + "\r\n" << small << 201;
    // The test goes on to send another request on the same connection, so a 413 here must still
    // leave the body read.
    QTest::newRow("declared length past the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << length + QByteArray::number(large.size()) + "\r\n" << large << 413;
    QTest::newRow("chunked within the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << chunks << chunked(small) << 201;
    QTest::newRow("chunked past the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << chunks << chunked(large) << 413;
    // Content-Length gives the compressed size, so the 413 shows the limit is applied to the
    // decoded body.
    QTest::newRow("deflated past the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << "Content-Encoding: deflate\r\n" + length + QByteArray::number(deflated.size()) + "\r\n" << deflated << 413;
    QTest::newRow("chunked and deflated past the limit") << QByteArray("POST") << QByteArray("/api/company-list/") << "Content-Encoding: deflate\r\n" + chunks << chunked(deflated) << 413;
    // A 413 rather than 404: the size is refused before a missing route is found.
    QTest::newRow("chunked past the limit to no route") << QByteArray("POST") << QByteArray("/api/no-such-list/") << chunks << chunked(large) << 413;
    // Routes that need no token take far less.
    QTest::newRow("sign-in past its limit") << QByteArray("POST") << QByteArray("/api/user/login/") << length + QByteArray::number(longSignIn.size()) + "\r\n" << longSignIn << 413;
    // The gzip frame built above, declared by its compressed length.
    QTest::newRow("sign-in gzipped past its limit") << QByteArray("POST") << QByteArray("/api/user/login/") << "Content-Encoding: gzip\r\n" + length + QByteArray::number(gzipped(longSignIn).size()) + "\r\n" << gzipped(longSignIn) << 413;
    QTest::newRow("registration chunked and gzipped past its limit") << QByteArray("POST") << QByteArray("/api/user/register/") << "Content-Encoding: gzip\r\n" + chunks << chunked(gzipped(longSignIn)) << 413;
    // A small body to no route gets 404, not 413, so the limit rows above are about size alone.
    QTest::newRow("chunked within the limit to no route") << QByteArray("PUT") << QByteArray("/api/no-such-list/") << chunks << chunked(small) << 404;
    // clang-format on
}

void TestServiceTransport::bodyLimitHoldsInEveryEncoding()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, framing);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // Only rows that expect 201 add a company; every refusal must leave the count as it was.
    const int before = companyCount();
    QTcpSocket socket;
    QVERIFY(connect(socket));
    QCOMPARE(exchange(socket, head(method, path, framing), body), status);
    QCOMPARE(companyCount(), before + (status == 201 ? 1 : 0));
    // The refused body was read to its end: the connection goes on with the next request.
    QCOMPARE(exchange(socket, head("GET", "/api/user-extra-info/", {})), 200);
}

void TestServiceTransport::chunkedBodyPastTheLimitIsNotKept()
{
    // Needs Linux's /proc figures; elsewhere the peak cannot be reset or read.
    if (!PeakMemory::clear() || PeakMemory::peakKb() < 0)
        QSKIP("no peak-memory figures on this system");
    const qint64 before = PeakMemory::peakKb();
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // The first chunk opens the description string and leaves it open, so every chunk after it is
    // description text.
    socket.write(head("POST", "/api/company-list/", "Transfer-Encoding: chunked\r\n") +
                 chunk(R"({"name":"大公司","trade_code":1,"stock_market":1,"desc":")"));
    // 64 MB in 64 kB chunks, written as they go, so that only the service could hold them.
    const QByteArray piece = chunk(QByteArray(65536, 'x'));
    // 1024 chunks of 64 KiB make 64 MiB; the inner wait keeps at most about 4 × 65545 = 262180
    // bytes queued in this process, whose peak the test reads.
    for (int i = 0; i < 1024; ++i) {
        socket.write(piece);
        while (socket.bytesToWrite() > 4 * piece.size())
            QVERIFY(socket.waitForBytesWritten(timeoutMs));
    }
    // The last chunk closes the string and the object, then the zero-size chunk ends the body.
    QCOMPARE(exchange(socket, chunk("\"}") + "0\r\n\r\n"), 413);
    // The peak is this process's since clear(), so anything kept while the 64 MiB went through
    // shows here.
    const qint64 grownKb = PeakMemory::peakKb() - before;
    const qint64 boundKb = peakGrowthBoundKb();
    QVERIFY2(grownKb < boundKb, QByteArray::number(grownKb) + " kB more at the peak");
}

void TestServiceTransport::bodyWithoutTokenIsNotParsed()
{
    if (!PeakMemory::clear() || PeakMemory::peakKb() < 0)
        QSKIP("no peak-memory figures on this system");
    const qint64 before = PeakMemory::peakKb();
    // {"a":[0,0,…]} just within the limit: parsed, it would take many times its size.
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // No Authorization header: the 401 must come without the body ever being parsed.
    QCOMPARE(sendNearTheLimit(socket,
                              "POST /api/company-list/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\n\r\n",
                              R"({"a":[)", "0,", "0]}"),
             401);
    // Only the reading of the body may show in the peak; a parse would pass the bound.
    const qint64 grownKb = PeakMemory::peakKb() - before;
    const qint64 boundKb = peakGrowthBoundKb();
    QVERIFY2(grownKb < boundKb, QByteArray::number(grownKb) + " kB more at the peak");
    // The connection goes on, and the service answers others.
    QCOMPARE(exchange(socket, head("GET", "/api/user-extra-info/", {})), 200);
    // A route that needs no token, asked over a new connection.
    QCOMPARE(harness.get("/api-root-list/1/").status, 200);
}

void TestServiceTransport::bodyNoRouteReadsIsNotParsed_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<int>("status");
    // Kept whole as text (growing, so twice its length for a moment), but never parsed.
    QTest::addColumn<bool>("kept");
    // Kept whole for the route's parse, which then refuses an array with 400.
    QTest::newRow("an array to a route that reads an object")
        << QByteArray("POST") << QByteArray("/api/company-list/") << QByteArray("[")
        << QByteArray("{}]") << 400 << true;
    // A company id of 32 zeros matches no company, so 404 comes without reading the body as JSON.
    QTest::newRow("a body to a route that reads none")
        << QByteArray("DELETE") << QByteArray("/api/company-list/" + QByteArray(32, '0') + "/")
        << QByteArray(R"({"a":[)") << QByteArray("{}]}") << 404 << false;
    QTest::newRow("a body to no route")
        << QByteArray("POST") << QByteArray("/api/nowhere/") << QByteArray(R"({"a":[)")
        << QByteArray("{}]}") << 404 << false;
}

void TestServiceTransport::bodyNoRouteReadsIsNotParsed()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, close);
    QFETCH(int, status);
    QFETCH(bool, kept);
    // Skipped where /proc gives no peak figures, as in the tests above.
    if (!PeakMemory::clear() || PeakMemory::peakKb() < 0)
        QSKIP("no peak-memory figures on this system");
    const qint64 before = PeakMemory::peakKb();
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // Items "{}," make many small objects, a body that grows far past its size if parsed.
    QCOMPARE(sendNearTheLimit(socket, head(method, path, {}), open, "{},", close), status);
    const qint64 grownKb = PeakMemory::peakKb() - before;
    // Rows that keep the body as text may add twice the limit in kB to the bound.
    const qint64 boundKb =
        peakGrowthBoundKb() + (kept ? 2 * qint64(kservice::Service::maxBodyBytes) / 1024 : 0);
    QVERIFY2(grownKb < boundKb, QByteArray::number(grownKb) + " kB more at the peak");
}

int TestServiceTransport::sendNearTheLimit(QTcpSocket &socket, const QByteArray &head,
                                           const QByteArray &open, const QByteArray &item,
                                           const QByteArray &close)
{
    // The item repeated to fill about 64 KiB: "0," 32768 times gives 65536 bytes, "{}," 21845
    // times 65535.
    const QByteArray piece = item.repeated(65536 / item.size());
    // One piece fewer than would fit, leaving room for open and close; with a 10 MiB limit and
    // 65536-byte pieces that is 160 - 1 = 159.
    const int pieces = int(kservice::Service::maxBodyBytes / std::size_t(piece.size())) - 1;
    // The exact byte count to be sent, so the service reads the whole body and no more.
    const qint64 length = open.size() + qint64(pieces) * piece.size() + close.size();
    // Drops the last CRLF of head's blank line so Content-Length goes in as one more header, then
    // closes the head again.
    socket.write(head.left(head.size() - 2) + "Content-Length: " + QByteArray::number(length) +
                 "\r\n\r\n" + open);
    // The queue is drained to under four pieces before writing more; a stalled write returns 0, a
    // status no row expects.
    for (int i = 0; i < pieces; ++i) {
        socket.write(piece);
        while (socket.bytesToWrite() > 4 * piece.size())
            if (!socket.waitForBytesWritten(timeoutMs))
                return 0;
    }
    // The close completes the body, and its reply is the one returned.
    return exchange(socket, close);
}

void TestServiceTransport::slowBodyIsCutOff_data()
{
    // Whether the sender goes on a byte at a time, each well within a read's wait, or stops.
    QTest::addColumn<bool>("trickles");
    // A space goes out every 200 ms or sooner, each within the one-second read wait, yet the body
    // as a whole passes its own deadline.
    QTest::newRow("a byte at a time past the deadline") << true;
    QTest::newRow("a pause longer than a read may wait") << false;
}

void TestServiceTransport::slowBodyIsCutOff()
{
    QFETCH(bool, trickles);
    // A harness of its own, so one-second waits do not touch the shared one.
    kservice::ServiceOptions options;
    options.bodySeconds = 1;
    options.readSeconds = 1;
    servicetest::Harness slow(options);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(slow.service().port()));
    QVERIFY(socket.waitForConnected(timeoutMs));
    QElapsedTimer clock;
    clock.start();
    // Declares 1000 bytes but sends one; the rest comes slowly or never.
    socket.write("POST /api/user/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: 1000\r\n\r\n{");
    QByteArray reply;
    // Stops once a reply head comes or after 10 s, so a service that never answers fails the
    // compare below.
    while (!reply.contains("\r\n\r\n") && clock.elapsed() < 10000) {
        if (trickles)
            socket.write(" ");
        if (socket.waitForReadyRead(200))
            reply += socket.readAll();
    }
    // 408 is HTTP's request timeout status.
    QCOMPARE(reply.mid(9, 3).toInt(), 408);
    // Well past the one-second deadlines but far below the 10 s loop limit.
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()) + " ms");
    // Closed at once, so the rest of the body is never taken for a request.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(2000));
    // The service still answers others after cutting this sender off.
    QCOMPARE(slow.get("/api-root-list/1/").status, 200);
}

void TestServiceTransport::continueComesOnlyPastTheChecks_data()
{
    const QByteArray company = QByteArray::fromStdString(
        json{{"name", "先问后送的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump());
    const auto expecting = [](const QByteArray &path, const QByteArray &authorization,
                              qint64 length) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization +
               "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
               QByteArray::number(length) + "\r\n\r\n";
    };
    // The signed-in token's header line, given to the rows that should pass the token check.
    const QByteArray signedIn = "Authorization: Token " + QByteArray::fromStdString(token) + "\r\n";
    const QByteArray companies = "/api/company-list/";

    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body"); // sent once "100 Continue" comes
    QTest::addColumn<QList<int>>("statuses");
    QTest::newRow("a body within the limit")
        << expecting(companies, signedIn, company.size()) << company << QList<int>{100, 201};
    // 5 << 20 is 5242880 bytes declared; refused with 401 before any of it is sent.
    QTest::newRow("a body without a valid token")
        << expecting(companies, "Authorization: Token 0123\r\n", 5 << 20) << QByteArray()
        << QList<int>{401};
    // 20 << 20 is 20971520 bytes, past the limit: 413 with no 100 first.
    QTest::newRow("a body past the limit")
        << expecting(companies, signedIn, 20 << 20) << QByteArray() << QList<int>{413};
    // 1 << 20 is 1048576 bytes to sign-in, which needs no token, so no Authorization line.
    QTest::newRow("a sign-in past its limit")
        << expecting("/api/user/login/", {}, 1 << 20) << QByteArray() << QList<int>{413};
}

// The import tool asks for "100 Continue" on every write: it comes once the request may go on.
void TestServiceTransport::continueComesOnlyPastTheChecks()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, statuses);
    QTcpSocket socket;
    QVERIFY(connect(socket));
    socket.write(head);
    QByteArray pending;
    // The first reply is either the 100 or the final status; pending carries bytes of a later
    // reply into the next read.
    QList<int> got{readReply(socket, pending)};
    if (got.first() == 100) {
        socket.write(body);
        got << readReply(socket, pending);
    }
    QCOMPARE(got, statuses);
    // After a full exchange the connection must still be in step for another request.
    if (statuses.size() > 1) {
        QCOMPARE(exchange(socket, this->head("GET", "/api/user-extra-info/", {})), 200);
        return;
    }
    // Refused unread: the body it held back is no request.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(timeoutMs));
}

void TestServiceTransport::idleConnectionsDoNotDelayANewRequest()
{
    // Each idle connection has had one request answered and is kept alive.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 200 connections, each answered once and left open idle, since keep-alive is 300 s.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connect(*idle.back()));
        QCOMPARE(exchange(*idle.back(), head("GET", "/api-root-list/1/", {})), 200);
    }
    QTcpSocket fresh;
    QVERIFY(connect(fresh));
    // A new connection must be answered while all 200 idle ones stay open.
    QCOMPARE(exchange(fresh, head("GET", "/api-root-list/1/", {})), 200);
    // Served beside them, not after the service gave up on idle ones: every one is still open.
    for (auto &socket : idle)
        QCOMPARE(exchange(*socket, head("GET", "/api-root-list/1/", {})), 200);
    // abort closes each at once, without waiting for anything pending.
    for (auto &socket : idle)
        socket->abort();
}

void TestServiceTransport::silentConnectionIsClosedSoon_data()
{
    QTest::addColumn<int>("requests");
    QTest::newRow("before its first request") << 0;
    QTest::newRow("after a request") << 1;
}

void TestServiceTransport::silentConnectionIsClosedSoon()
{
    QFETCH(int, requests);
    // Default options, so the keep-alive checked below is the service's default.
    servicetest::Harness service;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.service().port()));
    QVERIFY(socket.waitForConnected(timeoutMs));
    // The rows send no request or one, so the silence starts before or after a served request.
    for (int i = 0; i < requests; ++i)
        QCOMPARE(exchange(socket, "GET /api-root-list/1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                 200);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(timeoutMs));
    // One second of slack on the keep-alive: a keep-alive of 5 s gives 6000 ms.
    const qint64 limitMs = 1000 * (service.service().options().keepAliveSeconds + 1);
    QVERIFY2(clock.elapsed() < limitMs, QByteArray::number(clock.elapsed()) + " ms");
}

void TestServiceTransport::bodyOfARequestWithoutOneIsRefusedUnread_data()
{
    QTest::addColumn<QByteArray>("framing");
    // A million bytes declared and never sent.
    QTest::newRow("declared length") << QByteArray("Content-Length: 1000000\r\n");
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n");
}

void TestServiceTransport::bodyOfARequestWithoutOneIsRefusedUnread()
{
    QFETCH(QByteArray, framing);
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // The body never comes: the refusal does not wait for it, and the connection closes.
    QCOMPARE(exchange(socket, head("GET", "/api/company-list/", framing)), 400);
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(timeoutMs));
    // The service still serves a signed-in list on another connection.
    QCOMPARE(harness.get("/api/company-list/", token).status, 200);
}

void TestServiceTransport::requestsSentTogetherAreAnsweredInOrder_data()
{
    const QByteArray company = QByteArray::fromStdString(
        json{{"name", "一起来的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump());
    const QByteArray length = "Content-Length: " + QByteArray::number(company.size()) + "\r\n";
    const QByteArray longSignIn = QByteArray::fromStdString(json{
        {"username", std::string(kservice::Service::maxPublicBodyBytes, 'x')},
        {"password", "x"}}.dump());
    // A read without body, and a create with its exact Content-Length and body, joined below into
    // rows.
    const QByteArray list = head("GET", "/api/company-list/", {});
    const QByteArray create = head("POST", "/api/company-list/", length) + company;

    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("newCompanies");
    // The last reply says the connection closes: nothing after it is read.
    QTest::addColumn<bool>("closes");
    // A read of user info between two list reads.
    QTest::newRow("three reads") << list + head("GET", "/api/user-extra-info/", {}) + list
                                 << QList<int>{200, 200, 200} << 0 << false;
    QTest::newRow("three new companies")
        << create.repeated(3) << QList<int>{201, 201, 201} << 3 << false;
    QTest::newRow("a chunked body between reads")
        << list + head("POST", "/api/company-list/", "Transfer-Encoding: chunked\r\n") +
               chunked(company) + list
        << QList<int>{200, 201, 200} << 1 << false;
    // The 413 body is read to its declared end, so the list read behind it still runs.
    QTest::newRow("a body past its route's limit, then a read")
        << head("POST", "/api/user/login/",
                "Content-Length: " + QByteArray::number(longSignIn.size()) + "\r\n") +
               longSignIn + list
        << QList<int>{413, 200} << 0 << false;
    // The body to no route is read by its length, so the create after it still makes one company.
    QTest::newRow("a body to no route, then a new company")
        << head("POST", "/api/nowhere/", length) + company + create << QList<int>{404, 201} << 1
        << false;
    // The framing of these leaves in doubt where the body ends: the rest is no request.
    QTest::newRow("an invalid chunk line, then a new company")
        << head("POST", "/api/company-list/", "Transfer-Encoding: chunked\r\n") + "zz\r\n" + create
        << QList<int>{400} << 0 << true;
    // Two Content-Length values that disagree.
    QTest::newRow("two different lengths, then a new company")
        << head("POST", "/api/company-list/", length + "Content-Length: 2\r\n") + company + create
        << QList<int>{400} << 0 << true;
    // Content-Length beside chunked framing.
    QTest::newRow("a length beside chunked framing, then a new company")
        << head("POST", "/api/company-list/", length + "Transfer-Encoding: chunked\r\n") +
               chunked(company) + create
        << QList<int>{400} << 0 << true;
    // TRACE is served by no route: 405, and the connection closes.
    QTest::newRow("a body to a method no route serves, then a read")
        << head("TRACE", "/api/company-list/", length) + company + list << QList<int>{405} << 0
        << true;
}

void TestServiceTransport::requestsSentTogetherAreAnsweredInOrder()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(int, newCompanies);
    QFETCH(bool, closes);
    const int before = companyCount();
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // One write, so the service may get all requests in a single read.
    socket.write(requests); // in one send
    QByteArray pending;
    QList<int> got;
    // Replies are read in turn on one shared pending buffer; an extra reply would be left in it.
    for (int i = 0; i < statuses.size(); ++i)
        got << readReply(socket, pending);
    QCOMPARE(got, statuses);
    QVERIFY(pending.isEmpty());
    QCOMPARE(companyCount(), before + newCompanies);
    // For closing rows, the socket must close and give nothing more.
    if (closes) {
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(timeoutMs));
        QVERIFY(socket.readAll().isEmpty());
    } else {
        // Still in step: the connection goes on.
        QCOMPARE(exchange(socket, head("GET", "/api/company-list/", {})), 200);
    }
}

void TestServiceTransport::nothingRunsAfterAnUnreadableRequest_data()
{
    const QByteArray company = QByteArray::fromStdString(
        json{{"name", "藏在后面的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump());
    const QByteArray chunks = "Transfer-Encoding: chunked\r\n";
    const QByteArray host = "Host: 127.0.0.1\r\n";
    // 9000 bytes, past the length the service reads for a line.
    const QByteArray longText(9000, 'a');
    // The NUL is appended on its own, since the constructor from a C string would stop there.
    const auto withNul = [](const char *before, const char *after) {
        return QByteArray(before) + '\0' + after;
    };

    // clang-format off
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("status");
    QTest::newRow("a URI past the length read") << "GET /" + longText + " HTTP/1.1\r\n" + host + "\r\n" << 414;
    QTest::newRow("a header line past the length read") << "GET /api-root-list/1/ HTTP/1.1\r\n" + host + "X-Long: " + longText + "\r\n\r\n" << 400;
    QTest::newRow("HTTP/1.2") << "GET /api-root-list/1/ HTTP/1.2\r\n" + host + "\r\n" << 400;
    QTest::newRow("HTTP/2.0") << "GET /api-root-list/1/ HTTP/2.0\r\n" + host + "\r\n" << 400;
    QTest::newRow("an unknown method") << "FETCH /api-root-list/1/ HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("four parts in the request line") << "GET /api-root-list/1/ HTTP/1.1 x\r\n" + host + "\r\n" << 400;
    QTest::newRow("a request line ending in a bare LF") << "GET /api-root-list/1/ HTTP/1.1\n" + host + "\r\n" << 400;
    // Bare LFs end the head and a company follows, which must not be taken as a body.
    QTest::newRow("a head ending in bare LFs") << "GET /api-root-list/1/ HTTP/1.1\r\nHost: 127.0.0.1\n\n" + company + "\r\n\r\n" << 400;
    QTest::newRow("a NUL in the request line") << withNul("GET /api-root-list/1/", " HTTP/1.1\r\n") + host + "\r\n" << 400;
    QTest::newRow("a NUL in a header") << "GET /api-root-list/1/ HTTP/1.1\r\n" + host + withNul("X-Zero: a", "b\r\n") + "\r\n" << 400;
    QTest::newRow("a chunk longer than its size") << head("POST", "/api/company-list/", chunks) + "2\r\n{}xx\r\n0\r\n\r\n" << 400;
    // "0x2" is refused, even though some parsers read hex with that prefix.
    QTest::newRow("a chunk size in the library's hex form") << head("POST", "/api/company-list/", chunks) + "0x2\r\n{}\r\n0\r\n\r\n" << 400;
    // clang-format on
}

// A request the service could not read to its end leaves unknown where the next one begins: the
// reply says the connection closes, and a complete request behind it never runs.
void TestServiceTransport::nothingRunsAfterAnUnreadableRequest()
{
    QFETCH(QByteArray, first);
    QFETCH(int, status);
    const QByteArray company = QByteArray::fromStdString(
        json{{"name", "藏在后面的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump());
    // A complete create placed behind the unreadable request in the same send.
    const QByteArray create =
        head("POST", "/api/company-list/",
             "Content-Length: " + QByteArray::number(company.size()) + "\r\n") +
        company;
    const int before = companyCount();
    QTcpSocket socket;
    QVERIFY(connect(socket));
    // One write, so the create is already in the service's buffer when the first is refused.
    socket.write(first + create); // in one send
    QByteArray pending;
    QByteArray replyHead;
    // The reply head is kept to check its Connection header.
    QCOMPARE(readReply(socket, pending, &replyHead), status);
    QVERIFY2(replyHead.toLower().contains("\r\nconnection: close\r\n"), replyHead);
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(timeoutMs));
    // Whatever came before the close is gathered too, and all of it must be empty.
    pending += socket.readAll();
    QVERIFY2(pending.isEmpty(), pending.left(200));
    // The create behind never ran.
    QCOMPARE(companyCount(), before);
}

// Clients that send their next request as soon as a reply comes, on kept-alive connections, more
// of them than the service has workers: each is served in turn, and so is a new one.
void TestServiceTransport::newConnectionIsServedBesideBusyOnes()
{
    // Four workers against eight clients that are never idle.
    kservice::ServiceOptions options;
    options.maxWorkers = 4;
    servicetest::Harness service(options);
    constexpr int busy = 8;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> served(busy);
    std::vector<std::thread> clients;
    for (int i = 0; i < busy; ++i)
        clients.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", service.service().port());
            client.set_keep_alive(true);
            // Twenty seconds, in whole seconds.
            client.set_read_timeout(timeoutMs / 1000, 0);
            // The next request goes as soon as a reply comes, so each connection is almost always
            // busy.
            while (!stop) {
                const auto result = client.Get("/api-root-list/1/");
                if (result && result->status == 200)
                    ++served[std::size_t(i)];
            }
        });
    // True when every client has had at least one 200; a service that starves some within
    // timeoutMs fails.
    const auto everyOneServed = [&] {
        return std::all_of(served.begin(), served.end(), [](const auto &n) { return n > 0; });
    };
    const bool allServed = QTest::qWaitFor(everyOneServed, timeoutMs);

    std::atomic<int> freshStatus{-1};
    // A new connection through the harness while the busy clients keep going.
    std::thread fresh([&] { freshStatus = service.get("/api-root-list/1/").status; });
    // Bounded, so that a service that serves it only once the others stop fails the test.
    const bool answered = QTest::qWaitFor([&] { return freshStatus != -1; }, timeoutMs);
    // Set before the joins, so each client ends after its current request.
    stop = true;
    for (std::thread &client : clients)
        client.join();
    fresh.join();

    QVERIFY2(allServed, "some busy connections were never served");
    QVERIFY2(answered, "a new connection was answered only once the busy ones stopped");
    QCOMPARE(freshStatus.load(), 200);
}

// Clients that ask for a large reply and do not take it hold at most the reply budget between them:
// the others are told at once to try again, so that they hold neither their reply nor a worker.
void TestServiceTransport::slowReadersHoldBoundedReplies()
{
    if (!PeakMemory::clear() || PeakMemory::peakKb() < 0)
        QSKIP("no peak-memory figures on this system");
    servicetest::Harness service;
    // A demo user, whose first company has a statement to add items to.
    const std::string demo = service.demoToken();
    const std::string statement =
        service
            .get("/api/fina-stat-list/?company=" + service.firstCompanyId(demo) +
                     "&is_template=False&page=1",
                 demo)
            .value()["results"][0]["id"];
    // Some 16 MB a reply: 160 items of 32,767 three-byte characters.
    std::string desc;
    // 32767 three-byte characters make 98301 bytes; 160 items are 15728160 bytes in one reply.
    for (int i = 0; i < 32767; ++i)
        desc += "慢";
    for (int i = 0; i < 160; ++i) {
        const std::string code = "slow" + std::to_string(i);
        QCOMPARE(service
                     .post("/api/fina-stat-detail-list/",
                           json{{"name", code},
                                {"code", code},
                                {"parent_code", ""},
                                {"formula", ""},
                                {"desc", desc},
                                {"fina_stat", statement},
                                {"compute_mode", 1},
                                {"sorting_factor", 0},
                                {"plus_sign", true},
                                {"immutable", false},
                                {"value", 0}},
                           demo)
                     .status,
                 201);
    }
    // Reset again after the 160 posts, so their memory does not count.
    QVERIFY(PeakMemory::clear());
    const qint64 before = PeakMemory::peakKb();

    // Raw sockets with a small receive buffer, so that the kernel takes little of a reply.
    const QByteArray request =
        "GET /api/fina-stat-detail-list/?fina_stat=" + QByteArray::fromStdString(statement) +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Token " + QByteArray::fromStdString(demo) +
        "\r\n\r\n";
    // Twelve readers, so at least half of them must be told to try again.
    constexpr int readers = 12;
    std::vector<int> sockets;
    // Closes every socket on every way out, including an early return from a failed QVERIFY.
    struct Closer
    {
        std::vector<int> &sockets;
        ~Closer()
        {
            for (const int sock : sockets)
                ::close(sock);
        }
    } closer{sockets};
    for (int i = 0; i < readers; ++i) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockets.push_back(sock);
        // Set before connect, so the kernel buffers little of each reply and the rest stays with
        // the service.
        const int small = 4096;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(service.service().port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ::connect is the socket call; the class's own connect hides it here.
        QVERIFY(::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        QCOMPARE(::send(sock, request.data(), std::size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
    }
    // Each reply's status, looked at without taking the reply.
    std::map<int, int> statuses;
    QElapsedTimer clock;
    clock.start();
    // Every 20 ms, peeks at the first 12 bytes, "HTTP/1.1 200", without taking them, so the reply
    // stays unread.
    while (statuses.size() < std::size_t(readers) && clock.elapsed() < timeoutMs) {
        for (const int sock : sockets) {
            char head[12];
            if (!statuses.count(sock) &&
                ::recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == ssize_t(sizeof head))
                statuses[sock] = QByteArray(head + 9, 3).toInt();
        }
        QThread::msleep(20);
    }
    // 200 counts a reply that is sent, 503 a reader told to try again; nothing else may come.
    const int sent = int(std::count_if(statuses.begin(), statuses.end(),
                                       [](const auto &entry) { return entry.second == 200; }));
    const int busy = int(std::count_if(statuses.begin(), statuses.end(),
                                       [](const auto &entry) { return entry.second == 503; }));
    QCOMPARE(sent + busy, readers);
    QVERIFY2(sent >= 1 && busy >= readers / 2, QByteArray::number(sent) + " sent");
    const qint64 grownKb = PeakMemory::peakKb() - before;
    // The budget, one reply beyond it and what building one takes besides.
    const qint64 boundKb = 2 * qint64(kservice::Service::replyBudgetBytes) / 1024 + 32 * 1024;
    QVERIFY2(grownKb < boundKb, QByteArray::number(grownKb) + " kB more at the peak");
    // With the slow readers still open, the service serves a new user.
    QCOMPARE(service.get("/api/company-list/", service.newUser("bystander")).status, 200);
}

// A main with QCoreApplication only, running every slot above.
QTEST_GUILESS_MAIN(TestServiceTransport)
#include "tst_servicetransport.moc"
