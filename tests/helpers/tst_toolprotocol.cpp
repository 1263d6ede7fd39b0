/*
 * Tests the tool protocol: the framed result line with its JSON escaping, the two option parsers,
 * and note. It also runs several helper tools to check that they keep to that protocol. A result
 * line is a JSON object with err_code and err_message, made only of printable ASCII, wrapped in
 * exactly one "=====" frame on each side and ended with CRLF. Options are given either as "-x
 * value" pairs or as "--name=value" arguments, and a failure shows as ok() being false with a text
 * in error. Output written by note must never be mistakable for a result line.
 */
#include "helperrun.h"
#include "toolprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

using namespace vorn::tool;

class TestToolProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    void resultLineFraming_data();
    void resultLineFraming();
    void pairs_data();
    void pairs();
    void misplacedSecretIsNotEchoed();
    void prefixed_data();
    void prefixed();
    void noteNeverLooksLikeResult();
    void toolRefusesBadOptions_data();
    void toolRefusesBadOptions();
};

void TestToolProtocol::resultLineFraming_data()
{
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("success") << 0 << QString() << QByteArray(R"("")");
    QTest::newRow("chinese as escapes")
        << 4 << QStringLiteral("解压密码不正确")
        << QByteArray(R"("\u89e3\u538b\u5bc6\u7801\u4e0d\u6b63\u786e")");
    QTest::newRow("quotes, backslash, controls")
        << 3 << QStringLiteral("a\"b\\c\r\n\t\x01") << QByteArray(R"("a\"b\\c\r\n\t\u0001")");
    QTest::newRow("frame inside the text")
        << 2 << QStringLiteral("x=====y") << QByteArray(R"("x\u003d\u003d\u003d\u003d\u003dy")");
    // A character beyond the basic plane is written as its two surrogate escapes.
    QTest::newRow("outside the basic plane")
        << 5 << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray(R"("\ud83d\ude00")");
    // DEL is escaped too, since it falls outside 0x20 to 0x7e.
    QTest::newRow("delete and latin-1")
        << 6 << QStringLiteral("\x7f\u00e9") << QByteArray(R"("\u007f\u00e9")");
    // clang-format on
}

void TestToolProtocol::resultLineFraming()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QByteArray, escaped);

    QCOMPARE(jsonAscii(message), escaped);
    const QByteArray line = resultLine(code, message);
    QVERIFY(line.startsWith("====={"));
    QVERIFY(line.endsWith("}=====\r\n"));
    // Exactly two frames: the opening one and the closing one.
    QCOMPARE(line.count("====="), 2);
    // Every byte except the final CRLF must be printable ASCII.
    for (const char c : line.chopped(2))
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) <= 0x7e, line.constData());
    // What the client does: drop every frame, read the bytes as Latin-1, parse.
    QByteArray json = line.trimmed();
    // Because '=' inside the JSON is escaped, only the two frames are removed here.
    json.replace("=====", "");
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // err_code must be a JSON number, not a string.
    QVERIFY(object.value("err_code").isDouble());
    QCOMPARE(object.value("err_code").toDouble(), double(code));
    QCOMPARE(object.value("err_message").toString(), message);
}

void TestToolProtocol::pairs_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    // Arguments are read as option and value pairs by position, so a value may be empty, hold
    // blanks or look like an option.
    QTest::newRow("in order") << QStringList{"-a", "x", "-b", "y"} << true << "x"
                              << "y";
    QTest::newRow("any order") << QStringList{"-b", "y", "-a", "x"} << true << "x"
                               << "y";
    QTest::newRow("blanks kept") << QStringList{"-a", " two words ", "-b", "y"} << true
                                 << " two words "
                                 << "y";
    QTest::newRow("empty value") << QStringList{"-a", "", "-b", "y"} << true << ""
                                 << "y";
    // Both values are taken by position: -a gets "-b" and -b gets "-a".
    QTest::newRow("value that looks like an option")
        << QStringList{"-a", "-b", "-b", "-a"} << true << "-b"
        << "-a";
    // An odd count, an option left out, an unknown option, a repeated option, a value glued to its
    // option or an empty list each make parsing fail.
    QTest::newRow("odd count") << QStringList{"-a", "x", "-b"} << false << ""
                               << "";
    QTest::newRow("missing option") << QStringList{"-a", "x"} << false << ""
                                    << "";
    QTest::newRow("unknown option") << QStringList{"-a", "x", "-c", "y"} << false << ""
                                    << "";
    QTest::newRow("repeated option") << QStringList{"-a", "x", "-a", "y", "-b", "z"} << false << ""
                                     << "";
    QTest::newRow("glued value") << QStringList{"-ax", "-b", "y"} << false << ""
                                 << "";
    QTest::newRow("nothing") << QStringList{} << false << ""
                             << "";
    // clang-format on
}

