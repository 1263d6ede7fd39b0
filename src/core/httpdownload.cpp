#include "httpdownload.h"

#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>

namespace vorn {

namespace {

// Handed on at once: a body that comes faster than the sink takes it waits in the kernel.
constexpr long receiveBufferBytes = 1024 * 1024;
// libcurl's clock for its time limits runs apart from ours.
constexpr qint64 timerSlackMs = 100;

// libcurl's process-wide state, made by the first download and undone at exit.
bool curlReady()
{
    struct Global
    {
        Global()
            : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
        {}
        ~Global()
        {
            if (ok)
                curl_global_cleanup();
        }
        const bool ok;
    };
    static const Global global;
    return global.ok;
}

QByteArray &caFileForTesting()
{
    static QByteArray path;
    return path;
}

// What the callbacks see of one transfer.
struct Transfer
{
    int wantedStatus = 0;
    qint64 maxBytes = -1;
    const std::function<bool(const QByteArray &)> *sink = nullptr;
    const std::function<void(qint64, qint64)> *progress = nullptr;
    HttpDownload::Result result;
    bool ended = false; // by a callback, with `result.failure` telling why
    bool headRead = false;
    bool readToClose = false; // the body has neither a length nor chunks
    bool closeNotified = false;
    QList<QByteArray> lengths;
    QByteArray transferCodings;
    QByteArray contentCodings;
    qint64 announced = -1;

    // Ends the transfer from a callback: what it returns makes libcurl stop.
    size_t end(HttpDownload::Failure failure, const QString &text)
    {
        ended = true;
        result.failure = failure;
        result.errorText = text;
        return 0;
    }
    bool headTaken();
};

QByteArray joined(const QByteArray &list, const QByteArray &value)
{
    return list.isEmpty() ? value : list + ", " + value;
}

// libcurl reads the framing; what it lets pass that a download must not take is judged here, when
// the head is whole: a coding not asked for, two framings, or lengths that are no single number.
bool Transfer::headTaken()
{
    using Failure = HttpDownload::Failure;
    if (!contentCodings.isEmpty() && contentCodings.toLower() != "identity") {
        end(Failure::Encoded, QStringLiteral("the body comes in a content encoding not asked for"));
        return false;
    }
    if (!transferCodings.isEmpty()) {
        if (transferCodings.toLower() != "chunked") {
            end(Failure::Encoded, QStringLiteral("the body comes in the transfer coding \"%1\"")
                                      .arg(QString::fromLatin1(transferCodings)));
            return false;
        }
        // Which framing the sender meant cannot be told.
        if (!lengths.isEmpty()) {
            end(Failure::Malformed,
                QStringLiteral("the reply has both a Content-Length and chunks"));
            return false;
        }
    }
    for (const QByteArray &text : qAsConst(lengths)) {
        const QByteArray length = text.trimmed();
        bool digits = !length.isEmpty() && length.size() <= 18;
        for (const char c : length)
            digits = digits && c >= '0' && c <= '9';
        if (!digits || (announced >= 0 && length.toLongLong() != announced)) {
            end(Failure::Malformed, QStringLiteral("the Content-Length is no single length"));
            return false;
        }
        announced = length.toLongLong();
    }
    readToClose = lengths.isEmpty() && transferCodings.isEmpty();
    if (maxBytes >= 0 && announced > maxBytes) {
        end(Failure::TooLarge, QStringLiteral("the body is larger than allowed"));
        return false;
    }
    return true;
}

size_t onHeader(char *data, size_t size, size_t count, void *state)
{
    auto *transfer = static_cast<Transfer *>(state);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, int(bytes)).trimmed();
    if (transfer->headRead)
        return bytes; // the trailer of a chunked body
    if (line.startsWith("HTTP/")) {
        // An interim reply (100 Continue) comes before the real one, with a head of its own.
        const QList<QByteArray> parts = line.split(' ');
        transfer->result.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        transfer->lengths.clear();
        transfer->transferCodings.clear();
        transfer->contentCodings.clear();
        return bytes;
    }
    if (!line.isEmpty()) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(qMax(colon, 0)).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            transfer->lengths += value.split(',');
        else if (name == "transfer-encoding")
            transfer->transferCodings = joined(transfer->transferCodings, value);
        else if (name == "content-encoding")
            transfer->contentCodings = joined(transfer->contentCodings, value);
        return bytes;
    }
    const int status = transfer->result.status;
    if (status >= 100 && status < 200)
        return bytes;
    transfer->headRead = true;
    if (status != transfer->wantedStatus) {
        transfer->ended = true; // not a failure: the caller reads the status
        return 0;
    }
    return transfer->headTaken() ? bytes : 0;
}

