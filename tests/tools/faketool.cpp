// A stand-in for a helper program: writes the bytes of the file named by KAVRELO_FAKE_TOOL_SCRIPT
// to standard error, then sleeps KAVRELO_FAKE_TOOL_SLEEP_MS and, with KAVRELO_FAKE_TOOL_WRITES set,
// creates that file (what a tool would write once it is done). With KAVRELO_FAKE_TOOL_ECHO set it
// reports its arguments instead, joined by "|", as the message of a result line with code 7.
// With KAVRELO_FAKE_TOOL_PIDFILE set it first writes its process id into that file, whole or not
// at all. On SIGTERM it creates KAVRELO_FAKE_TOOL_TERMFILE, when set, and ends, as a tool that
// cleans up; with KAVRELO_FAKE_TOOL_IGNORE_TERM set it ignores SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char *termFile = nullptr;

void onTerm(int)
{
    if (termFile) {
        const int fd = ::open(termFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    _exit(143);
}

} // namespace

int main(int argc, char **argv)
{
    termFile = std::getenv("KAVRELO_FAKE_TOOL_TERMFILE");
    if (std::getenv("KAVRELO_FAKE_TOOL_IGNORE_TERM"))
        std::signal(SIGTERM, SIG_IGN);
    else if (termFile)
        std::signal(SIGTERM, onTerm);
    if (const char *pidFile = std::getenv("KAVRELO_FAKE_TOOL_PIDFILE")) {
        // Renamed into place: a reader never finds the file without the whole number in it.
        const std::string partial = std::string(pidFile) + ".partial";
        std::ofstream(partial) << getpid() << '\n';
        std::rename(partial.c_str(), pidFile);
    }
    if (std::getenv("KAVRELO_FAKE_TOOL_ECHO")) {
        std::string joined;
        for (int i = 1; i < argc; ++i) {
            if (i > 1)
                joined += '|';
            for (const char *c = argv[i]; *c; ++c) {
                if (*c == '"' || *c == '\\')
                    joined += '\\';
                joined += *c;
            }
        }
        std::fprintf(stderr,
                     "====="
                     "{\"err_code\": 7, \"err_message\": \"%s\"}"
                     "=====\r\n",
                     joined.c_str());
        return 7;
    }
    if (const char *script = std::getenv("KAVRELO_FAKE_TOOL_SCRIPT")) {
        std::ifstream in(script, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
    }
    if (const char *sleep = std::getenv("KAVRELO_FAKE_TOOL_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
    if (const char *writes = std::getenv("KAVRELO_FAKE_TOOL_WRITES"))
        std::ofstream(writes) << "written\n";
    return 0;
}
