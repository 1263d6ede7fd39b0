/*
 * Tests the download tool end to end by running it as a child process against local servers: the
 * scripted TestServer, raw-reply servers, a TLS server with a certificate made for the test, and a
 * streaming BodyServer. Most tests check the standard-error protocol first. They then check the
 * err_code, whether any request reached the server, and what is left in the target folder. The
 * rows tie the codes to cases: 0 success, 2 a refused scheme or empty address, 3 an unusable file
 * name, 5 a folder in the file's place, 6 a network or framing failure, 7 a non-200 answer, 8 the
 * size limit. The QTcpServer subclasses here answer on the test's own thread, so those tools are
 * started without blocking and waited for with QTRY, which keeps the event loop turning.
 */
#include "helperrun.h"
#include "rawreplyserver.h"
#include "testserver.h"
#include "workbookfixture.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <zlib.h>

namespace {

// `size` bytes of one letter, gzip-compressed: a body many times smaller than it inflates to.
QByteArray gzipped(qint64 size)
{
    // windowBits 15 + 16 makes deflate write a gzip header and trailer rather than a zlib wrapper;
    // memLevel 9 is the largest.
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray piece(1024 * 1024, 'z');
    QByteArray out;
    char buffer[65536];
    // The last slice is fed with Z_FINISH once left is at most one piece. For example, size 2.5
    // MiB feeds 1 MiB, then 1 MiB, then 0.5 MiB with Z_FINISH. Size 0 makes one empty Z_FINISH
    // call, which still yields a complete gzip stream.
    for (qint64 left = size; left >= 0; left -= piece.size()) {
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = uInt(std::min(qint64(piece.size()), std::max(left, qint64(0))));
        const int flush = left <= piece.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            // Output is drained in 64 KiB steps until deflate leaves room in the buffer, which
            // means it has nothing more to emit for this input.
            deflate(&stream, flush);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// An https server on 127.0.0.1 with a certificate made for the test, on the test's own thread.
class TlsServer : public QTcpServer
{
public:
    TlsServer(const QSslCertificate &certificate, const QSslKey &key)
        : certificate(certificate)
        , key(key)
    {}

    // Counts requests that got through the handshake and were answered. The test reads it to tell
    // whether a client ever sent a request.
    int answered = 0;

protected:
    // Each connection gets its own QSslSocket, parented to the server. The handshake starts below,
    // and the canned reply is written only after a read that holds the blank line ending a request
    // head.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            ++answered;
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\npackage");
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate;
    QSslKey key;
};

// Answers every request with a 200 and a body of `bodySize` bytes (-1: without end, 0: none, the
// connection held open), with or without a Content-Length of `announced`, or in chunks; the body
// goes out as fast as the peer takes it, never held whole. Gzipped, the body is sent compressed
// with its compressed length (when `announced` is not -1).
class BodyServer : public QTcpServer
{
public:
    // In gzip mode the whole compressed body is built once, here. This stays small because the
    // body is a single repeated letter.
    BodyServer(qint64 announced, qint64 bodySize, bool chunked = false, bool gzip = false)
        : announced(announced)
        , bodySize(bodySize)
        , chunked(chunked)
        , encoded(gzip ? gzipped(bodySize) : QByteArray())
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
                // Gzip mode writes the whole compressed body in one go and closes, ignoring
                // chunked.
                if (!encoded.isEmpty()) {
                    head += "Content-Encoding: gzip\r\n";
                    // The announced length is the compressed size, not bodySize.
                    if (this->announced >= 0)
                        head += "Content-Length: " + QByteArray::number(encoded.size()) + "\r\n";
                    socket->write(head + "\r\n" + encoded);
                    socket->disconnectFromHost();
                    return;
                }
                // Otherwise announced is sent exactly as given, even when it differs from
                // bodySize, as in the row that announces limit + 1 and sends nothing.
                if (this->announced >= 0)
                    head += "Content-Length: " + QByteArray::number(this->announced) + "\r\n";
                if (this->chunked)
                    head += "Transfer-Encoding: chunked\r\n";
                socket->write(head + "\r\n");
                // The first slice goes right after the head; every later one is triggered by
                // bytesWritten.
                sendMore(socket);
            });
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                // More is queued only once the socket's buffer is empty. At most one piece and its
                // chunk framing wait per connection, and the body moves at the reader's pace.
                if (socket->bytesToWrite() == 0)
                    sendMore(socket);
            });
        });
    }

