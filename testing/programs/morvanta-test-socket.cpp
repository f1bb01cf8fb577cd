// morvanta-test-socket: real TCP endpoints on loopback for tests that look at which
// process holds which connection.
//
// Usage: morvanta-test-socket MODE ARGUMENTS...
//
//   listen ADDRESS              listens on ADDRESS (127.0.0.1 or ::1), port chosen by the
//                               system; writes "port <N>", then "accepted" for each
//                               connection it accepts and keeps open.
//   connect ADDRESS PORT        connects to ADDRESS:PORT; writes "ready".
//   fork-connect ADDRESS PORT   forks one child (in its process group) that connects to
//                               ADDRESS:PORT; writes "child <pid>" once it is connected,
//                               then "ready".
//   tree ADDRESS PORT PROCESSES SOCKETS [LAST_PORT]
//                               forks a tree of PROCESSES processes in all (itself
//                               included, at most 128 children each, all in its process
//                               group) holding SOCKETS connections to ADDRESS:PORT between
//                               them; with LAST_PORT, the last process (the deepest, last
//                               in breadth-first order) also connects to ADDRESS:LAST_PORT;
//                               writes "ready" once every one is connected.
//
// Every mode then keeps its sockets open until standard input reaches its end. Lines are
// written with write(2) so a test reads them while the process runs. A usage error or a
// failed socket call writes a message to standard error and exits 64.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageError = 64;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::_Exit(70);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeLine(std::string_view text) { writeAll(STDOUT_FILENO, std::string(text) + "\n"); }

[[noreturn]] void fail(std::string_view problem) {
    writeAll(STDERR_FILENO, "morvanta-test-socket: " + std::string(problem) + ": " +
                                std::strerror(errno) + "\n");
    std::_Exit(kUsageError);
}

// The end of standard input, or one byte of it.
bool inputEnded() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        return n <= 0;
    }
}

void waitForEndOfInput() {
    while (!inputEnded()) {
    }
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

Address parseAddress(const std::string& text, int port) {
    Address address;
    if (text.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) fail("bad address");
        address.length = sizeof(sockaddr_in6);
        address.family = AF_INET6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1) fail("bad address");
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

int parsePort(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        errno = EINVAL;
        fail("bad port");
    }
    return value;
}

int connectTo(const std::string& host, int port) {
    const Address address = parseAddress(host, port);
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage),
                            address.length) != 0) {
        fail("connect");
    }
    return fd;
}

int listenOn(const std::string& host) {
    Address address = parseAddress(host, 0);
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto* generic = reinterpret_cast<sockaddr*>(&address.storage);
    if (fd < 0 || ::bind(fd, generic, address.length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, generic, &address.length) != 0) {
        fail("listen");
    }
    const std::uint16_t port = address.family == AF_INET6
                                   ? reinterpret_cast<sockaddr_in6*>(generic)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(generic)->sin_port;
    writeLine("port " + std::to_string(ntohs(port)));

    std::vector<int> accepted;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && inputEnded()) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) fail("accept");
            accepted.push_back(connection);
            writeLine("accepted");
        }
    }
}

int forkConnect(const std::string& host, int port) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        (void)connectTo(host, port);
        writeAll(ready[1], "c");
        waitForEndOfInput();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) fail("child did not connect");
    writeLine("child " + std::to_string(child));
    writeLine("ready");
    waitForEndOfInput();
    return 0;
}

int parseCount(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 100000) {
        errno = EINVAL;
        fail("bad count");
    }
    return value;
}

constexpr int kTreeFanOut = 128;

// Process `index` of the tree holds sockets index, index + processes, ... and forks the
// processes kTreeFanOut * index + 1 ... of the next level. Every process but the root
// writes one byte to `ready` once it is connected.
void treeNode(int index, int processes, int sockets, const std::string& host, int port,
              int lastPort, int ready) {
    for (int socket = index; socket < sockets; socket += processes) {
        (void)connectTo(host, port);
    }
    if (lastPort != 0 && index == processes - 1) {
        (void)connectTo(host, lastPort);
    }
    for (int child = kTreeFanOut * index + 1;
         child <= kTreeFanOut * index + kTreeFanOut && child < processes; ++child) {
        const pid_t pid = ::fork();
        if (pid < 0) fail("fork");
        if (pid == 0) {
            treeNode(child, processes, sockets, host, port, lastPort, ready);
            writeAll(ready, "c");
            waitForEndOfInput();
            std::_Exit(0);
        }
    }
}

int tree(const std::string& host, int port, int processes, int sockets, int lastPort) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    treeNode(0, processes, sockets, host, port, lastPort, ready[1]);
    for (int connected = 1; connected < processes; ++connected) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) fail("a process of the tree did not connect");
    }
    writeLine("ready");
    waitForEndOfInput();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "listen") {
        return listenOn(arguments[1]);
    }
    if (arguments.size() == 3 && arguments[0] == "connect") {
        (void)connectTo(arguments[1], parsePort(arguments[2]));
        writeLine("ready");
        waitForEndOfInput();
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "fork-connect") {
        return forkConnect(arguments[1], parsePort(arguments[2]));
    }
    if ((arguments.size() == 5 || arguments.size() == 6) && arguments[0] == "tree") {
        return tree(arguments[1], parsePort(arguments[2]), parseCount(arguments[3]),
                    parseCount(arguments[4]), arguments.size() == 6 ? parsePort(arguments[5]) : 0);
    }
    errno = EINVAL;
    fail("unknown mode or wrong arguments");
}
