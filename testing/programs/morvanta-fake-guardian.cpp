// morvanta-fake-guardian: stands in for morvanta-xray-guardian where a test needs a
// guardian that misbehaves. It accepts the guardian's command line
//
//   morvanta-fake-guardian --xray <path> --socket <path>
//
// and never writes READY. Its behaviour is chosen by the first word of
// "<executable>.mode" (the guardian is given no environment to choose by); a test copies
// the executable into its own directory first:
//   (no file)       reads its standard input to the end, then exits 0
//   stop-and-stay   serves the socket path (mode 0600), answering every request with
//                   "STOPPED", and stays until SIGTERM or SIGKILL, whatever its input does
// It writes its pid to "<executable>.pid" (renamed into place) once it is serving or
// reading. A usage error exits 64.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string ownExecutable() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void record(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << bytes;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void drainInput() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

[[noreturn]] void serveStopAndStay(const std::string& socketPath, const std::string& executable) {
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener, 4) != 0) {
        std::_Exit(64);
    }
    // The socket file goes with the process, as the real guardian's does.
    static std::string path;
    path = socketPath;
    ::signal(SIGTERM, [](int) {
        ::unlink(path.c_str());
        std::_Exit(0);
    });
    record(executable + ".pid", std::to_string(::getpid()));
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        char byte = 0;
        while (::read(connection, &byte, 1) == 1 && byte != '\n') {
        }
        (void)!::write(connection, "STOPPED\n", 8);
        ::close(connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "--xray" || std::string_view(argv[3]) != "--socket") {
        std::fputs("morvanta-fake-guardian: invalid arguments\n", stderr);
        return 64;
    }
    const std::string executable = ownExecutable();
    std::string mode;
    std::ifstream(executable + ".mode") >> mode;
    if (mode == "stop-and-stay") {
        serveStopAndStay(argv[4], executable);
    }
    record(executable + ".pid", std::to_string(::getpid()));
    drainInput();
    return 0;
}