private:
    void sendMore(QTcpSocket *socket)
    {
        // The counter starts at zero for a socket seen for the first time.
        qint64 &sent = this->sent[socket];
        // A body size of 0 sends nothing and never closes, so only the announced length or the
        // tool's own time-out can end the run.
        if (this->bodySize == 0)
            return;
        // Once a finite body is all sent, the chunked terminator is written once. sent is then
        // bumped past bodySize so a later bytesWritten does not write it again, and the connection
        // closes.
        if (this->bodySize >= 0 && sent >= this->bodySize) {
            if (this->chunked && sent == this->bodySize) {
                socket->write("0\r\n\r\n");
                ++sent;
            }
            socket->disconnectFromHost();
            return;
        }
        // The last slice is cut to what remains. For example, bodySize 600 KiB goes out as 256,
        // 256, then 88 KiB. An endless body (-1) always sends a full piece.
        const int size =
            int(this->bodySize >= 0 ? std::min(qint64(piece.size()), this->bodySize - sent)
                                    : piece.size());
        // Size line, data and end of a chunk go out as separate writes, as a streaming server
        // sends them.
        if (this->chunked)
            socket->write(QByteArray::number(size, 16) + "\r\n");
        socket->write(piece.constData(), size);
        if (this->chunked)
            socket->write("\r\n");
        sent += size;
    }

    qint64 announced;
    qint64 bodySize;
    bool chunked;
    QByteArray encoded;
    // One 256 KiB buffer of a single letter, reused for every write to every socket.
    const QByteArray piece = QByteArray(256 * 1024, 'z');
    QHash<QTcpSocket *, qint64> sent;
};

// Well below the bodies of the memory test, which a tool holding them would add to its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 maxPeakMemory = 128 * 1024 * 1024; // shadow memory and a small quarantine added
#else
constexpr qint64 maxPeakMemory = 96 * 1024 * 1024;
#endif

} // namespace

class TestDownloadFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs before any test, so every path later handed to the tool is encoded as UTF-8.
    void initTestCase() { testing::useUtf8Paths(); }

    void download_data();
    void download();
    void existingFileReplacedOnlyOnSuccess_data();
    void existingFileReplacedOnlyOnSuccess();
    void linkInFolderReplaced_data();
    void linkInFolderReplaced();
    void folderOfTheNameRefusedBeforeFetching();
    void updateFormOfCall();
    void refusedAddresses_data();
    void refusedAddresses();
    void refusedConnection();
    void onlyWellFramedBodiesSaved_data();
    void onlyWellFramedBodiesSaved();
    void largeBodyWithProgress();
    void stalledTransfersTimeOut();
    void trickleEndsAtTheTimeLimit();
    void sizeLimit_data();
    void sizeLimit();
    void memoryStaysBounded_data();
    void memoryStaysBounded();
    void httpsRefusesUnknownCertificate();

private:
    static QString readFile(const QString &path);
};