void TestToolProtocol::pairs()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);

    // Both listed options are required; a list with only -a fails.
    const Options options = parsePairs(args, {"-a", "-b"});
    QCOMPARE(options.ok(), ok);
    if (ok) {
        QTEST(options.value("-a"), "a");
        QTEST(options.value("-b"), "b");
    }
}

void TestToolProtocol::misplacedSecretIsNotEchoed()
{
    // The token sits where an option name is expected, and the error text must not quote it back.
    const Options options =
        parsePairs({"-a", "http://x/", "s3cret-token", "-s"}, {"-a", "-t", "-s"});
    QVERIFY(!options.ok());
    QVERIFY(!options.error.contains("s3cret-token"));
}

void TestToolProtocol::prefixed_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder");

    // The value is everything after the prefix, including spaces and further '=' signs.
    QTest::newRow("both") << QStringList{"--url=http://h/a b.exe", "--folder=C:/x y"} << true
                          << "http://h/a b.exe"
                          << "C:/x y";
    QTest::newRow("value holding =")
        << QStringList{"--folder=/d", "--url=http://h/a?x=1"} << true << "http://h/a?x=1"
        << "/d";
    QTest::newRow("empty folder") << QStringList{"--url=http://h/a", "--folder="} << true
                                  << "http://h/a"
                                  << "";
    // Every prefix must appear, and any argument matching none of them makes parsing fail.
    QTest::newRow("missing folder") << QStringList{"--url=http://h/a"} << false << ""
                                    << "";
    QTest::newRow("stray argument") << QStringList{"--url=a", "--folder=b", "x"} << false << ""
                                    << "";
    // clang-format on
}

void TestToolProtocol::prefixed()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);

    const Options options = parsePrefixed(args, {"--url=", "--folder="});
    QCOMPARE(options.ok(), ok);
    if (ok) {
        QTEST(options.value("--url="), "url");
        QTEST(options.value("--folder="), "folder");
    }
}

void TestToolProtocol::noteNeverLooksLikeResult()
{
    // A note that starts like a result line is written shifted by one blank.
    int pipeEnds[2];
    // stderr is pointed at the pipe for the duration of note. Flushing first keeps earlier
    // buffered output out of the pipe.
    QCOMPARE(pipe(pipeEnds), 0);
    std::fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    // The write end is closed here, so once stderr is restored the pipe has no writer left and
    // read reaches end of file.
    close(pipeEnds[1]);
    note(QStringLiteral("=====x=====\nsecond line"));
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    QByteArray written;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, int(n));
    close(pipeEnds[0]);
    // The line starts with a blank, its newline becomes a blank, and it ends with CRLF.
    QCOMPARE(written, QByteArray(" =====x===== second line\r\n"));

    // Through a tool: a framed folder name it cannot make is named in its result line.
    QTemporaryDir dir;
    // A plain file stands where the folder's parent would be, so creating the folder must fail.
    QFile blocker(dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString framed = dir.filePath("plain-file/=====x=====");
    const testing::HelperRun run =
        testing::runTool("download_file.exe", {"-u", "http://127.0.0.1:1/a", "-d", framed});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // The failure is reported as err_code 4, and the message names the framed path.
    QCOMPARE(run.errCode(), 4);
    QVERIFY2(run.errMessage().contains(framed), qPrintable(run.errMessage()));
    // The path's frames appear in the result only as escapes and are never echoed raw by a note.
    QCOMPARE(run.err.count("====="), 2); // the frame only
    // The failed run leaves nothing beside the blocking file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"plain-file"});
}

void TestToolProtocol::toolRefusesBadOptions_data()
{
    // clang-format off
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");

    // Each row breaks the options of a different tool: none given, a value missing, both forms
    // mixed, an unknown option, a repeated option, or a required option left out.
    QTest::newRow("download without options") << "download_file.exe" << QStringList{};
    QTest::newRow("download with a missing value")
        << "download_file.exe" << QStringList{"-u", "http://h/a", "-d"};
    QTest::newRow("download mixing both forms")
        << "download_file.exe" << QStringList{"--url=http://h/a", "-d", "x"};
    QTest::newRow("unzip with an unknown option")
        << "my_unzip.exe" << QStringList{"-i", "a.zip", "-p", "", "-x", "o"};
    QTest::newRow("export with a repeated option")
        << "export_to_word.exe" << QStringList{"-r", "a", "-r", "b", "-o", "c"};
    QTest::newRow("import missing the sheet")
        << "import_from_excel.exe"
        << QStringList{"-a", "http://127.0.0.1:1/", "-t", "tok", "-s", "1", "-f", "a.xlsx"};
    // clang-format on
}

void TestToolProtocol::toolRefusesBadOptions()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);

    const testing::HelperRun run = testing::runTool(tool, args);
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // Every bad option set must give err_code 1 with a message and write nothing to stdout.
    QCOMPARE(run.errCode(), 1);
    QVERIFY(!run.errMessage().isEmpty());
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestToolProtocol)
#include "tst_toolprotocol.moc"
