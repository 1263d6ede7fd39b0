/*
 * Implements the stream that the HTTP library reads requests through for the whole life of a
 * connection. read serves bytes from a 16 KiB read-ahead kept from one request to the next, and
 * sends 100 Continue when due. It also passes every byte the library takes to follow, which checks
 * the head's line ends and, after beginRequest, the framing of a chunked body. beginRequest and
 * endRequest bracket each request and reset its state. ServingConnection makes the stream visible
 * to its worker thread through a thread-local pointer.
 */
#include "connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kservice {

namespace {
constexpr std::size_t readAheadBytes = 16 * 1024;
constexpr char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
// One per thread, so each worker sees only the connection it serves.
thread_local ConnectionStream *current = nullptr;

void addressOf(socket_t sock, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    const int got = peer ? getpeername(sock, raw, &length) : getsockname(sock, raw, &length);
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    // On any failure, ip and port are left as the caller had them.
    if (got != 0 || getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}
} // namespace

ConnectionStream::ConnectionStream(socket_t sock, std::chrono::microseconds readTimeout,
                                   std::chrono::microseconds writeTimeout)
    : sock(sock)
    , readTimeout(readTimeout)
    , writeTimeout(writeTimeout)
    , buffer(readAheadBytes)
{}

ConnectionStream *ConnectionStream::serving()
{
    return current;
}

ServingConnection::ServingConnection(ConnectionStream &stream)
{
    current = &stream;
}

ServingConnection::~ServingConnection()
{
    current = nullptr;
}

void ConnectionStream::beginRequest(bool continueAwaited, bool chunked)
{
    continueDue = continueAwaited;
    stalledRead = false;
    begun = true;
    if (chunked)
        chunks.emplace();
}

bool ConnectionStream::endRequest()
{
    // If continueDue is still set, the body was never read, so 100 Continue never went out.
    const bool uninvited = continueDue;
    continueDue = false;
    begun = false;
    malformedHead = false;
    lastHeadByte = 0;
    chunks.reset();
    writeDeadline.reset();
    return uninvited;
}

// What the library takes of the head is checked here, and of a chunked body its framing.
void ConnectionStream::follow(const char *data, std::size_t size)
{
    // Once the head is parsed, the bytes belong to the body, and only chunked bodies are followed.
    if (begun) {
        if (chunks)
            chunks->feed(data, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // lastHeadByte is kept between calls, so a CRLF split across two reads still counts as
        // one.
        if (data[i] == '\0' || (data[i] == '\n' && lastHeadByte != '\r'))
            malformedHead = true;
        lastHeadByte = data[i];
    }
}

bool ConnectionStream::pollFor(short events, std::chrono::microseconds wait) const
{
    pollfd entry{sock, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Rounds the time left up to whole milliseconds, so a wait of 0.3 ms polls for 1 ms rather
        // than 0. An interrupted poll retries with whatever time is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&entry, 1, int(std::max<std::int64_t>(0, left.count())));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

ConnectionStream::Next ConnectionStream::waitForRequest(std::chrono::milliseconds wait)
{
    if (begin < end)
        return Next::Request;
    if (!pollFor(POLLIN, wait))
        return Next::Idle;
    // Readable with nothing to read: the peer has closed (or the socket failed).
    char byte;
    const ssize_t peeked = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A peeked byte stays on the socket for the library's first read.
    return peeked > 0 ? Next::Request : Next::Closed;
}

bool ConnectionStream::is_readable() const
{
    if (begin < end || pollFor(POLLIN, readTimeout))
        return true;
    stalledRead = true;
    return false;
}

bool ConnectionStream::is_writable() const
{
    if (!writeDeadline)
        return pollFor(POLLOUT, writeTimeout);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        *writeDeadline - std::chrono::steady_clock::now());
    // Each poll is capped by both the reply deadline and the write timeout; a deadline already
    // past fails at once.
    return left.count() > 0 && pollFor(POLLOUT, std::min(left, writeTimeout));
}

ssize_t ConnectionStream::read(char *ptr, std::size_t size)
{
    // Sent just before the first read after beginRequest, which is the first read of the body.
    if (continueDue) {
        continueDue = false;
        const std::size_t length = sizeof continueLine - 1;
        if (write(continueLine, length) != ssize_t(length))
            return -1;
    }
    if (begin == end) {
        if (!pollFor(POLLIN, readTimeout)) {
            stalledRead = true;
            return -1;
        }
        // A large read goes straight to the caller; a small one (a request line is read a byte
        // at a time) fills the read-ahead.
        char *into = size >= buffer.size() ? ptr : buffer.data();
        const std::size_t room = size >= buffer.size() ? size : buffer.size();
        ssize_t got;
        do
            got = ::recv(sock, into, room, 0);
        while (got < 0 && errno == EINTR);
        // Bytes read straight into the caller's memory skip the buffer path below, so they are
        // followed here.
        if (got > 0 && into == ptr)
            follow(ptr, std::size_t(got));
        // A zero result (the peer closed) or an error is passed on, and the read-ahead is left as
        // it was.
        if (got <= 0 || into == ptr)
            return got;
        begin = 0;
        end = std::size_t(got);
    }
    // With 100 bytes buffered, a 1-byte read takes 1 and leaves 99 for later reads or the next
    // request.
    const std::size_t taken = std::min(size, end - begin);
    std::memcpy(ptr, buffer.data() + begin, taken);
    follow(ptr, taken);
    begin += taken;
    return ssize_t(taken);
}

ssize_t ConnectionStream::write(const char *ptr, std::size_t size)
{
    if (!is_writable())
        return -1;
    ssize_t sent;
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the send returns an error instead.
    do
        sent = ::send(sock, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    addressOf(sock, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    addressOf(sock, false, ip, port);
}

} // namespace kservice