// A missing or unreadable file reads as an empty string, which then fails any comparison with
// expected content.
QString TestDownloadFile::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestDownloadFile::download_data()
{
    // clang-format off
    QTest::addColumn<QString>("target"); // path and query on the server
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("savedAs"); // empty: nothing may be saved

    // savedAs is the last path segment; a query stays part of the name, percent escapes included.
    QTest::newRow("200 saves the body") << "/media/0123abcd.zip" << 200 << 0 << "0123abcd.zip";
    QTest::newRow("name with a query keeps it")
        << "/media/r.zip?sig=a%2Fb&v=1" << 200 << 0 << "r.zip?sig=a%2Fb&v=1";
    QTest::newRow("chinese name") << "/media/分析.zip" << 200 << 0 << "分析.zip";
    QTest::newRow("blank in the name") << "/media/a b.zip" << 200 << 0 << "a b.zip";
    QTest::newRow("404 saves nothing") << "/media/gone.zip" << 404 << 7 << "";
    QTest::newRow("500 saves nothing") << "/media/broken.zip" << 500 << 7 << "";
    // A redirect counts like any other non-200 answer: code 7, and nothing is followed or saved.
    QTest::newRow("redirect is not followed") << "/media/moved.zip" << 302 << 7 << "";
    // clang-format on
}

void TestDownloadFile::download()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, savedAs);

    testing::TestServer server;
    // The server matches on the path alone; the query reaches it inside the request target that is
    // checked below.
    const std::string path = QUrl(target).path().toStdString();
    server.reply("GET", path, {status, "package bytes", "application/zip"});
    QTemporaryDir dir;
    // The folder, whose name has a blank and starts with a dash, does not exist yet. On success
    // the tool creates it.
    const QString folder = dir.filePath("raw reports/-task");

    // baseUrl ends with a slash, which is chopped because target starts with one.
    const QString url = QString::fromStdString(server.baseUrl()).chopped(1) + target;
    const testing::HelperRun run = testing::runTool("download_file.exe", {"-u", url, "-d", folder});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    QCOMPARE(server.requestCount(), std::size_t(1));
    const testing::RecordedRequest request = server.requests().front();
    // The request target must equal the URL's encoded path and query, so an escape such as %2F
    // goes out as written.
    QCOMPARE(QString::fromStdString(request.target),
             QString(QUrl(url).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)));
    // The request must carry no credentials of any kind.
    QVERIFY(request.header("authorization").empty());
    QVERIFY(request.header("cookie").empty());

    // Hidden files are listed too, so a leftover temporary file would fail the check.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (savedAs.isEmpty()) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
    } else {
        QCOMPARE(files, QStringList{savedAs});
        QCOMPARE(readFile(QDir(folder).filePath(savedAs)), QStringLiteral("package bytes"));
    }
}

void TestDownloadFile::existingFileReplacedOnlyOnSuccess_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("content");

    QTest::newRow("200 replaces it") << 200 << "new package";
    QTest::newRow("404 keeps it") << 404 << "old package";
    // clang-format on
}