size_t onBody(char *data, size_t size, size_t count, void *state)
{
    auto *transfer = static_cast<Transfer *>(state);
    const size_t bytes = size * count;
    HttpDownload::Result &result = transfer->result;
    result.received += qint64(bytes);
    if (transfer->maxBytes >= 0 && result.received > transfer->maxBytes)
        return transfer->end(HttpDownload::Failure::TooLarge,
                             QStringLiteral("the body is larger than allowed"));
    if (!(*transfer->sink)(QByteArray::fromRawData(data, int(bytes))))
        return transfer->end(HttpDownload::Failure::SinkFailed,
                             QStringLiteral("the received data could not be stored"));
    if (*transfer->progress)
        (*transfer->progress)(result.received, transfer->announced);
    return bytes;
}

// libcurl (7.88) takes a TLS stream that ends without its close notification for an orderly
// close, so a body read to the close could be cut by anyone on the way: the notification is
// watched for here.
int transferIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void onTlsInfo(const SSL *ssl, int where, int alert)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xff) != SSL3_AD_CLOSE_NOTIFY)
        return;
    if (auto *transfer =
            static_cast<Transfer *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex())))
        transfer->closeNotified = true;
}

// The context is made for the one connection of the transfer.
CURLcode onTlsContext(CURL *, void *context, void *state)
{
    auto *tls = static_cast<SSL_CTX *>(context);
    if (transferIndex() < 0 || SSL_CTX_set_ex_data(tls, transferIndex(), state) != 1)
        return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_info_callback(tls, onTlsInfo);
    return CURLE_OK;
}

int onProgress(void *state, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    if (!QThread::currentThread()->isInterruptionRequested())
        return 0;
    static_cast<Transfer *>(state)->end(HttpDownload::Failure::Stopped, QStringLiteral("stopped"));
    return 1;
}

HttpDownload::Failure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpDownload::Failure::Stalled;
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_GOT_NOTHING:
        return HttpDownload::Failure::Malformed;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpDownload::Failure::TooLarge;
    default:
        return HttpDownload::Failure::Network;
    }
}

} // namespace

HttpDownload::HttpDownload(const QUrl &url)
    : url(url)
{}

void HttpDownload::setCaFileForTesting(const QString &path)
{
    caFileForTesting() = path.toLocal8Bit();
}

HttpDownload::Result HttpDownload::run(int wantedStatus,
                                       const std::function<bool(const QByteArray &)> &sink,
                                       const std::function<void(qint64, qint64)> &progress)
{
    Transfer transfer;
    transfer.wantedStatus = wantedStatus;
    transfer.maxBytes = maxBytes;
    transfer.sink = &sink;
    transfer.progress = &progress;
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curlReady() ? curl_easy_init() : nullptr,
                                                       curl_easy_cleanup);
    if (!curl) {
        transfer.result.failure = Failure::Network;
        transfer.result.errorText = QStringLiteral("libcurl could not be set up");
        return transfer.result;
    }
    const std::unique_ptr<curl_slist, void (*)(curl_slist *)> headers(
        curl_slist_append(nullptr, "Accept-Encoding: identity"), curl_slist_free_all);
    // Credentials in the address are never sent; the fragment is not the server's.
    const QByteArray address =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // as the client's own connections: none
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer);
    if (!caFileForTesting().isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFileForTesting().constData());
    if (stallLimitMs > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(stallLimitMs));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long((stallLimitMs + 999) / 1000));
    }
    if (timeLimitMs > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(timeLimitMs));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    QElapsedTimer clock;
    clock.start();
    const CURLcode code = curl_easy_perform(handle);
    Result &result = transfer.result;
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (code == CURLE_OK && secure && transfer.readToClose && !transfer.closeNotified) {
        result.failure = Failure::Network;
        result.errorText = QStringLiteral("the TLS stream ended without its close notification");
        return result;
    }
    if (transfer.ended || code == CURLE_OK) {
        result.complete = code == CURLE_OK && result.status == wantedStatus;
        return result;
    }
    result.failure = failureOf(code);
    if (result.failure == Failure::Stalled && timeLimitMs > 0 &&
        clock.elapsed() + timerSlackMs >= timeLimitMs)
        result.failure = Failure::TimeLimit;
    result.errorText = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code));
    return result;
}

} // namespace vorn
