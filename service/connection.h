#pragma once

#include "chunkframing.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kservice {

// One client connection for its whole life. The library's own stream lives for one request and
// takes its read-ahead with it, so requests sent together on one connection (pipelined) were
// lost after the first; this one keeps what it read beyond a request for the next.
class ConnectionStream : public httplib::Stream
{
public:
    ConnectionStream(socket_t sock, std::chrono::microseconds readTimeout,
                     std::chrono::microseconds writeTimeout);

    // The connection of the request the calling worker serves, if any.
    static ConnectionStream *serving();
    // A request's headers are read: whether its client holds its body back until "100 Continue",
    // which goes out when the body is first read, and whether the body comes in chunks.
    void beginRequest(bool continueAwaited, bool chunked);
    // The request is answered; true when its body was held back and never invited.
    bool endRequest();
    // Whether the current request's head was read whole and parsed: a reply before that is to a
    // head the library could not read, and nothing after it can be told from a request.
    bool requestBegun() const { return begun; }
    // Whether the head held a NUL or a line feed without its carriage return: the library skips
    // such a header line, and a client that ends its head so would have its body read as headers.
    bool headMalformed() const { return malformedHead; }
    // Whether what was read of a chunked body is one whole chunked body (true for other bodies).
    bool bodyFramed() const { return !chunks || chunks->whole(); }
    bool continueAwaited() const { return continueDue; }
    // The reply must have gone out by then; past it, writes fail and the connection ends.
    void replyBy(std::chrono::steady_clock::time_point deadline) { writeDeadline = deadline; }
    // Whether a read of this request found no data within the read timeout.
    bool stalled() const { return stalledRead; }

    enum class Next { Request, Idle, Closed };
    // Waits up to `wait` for the next request to begin: bytes read ahead, or on the socket.
    Next waitForRequest(std::chrono::milliseconds wait);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, std::size_t size) override;
    ssize_t write(const char *ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return sock; }

private:
    bool pollFor(short events, std::chrono::microseconds wait) const;
    void follow(const char *data, std::size_t size);

    const socket_t sock;
    const std::chrono::microseconds readTimeout;
    const std::chrono::microseconds writeTimeout;
    std::vector<char> buffer;
    std::size_t begin = 0; // read ahead: buffer[begin, end)
    std::size_t end = 0;
    bool continueDue = false;
    mutable bool stalledRead = false;
    bool begun = false;
    bool malformedHead = false;
    char lastHeadByte = 0;
    std::optional<ChunkFraming> chunks;
    std::optional<std::chrono::steady_clock::time_point> writeDeadline;
};

// Makes a connection the one its worker serves while it lives.
class ServingConnection
{
public:
    explicit ServingConnection(ConnectionStream &stream);
    ~ServingConnection();
    ServingConnection(const ServingConnection &) = delete;
    ServingConnection &operator=(const ServingConnection &) = delete;
};

} // namespace kservice