void TestDownloadFile::existingFileReplacedOnlyOnSuccess()
{
    QFETCH(int, status);

    testing::TestServer server;
    server.reply("GET", "/r/pkg.zip", {status, "new package", "application/zip"});
    QTemporaryDir dir;
    QFile old(dir.filePath("pkg.zip"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old package, longer than the new one");
    old.close();
    // Truncating to 11 bytes leaves exactly "old package", the same length as the new body.
    old.resize(11);

    const testing::HelperRun run = testing::runTool(
        "download_file.exe",
        {"-u", QString::fromStdString(server.baseUrl()) + "r/pkg.zip", "-d", dir.path()});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QTEST(readFile(dir.filePath("pkg.zip")), "content");
    // Only pkg.zip remains: no temporary or backup file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pkg.zip"});
}

void TestDownloadFile::linkInFolderReplaced_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<int>("status");

    QTest::newRow("link to a file outside") << true << 200;
    QTest::newRow("link to no file yet") << false << 200;
    QTest::newRow("link to a file outside, 404") << true << 404;
}

// A link where the file goes is replaced by the file; what it points to is never written.
void TestDownloadFile::linkInFolderReplaced()
{
    QFETCH(bool, targetExists);
    QFETCH(int, status);

    testing::TestServer server;
    server.reply("GET", "/r/file.bin", {status, "new package", "application/zip"});
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    const QString outside = dir.filePath("outside.bin");
    QVERIFY(QDir().mkpath(folder));
    if (targetExists)
        QVERIFY(testing::writeFile(outside, "kept outside"));
    // folder/file.bin is a symbolic link to a file outside the folder; in the second row the link
    // dangles.
    QVERIFY(QFile::link(outside, folder + "/file.bin"));

    const testing::HelperRun run = testing::runTool(
        "download_file.exe",
        {"-u", QString::fromStdString(server.baseUrl()) + "r/file.bin", "-d", folder});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // The link's target is neither created nor changed, whatever the answer.
    QCOMPARE(QFileInfo::exists(outside), targetExists);
    if (targetExists)
        QCOMPARE(readFile(outside), QStringLiteral("kept outside"));
    // QDir::System also lists a dangling link, so the link cannot hide from this check.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"file.bin"});
    const QFileInfo saved(folder + "/file.bin");
    if (status != 200) {
        QCOMPARE(run.errCode(), 7);
        // On a non-200 answer the link stays in place, untouched.
        QVERIFY(saved.isSymLink());
        return;
    }
    QCOMPARE(run.errCode(), 0);
    QVERIFY(!saved.isSymLink());
    QCOMPARE(readFile(saved.filePath()), QStringLiteral("new package"));
}

// A folder where the file goes cannot be replaced: refused before anything is fetched.
void TestDownloadFile::folderOfTheNameRefusedBeforeFetching()
{
    testing::TestServer server;
    server.reply("GET", "/r/file.bin", {200, "new package", "application/zip"});
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    // A directory named file.bin sits where the download would go.
    QVERIFY(QDir().mkpath(folder + "/file.bin"));

    const testing::HelperRun run = testing::runTool(
        "download_file.exe",
        {"-u", QString::fromStdString(server.baseUrl()) + "r/file.bin", "-d", folder});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 5);
    // Not a single request reached the server: the check happens before any connection is made.
    QCOMPARE(server.requestCount(), std::size_t(0));
    QVERIFY(QFileInfo(folder + "/file.bin").isDir());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

void TestDownloadFile::updateFormOfCall()
{
    testing::TestServer server;
    server.reply("GET", "/setup/Kavrelo Setup 3.2.0.exe",
                 {200, "installer", "application/octet-stream"});
    QTemporaryDir dir;
    const QString folder = dir.filePath("Kavrelo client/downloads");
    const QString url =
        QString::fromStdString(server.baseUrl()) + "setup/Kavrelo%20Setup%203.2.0.exe";

    // The long --url= and --folder= form; the folder has a blank in it, and neither of its two
    // levels exists yet.
    testing::HelperRun run =
        testing::runTool("download_file.exe", {"--url=" + url, "--folder=" + folder});
    QCOMPARE(run.exitCode, 0);
    // The saved name keeps the %20 escapes exactly as they appear in the URL.
    QCOMPARE(readFile(QDir(folder).filePath("Kavrelo%20Setup%203.2.0.exe")),
             QStringLiteral("installer"));

    // One extra letter names a path with no reply configured, which ends with code 7.
    run = testing::runTool("download_file.exe", {"--url=" + url + "x", "--folder=" + folder});
    QCOMPARE(run.exitCode, 7);
}

void TestDownloadFile::refusedAddresses_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");

    QTest::newRow("ftp") << "ftp://127.0.0.1/a.zip" << 2;
    QTest::newRow("local file") << "file:///etc/hostname" << 2;
    QTest::newRow("no scheme") << "127.0.0.1/a.zip" << 2;
    QTest::newRow("empty") << "" << 2;
    // %1 is filled in with the live server's port, so these rows fail on the name and not on the
    // connection.
    QTest::newRow("ends with a slash") << "http://127.0.0.1:%1/media/" << 3;
    QTest::newRow("dot dot") << "http://127.0.0.1:%1/media/.." << 3;
    QTest::newRow("dot") << "http://127.0.0.1:%1/media/." << 3;
    QTest::newRow("backslash") << "http://127.0.0.1:%1/media/..\\..\\evil.zip" << 3;
    // clang-format on
}

