#include "service.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace {
kservice::Service *running = nullptr;

void onSignal(int)
{
    if (running)
        running->stop();
}

int usage()
{
    std::cerr << "usage: kavrelo-service --listen 127.0.0.1:PORT --data FILE [--test-hooks]\n"
                 "  PORT 0 picks a free port; the port is printed on the first line.\n"
                 "  --test-hooks: request log, scripted faults and analysis scenarios under\n"
                 "  /test-control/ (for tests only).\n";
    return 2;
}

// Only forms that need no name lookup, or "localhost": a name such as "127.example.org" would go
// to the name service and might name any host.
bool isLoopback(const std::string &host, bool bracketed)
{
    if (bracketed) {
        in6_addr address{};
        return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return (ntohl(address.s_addr) >> 24) == 127;
    return host == "localhost";
}

// glibc's malloc keeps freed memory in its arenas (up to eight a core, one per thread that
// allocates at once) and, after freeing a large mapped block, raises the size from which it maps
// blocks, so that a burst of parallel reads of a large statement (some 4 MB a reply) left hundreds
// of MB resident for good. A few arenas, and a fixed threshold: replies and request bodies of
// 256 KB and more are mapped on their own and go back to the system when freed.
void boundAllocator()
{
    mallopt(M_ARENA_MAX, 8);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}
} // namespace

int main(int argc, char *argv[])
{
    boundAllocator();
    kservice::ServiceOptions options;
    std::string listen;
    bool testHooks = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--test-hooks") {
            testHooks = true;
        } else if ((arg == "--listen" || arg == "--data") && i + 1 < argc) {
            (arg == "--listen" ? listen : options.dataPath) = argv[++i];
        } else {
            return usage();
        }
    }
    const auto colon = listen.rfind(':');
    if (listen.empty() || options.dataPath.empty() || colon == std::string::npos)
        return usage();
    options.host = listen.substr(0, colon);
    const bool bracketed =
        options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']';
    if (bracketed)
        options.host = options.host.substr(1, options.host.size() - 2);
    if (!isLoopback(options.host, bracketed)) {
        std::cerr << "kavrelo-service: only a loopback address may be given to --listen\n";
        return 2;
    }
    const std::string portText = listen.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(portText) > 65535)
        return usage();
    options.port = std::stoi(portText);

    try {
        kservice::Service service(options);
        if (testHooks) {
            service.setTestHooksEnabled(true);
            service.addControlRoutes();
        }
        if (!service.bind()) {
            std::cerr << "kavrelo-service: cannot listen on " << listen << ": "
                      << service.bindError() << '\n';
            return 1;
        }
        std::cout << service.port() << std::endl;
        std::cout << "kavrelo-service: serving " << service.baseUrl() << " with data in "
                  << options.dataPath << std::endl;
        running = &service;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        service.serve();
        running = nullptr;
    } catch (const std::exception &error) {
        std::cerr << "kavrelo-service: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
