/*
 * Parses an HTTP/1.x reply incrementally, one feed at a time. takeLine carries a partial line
 * across feeds in pendingLine. readHeadLine handles each head line until the blank line, then
 * beginBody picks the framing once from the collected headers. readBody, or readChunked for
 * chunked bodies, then moves body bytes out to the caller. The first fault is kept and stops all
 * further reading, and closed() decides whether the connection ending completes or fails the
 * reply.
 */
#include "httpreplyreader.h"

#include <QRegularExpression>

namespace vorn {

namespace {

// Counts a line's bytes up to its LF, the CR included, across feeds; it caps status, header,
// chunk-size and trailer lines, never body data.
constexpr int maxLineBytes = 8 * 1024;
// Head lines and trailer lines share this one count, each line charged its length plus 2 for CR
// LF; interim heads are not subtracted.
constexpr int maxHeadBytes = 64 * 1024;
// Past 15 hex digits a chunk size would overflow a qint64 sum; no real chunk comes near it.
constexpr int maxChunkSizeDigits = 15;

// Latin-1 turns each byte above 127 into a non-ASCII character, which the class never matches, so
// such names fail.
bool isFieldName(const QByteArray &name)
{
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    return token.match(QString::fromLatin1(name)).hasMatch();
}

} // namespace

// Lookup ignores case because stored names are lower case; two "Content-Length: 5" lines give "5,
// 5".
QByteArray HttpReplyReader::header(const QByteArray &name) const
{
    QByteArray value;
    for (const auto &[field, text] : headers) {
        if (field != name.toLower())
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += text;
    }
    return value;
}

// Only the first reason is kept, so a later fault cannot hide the cause.
void HttpReplyReader::fail(const QString &why)
{
    if (current == State::Failed)
        return;
    current = State::Failed;
    failure = why;
}

// A whole line, without its CR LF, from `bytes` at `at` and what came before; false when the line
// is not whole yet (its start is kept) or the reply failed.
bool HttpReplyReader::takeLine(const QByteArray &bytes, int *at, QByteArray *line)
{
    // With no LF yet, the rest of `bytes` goes to pendingLine and `at` reaches the end; "HTTP/1.1
    // 200 O" then "K\r\n" in the next feed yields one line.
    const int end = bytes.indexOf('\n', *at);
    const int taken = (end < 0 ? bytes.size() : end) - *at;
    if (pendingLine.size() + taken > maxLineBytes) {
        fail(QStringLiteral("a line of the reply is longer than %1 bytes").arg(maxLineBytes));
        return false;
    }
    pendingLine.append(bytes.constData() + *at, taken);
    *at += taken;
    if (end < 0)
        return false;
    // Steps past the LF so the next call starts on the following line.
    ++*at;
    // A bare LF ending is refused, not tolerated.
    if (!pendingLine.endsWith('\r')) {
        fail(QStringLiteral("a line of the reply does not end with CR LF"));
        return false;
    }
    pendingLine.chop(1);
    *line = pendingLine;
    pendingLine.clear();
    return true;
}

// The head loop stops as soon as the state leaves Head, so the bytes after the blank line in the
// same piece go on to the body from `at`.
void HttpReplyReader::feed(const QByteArray &bytes, QByteArray *body)
{
    int at = 0;
    while (current == State::Head && at < bytes.size()) {
        QByteArray line;
        if (!takeLine(bytes, &at, &line))
            break;
        headBytes += line.size() + 2;
        if (headBytes > maxHeadBytes) {
            fail(QStringLiteral("the reply's head is longer than %1 bytes").arg(maxHeadBytes));
            break;
        }
        readHeadLine(line);
    }
    if (current == State::Body && at < bytes.size())
        readBody(bytes, at, body);
}

void HttpReplyReader::readHeadLine(const QByteArray &line)
{
    // The reason phrase may hold tabs but no other control byte; an empty phrase without its space
    // also matches.
    if (!statusLineRead) {
        static const QRegularExpression statusLine(
            QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})( [^\\x00-\\x08\\x0a-\\x1f\\x7f]*)?$"));
        const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            fail(QStringLiteral("the reply does not begin with an HTTP/1 status line"));
            return;
        }
        statusCode = match.captured(1).toInt();
        statusLineRead = true;
        return;
    }
    if (line.isEmpty()) {
        // An interim reply (100 Continue) comes before the real one.
        if (statusCode < 200) {
            // The interim head's headers are dropped so the real reply's head starts clean.
            statusLineRead = false;
            headers.clear();
            return;
        }
        beginBody();
        return;
    }
    const int colon = line.indexOf(':');
    const QByteArray name = line.left(colon);
    // A colon at 0 is an empty name; a space before the colon fails the token check.
    if (colon <= 0 || !isFieldName(name)) {
        fail(QStringLiteral("a header line of the reply is malformed"));
        return;
    }
    headers.append({name.toLower(), line.mid(colon + 1).trimmed()});
}