void TestDownloadFile::refusedAddresses()
{
    QFETCH(QString, url);

    testing::TestServer server;
    // A reply exists for /media/, so any request the tool did make would be counted.
    server.reply("GET", "/media/", {200, "x"});
    QTemporaryDir dir;
    const QString folder = dir.filePath("downloads");
    const testing::HelperRun run =
        testing::runTool("download_file.exe",
                         {"-u", url.contains("%1") ? url.arg(server.port()) : url, "-d", folder});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QTEST(run.errCode(), "code");
    QCOMPARE(server.requestCount(), std::size_t(0));
    // The backslash name must not land outside the target folder, and the folder itself is never
    // created.
    QVERIFY(!QDir(dir.path()).exists("evil.zip"));
    QVERIFY(!QDir(folder).exists());
}

void TestDownloadFile::refusedConnection()
{
    QTemporaryDir dir;
    // Nothing listens on this port; a refused connection counts as a network failure, code 6.
    const QString url = QString("http://127.0.0.1:%1/a.zip").arg(testing::closedPort());
    const testing::HelperRun run =
        testing::runTool("download_file.exe", {"-u", url, "-d", dir.path()});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 6);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TestDownloadFile::onlyWellFramedBodiesSaved_data()
{
    testing::addFramedReplyRows();
}

// A body that is not whole and well framed is refused as a network failure and leaves no file.
void TestDownloadFile::onlyWellFramedBodiesSaved()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(bool, reset);
    testing::RawReplyServer server(reply, QByteArray(), true, reset);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QProcess tool;
    testing::startTool(
        tool, "download_file.exe",
        {"-u", QString("http://127.0.0.1:%1/p.zip").arg(server.serverPort()), "-d", dir.path()});
    // The wait is long enough to cover the tool's own time-outs on rows whose reply never ends.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // A null expected body marks a reply that must be refused, leaving no file behind.
    if (body.isNull()) {
        QCOMPARE(run.errCode(), 6);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
        return;
    }
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(files, QStringList{"p.zip"});
    QCOMPARE(readFile(dir.filePath("p.zip")).toUtf8(), body);
}

void TestDownloadFile::largeBodyWithProgress()
{
    testing::TestServer server;
    // 6 MiB with one byte changed at offset 12345, so a misplaced or repeated block shows in the
    // comparison.
    std::string body(6 * 1024 * 1024, 'k');
    body[12345] = 'v';
    server.reply("GET", "/big.zip", {200, body, "application/zip"});
    QTemporaryDir dir;
    const testing::HelperRun run = testing::runTool(
        "download_file.exe",
        {"-u", QString::fromStdString(server.baseUrl()) + "big.zip?token=abc", "-d", dir.path()});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QFile file(dir.filePath("big.zip?token=abc"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::fromStdString(body));
    // At least one progress line containing "downloaded" appears on standard error.
    QVERIFY(run.errLines().filter("downloaded").size() >= 1);
    // Neither progress nor messages may repeat the query, which can hold a token.
    QVERIFY2(!run.err.contains("token=abc"), "the query is not shown");
}

void TestDownloadFile::stalledTransfersTimeOut()
{
    testing::SilentServer silent;
    QTcpServer halfway; // sends the headers and a part of the body, then nothing more
    QVERIFY(halfway.listen(QHostAddress::LocalHost));
    connect(&halfway, &QTcpServer::newConnection, &halfway, [&halfway] {
        QTcpSocket *socket = halfway.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            if (socket->readAll().contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nthe first part");
        });
    });
    QTemporaryDir dir;
    QProcess neverAnswered;
    QProcess stalledMidway;
    // Both tools run at the same time, so the test waits about one transfer time-out, not two.
    QElapsedTimer timer;
    timer.start();
    testing::startTool(
        neverAnswered, "download_file.exe",
        {"-u", QString::fromStdString(silent.baseUrl()) + "a.zip", "-d", dir.filePath("a")});
    testing::startTool(stalledMidway, "download_file.exe",
                       {"-u", QString("http://127.0.0.1:%1/b.zip").arg(halfway.serverPort()), "-d",
                        dir.filePath("b")});
    QTRY_VERIFY_WITH_TIMEOUT(neverAnswered.state() == QProcess::NotRunning &&
                                 stalledMidway.state() == QProcess::NotRunning,
                             KAVRELO_TOOL_TRANSFER_TIMEOUT_MS + 30000);

    // Neither tool may give up earlier than the stall time-out, with one second of slack.
    QVERIFY(timer.elapsed() >= KAVRELO_TOOL_TRANSFER_TIMEOUT_MS - 1000);
    for (QProcess *process : {&neverAnswered, &stalledMidway}) {
        const testing::HelperRun run = testing::collect(*process);
        QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
        QCOMPARE(run.errCode(), 6);
    }
    QVERIFY(QDir(dir.filePath("a")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QDir(dir.filePath("b")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Besides the stall bound, a bound on the whole download: a body that trickles in ends at it (10 s
// in the tool built with small limits).
void TestDownloadFile::trickleEndsAtTheTimeLimit()
{
    // A byte every 10 ms: whole in some 30 s without the bound, never stalled.
    testing::RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n", "x", false);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QProcess tool;
    QElapsedTimer clock;
    clock.start();
    tool.start(
        QStringLiteral(KAVRELO_SMALL_LIMIT_DOWNLOAD),
        {"-u", QString("http://127.0.0.1:%1/p.zip").arg(server.serverPort()), "-d", dir.path()},
        QIODevice::ReadWrite);
    // The wait of 120 s lies far beyond the small build's time limit, so a hang fails here and not
    // later.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 120000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 6);
    // The run lasted until the time limit, with one second of slack: it ended on the total bound,
    // not on a stall.
    QVERIFY(clock.elapsed() >= KAVRELO_SMALL_DOWNLOAD_TIME_LIMIT_MS - 1000);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestDownloadFile::sizeLimit_data()
{
    // The limit comes from the tool built with small limits, which these runs start.
    const qint64 limit = KAVRELO_SMALL_DOWNLOAD_LIMIT;
    // clang-format off
    QTest::addColumn<qint64>("announced"); // -1: no Content-Length
    QTest::addColumn<qint64>("bodySize");  // -1: without end
    QTest::addColumn<int>("code");

    // With no body at all only the announced length can end the run before the stall time-out.
    QTest::newRow("announced over the limit, no body follows") << limit + 1 << qint64(0) << 8;
    QTest::newRow("announced and sent over the limit") << 2 * limit << 2 * limit << 8;
    QTest::newRow("no length, endless body") << qint64(-1) << qint64(-1) << 8;
    QTest::newRow("no length, one byte over") << qint64(-1) << limit + 1 << 8;
    // A body of exactly the limit passes; only a body that exceeds it is refused.
    QTest::newRow("no length, exactly the limit") << qint64(-1) << limit << 0;
    QTest::newRow("announced exactly the limit") << limit << limit << 0;
    // clang-format on
}

void TestDownloadFile::sizeLimit()
{
    QFETCH(qint64, announced);
    QFETCH(qint64, bodySize);
    QFETCH(int, code);

    BodyServer server(announced, bodySize);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString folder = dir.filePath("raw");
    QProcess tool;
    tool.start(QStringLiteral(KAVRELO_SMALL_LIMIT_DOWNLOAD),
               {"-u", QString("http://127.0.0.1:%1/p.zip").arg(server.serverPort()), "-d", folder},
               QIODevice::ReadWrite);
    // Up to the stall time-out plus a margin, the longest a row with no body can take.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning,
                             KAVRELO_TOOL_TRANSFER_TIMEOUT_MS + 30000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (code != 0) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
        return;
    }
    QCOMPARE(files, QStringList{"p.zip"});
    // The saved file holds exactly bodySize bytes: nothing is cut off and nothing is added.
    QCOMPARE(QFileInfo(QDir(folder).filePath("p.zip")).size(), bodySize);
}

void TestDownloadFile::memoryStaysBounded_data()
{
    const qint64 limit = KAVRELO_MEDIUM_DOWNLOAD_LIMIT;
    // clang-format off
    QTest::addColumn<qint64>("announced"); // -1: no Content-Length
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("code");

    // These bodies run an eighth past the limit, so code 8 comes only after the tool has taken in
    // more than the limit's worth.
    QTest::newRow("chunked, past the limit") << qint64(-1) << limit + limit / 8 << true << false << 8;
    QTest::newRow("until the connection closes, past the limit")
        << qint64(-1) << limit + limit / 8 << false << false << 8;
    QTest::newRow("announced, within the limit")
        << limit * 3 / 4 << limit * 3 / 4 << false << false << 0;
    // Qt would inflate it whole in memory; none was asked for, so it is refused.
    QTest::newRow("gzip-encoded, within the limit inflated")
        << limit * 3 / 4 << limit * 3 / 4 << false << true << 6;
    // clang-format on
}

// The body goes to the file as it comes: memory does not grow with it.
void TestDownloadFile::memoryStaysBounded()
{
    QFETCH(qint64, announced);
    QFETCH(qint64, bodySize);
    QFETCH(bool, chunked);
    QFETCH(bool, gzip);
    QFETCH(int, code);

    BodyServer server(announced, bodySize, chunked, gzip);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QProcess tool;
    // The sanitizer's quarantine would otherwise keep freed buffers resident and inflate the peak.
    testing::keepQuarantineSmall(tool);
    tool.start(
        QStringLiteral(KAVRELO_MEDIUM_LIMIT_DOWNLOAD),
        {"-u", QString("http://127.0.0.1:%1/p.zip").arg(server.serverPort()), "-d", dir.path()},
        QIODevice::ReadWrite);
    // The pid exists only once the process has started. PeakMemory then polls on this thread's
    // event loop while QTRY waits.
    QVERIFY(tool.waitForStarted());
    const testing::PeakMemory memory(tool.processId());
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 120000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    // After a failure no file remains, and QFileInfo gives size 0 for a missing file.
    QCOMPARE(QFileInfo(dir.filePath("p.zip")).size(), code == 0 ? bodySize : 0);
    const qint64 mib = 1024 * 1024;
    // The peak is printed on every run, so a failing bound shows how far over it went.
    qInfo("peak resident memory %lld MiB", memory.bytes() / mib);
    QVERIFY(memory.bytes() > 0);
    QVERIFY2(memory.bytes() < maxPeakMemory, qPrintable(QString::number(memory.bytes() / mib)));
}

void TestDownloadFile::httpsRefusesUnknownCertificate()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS support in Qt");
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    // makeLocalCertificate writes the certificate and key into dir; a false return stops the test
    // here.
    QVERIFY2(testing::makeLocalCertificate(dir.path(), &certificate, &key),
             "openssl makes the certificate");
    TlsServer server(certificate, key);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QString("https://127.0.0.1:%1/pkg.zip").arg(server.serverPort());

    // The server is sound: a client that trusts its certificate gets the file.
    QNetworkAccessManager manager;
    // First a client that trusts the certificate fetches the file. This proves the server works,
    // so the tool's failure below can only come from the certificate.
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    request.setSslConfiguration(configuration);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.answered, 1);

    // The tool knows only the system's authorities, so it must not send its request. It runs
    // without blocking this thread, on which the server answers.
    QProcess tool;
    testing::startTool(tool, "download_file.exe", {"-u", url, "-d", dir.filePath("out")});
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 6);
    // answered is still 1: the tool's handshake failed, so it never sent its request.
    QCOMPARE(server.answered, 1);
    // Nothing is saved, and the out folder is left without the file.
    QVERIFY(!QFileInfo::exists(dir.filePath("out/pkg.zip")));
}

// No GUI is needed, only an event loop for the servers, sockets and timers.
QTEST_GUILESS_MAIN(TestDownloadFile)
#include "tst_downloadfile.moc"