void HttpReplyReader::beginBody()
{
    current = State::Body;
    // These statuses carry no body, whatever framing headers they have.
    if (statusCode == 204 || statusCode == 304) {
        current = State::Done;
        return;
    }
    bool hasLength = false;
    bool hasCodings = false;
    for (const auto &field : qAsConst(headers)) {
        hasLength = hasLength || field.first == "content-length";
        hasCodings = hasCodings || field.first == "transfer-encoding";
    }
    if (hasCodings) {
        QList<QByteArray> codings;
        // Only the single coding "chunked" passes: "gzip, chunked" and "chunked, chunked" both
        // fail.
        for (const QByteArray &coding : header("transfer-encoding").split(',')) {
            if (!coding.trimmed().isEmpty())
                codings << coding.trimmed().toLower();
        }
        if (codings != QList<QByteArray>{"chunked"}) {
            fail(QStringLiteral("the body comes in the transfer coding \"%1\"")
                     .arg(QString::fromLatin1(header("transfer-encoding"))));
            return;
        }
        // Two framings at once: which one the sender meant cannot be told.
        if (hasLength) {
            fail(QStringLiteral("the reply has both a Content-Length and chunks"));
            return;
        }
        framing = Framing::Chunked;
        return;
    }
    if (hasLength) {
        // Eighteen digits stay below the qint64 maximum, so toLongLong cannot overflow.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        const QByteArray text = header("content-length");
        // Comma-separated copies must agree: "5, 5" gives 5, "5, 6" or an empty value fails.
        for (const QByteArray &value : text.split(',')) {
            const QByteArray trimmed = value.trimmed();
            if (!digits.match(QString::fromLatin1(trimmed)).hasMatch() ||
                (length >= 0 && trimmed.toLongLong() != length)) {
                length = -1;
                fail(QStringLiteral("the Content-Length \"%1\" is no single length")
                         .arg(QString::fromLatin1(text)));
                return;
            }
            length = trimmed.toLongLong();
        }
        framing = Framing::Length;
        if (length == 0)
            current = State::Done;
        return;
    }
    // With neither header, the body runs until closed() is called.
    framing = Framing::ToClose;
}

void HttpReplyReader::readBody(const QByteArray &bytes, int at, QByteArray *body)
{
    if (framing == Framing::Chunked) {
        readChunked(bytes, at, body);
        return;
    }
    // Under Length framing, bytes past the announced end are dropped: length 10, 7 read, 8 fed
    // takes 3.
    qint64 take = bytes.size() - at;
    if (framing == Framing::Length)
        take = std::min(take, length - bodyRead);
    if (at == 0 && take == bytes.size())
        *body += bytes;
    else
        body->append(bytes.constData() + at, int(take));
    bodyRead += take;
    if (framing == Framing::Length && bodyRead == length)
        current = State::Done;
}

void HttpReplyReader::readChunked(const QByteArray &bytes, int at, QByteArray *body)
{
    static const QRegularExpression sizeLine(
        QStringLiteral("^([0-9A-Fa-f]+)[ \\t]*(;[^\\x00-\\x08\\x0a-\\x1f\\x7f]*)?$"));
    while (current == State::Body && at < bytes.size()) {
        if (chunkPart == ChunkPart::Data) {
            // Data is cut at the chunk's end; the loop then reads the CR LF line after it.
            const int take = int(std::min(chunkLeft, qint64(bytes.size() - at)));
            body->append(bytes.constData() + at, take);
            at += take;
            bodyRead += take;
            chunkLeft -= take;
            if (chunkLeft == 0)
                chunkPart = ChunkPart::DataEnd;
            continue;
        }
        QByteArray line;
        if (!takeLine(bytes, &at, &line))
            return;
        switch (chunkPart) {
        case ChunkPart::Size: {
            const QRegularExpressionMatch match = sizeLine.match(QString::fromLatin1(line));
            QByteArray digits = match.captured(1).toLatin1();
            // Leading zeros are stripped before counting, so "00000000000000001a" counts as 2
            // digits. A failed match captures nothing and is refused just below.
            while (digits.size() > 1 && digits.startsWith('0'))
                digits.remove(0, 1);
            if (!match.hasMatch() || digits.size() > maxChunkSizeDigits) {
                fail(QStringLiteral("the chunk size \"%1\" is no hex number")
                         .arg(QString::fromLatin1(line.left(32))));
                return;
            }
            chunkLeft = digits.toLongLong(nullptr, 16);
            // Size 0 marks the last chunk, after which trailer lines follow.
            chunkPart = chunkLeft == 0 ? ChunkPart::Trailer : ChunkPart::Data;
            break;
        }
        case ChunkPart::DataEnd:
            // The line after the data must be empty; extra bytes there mean the chunk overran its
            // size.
            if (!line.isEmpty()) {
                fail(QStringLiteral("a chunk is longer than its size"));
                return;
            }
            chunkPart = ChunkPart::Size;
            break;
        case ChunkPart::Trailer: {
            // Trailer lines are checked for form and counted against the head limit, but their
            // contents are not kept.
            headBytes += line.size() + 2;
            if (line.isEmpty()) {
                current = State::Done;
                return;
            }
            const int colon = line.indexOf(':');
            if (colon <= 0 || !isFieldName(line.left(colon)) || headBytes > maxHeadBytes) {
                fail(QStringLiteral("a trailer line of the reply is malformed"));
                return;
            }
            break;
        }
        case ChunkPart::Data:
            break;
        }
    }
}

void HttpReplyReader::closed()
{
    // A finished or failed reply ignores a later close.
    if (current == State::Done || current == State::Failed)
        return;
    if (current == State::Body && framing == Framing::ToClose) {
        current = State::Done;
        return;
    }
    // A cut Length body reports, for example, "7 of 10 bytes came".
    if (current == State::Head)
        fail(QStringLiteral("the connection closed before the reply's head was whole"));
    else if (framing == Framing::Length)
        fail(QStringLiteral("%1 of %2 bytes came").arg(bodyRead).arg(length));
    else
        fail(QStringLiteral("the connection closed before the last chunk"));
}

} // namespace vorn
