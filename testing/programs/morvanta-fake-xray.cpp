// morvanta-fake-xray: stands in for the Xray client in tests (Xray is not packaged for
// Debian). It accepts exactly the command line the guardian gives Xray:
//
//   morvanta-fake-xray run -config stdin:
//
// reads its configuration to the end of standard input, and then, in this very process
// (no fork, no wrapper), listens on the configuration's first inbound ("listen", "port";
// 127.0.0.1 expected) and speaks SOCKS5 without authentication. Whatever a client asks to
// reach, the stand-in answers an HTTP GET sent through it itself, with the fixed address
// text below, standing in for the egress and an IP-echo service behind it. A plain HTTP
// proxy request (an absolute-form GET) is answered the same way.
//
// It records what it received beside its executable: "<executable>.configuration" (the
// bytes read) and "<executable>.environment" (one NAME=value per line), each renamed into
// place once complete. A test copies the executable into its own directory first, so
// tests running at the same time never share these files.
//
// Fault modes, chosen by the first word of "<executable>.mode" (the guardian gives it no
// environment to choose by):
//   ignore-sigterm   SIGTERM is ignored (only SIGKILL ends it)
//   exit-early       exits with status 3 right after reading its configuration
//   never-listen     reads its configuration, then waits for a signal without listening
//   other-address    listens on 127.0.0.2 instead of the configured address
//   not-an-ip        answers a text that is not an IP address
//   too-long         answers an address text of 4096 bytes
//   answer-128       answers the address padded with leading spaces to 128 bytes in all
//   answer-129       the same, 129 bytes
// A usage error writes a message to standard error and exits 64.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

constexpr int kUsageError = 64;
constexpr std::string_view kEgressAddress = "203.0.113.7";

[[noreturn]] void usage(std::string_view problem) {
    const std::string text = "morvanta-fake-xray: " + std::string(problem) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(kUsageError);
}

std::string ownExecutable() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        usage("cannot find its own executable");
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Written under a temporary name first, so a reader never sees half a file.
void record(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::rename(temporary.c_str(), path.c_str());
}

std::string mode(const std::string& executable) {
    std::ifstream in(executable + ".mode");
    std::string word;
    in >> word;
    return word;
}

bool readExactly(int fd, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads an HTTP request head (up to the blank line), `already` holding its first bytes.
bool readRequestHead(int fd, std::string already) {
    while (already.find("\r\n\r\n") == std::string::npos) {
        if (already.size() > 16384) {
            return false;
        }
        char byte = 0;
        if (!readExactly(fd, &byte, 1)) {
            return false;
        }
        already.push_back(byte);
    }
    return already.rfind("GET ", 0) == 0;
}

void answerEgress(int fd, const std::string& faultMode) {
    std::string body(kEgressAddress);
    if (faultMode == "not-an-ip") {
        body = "no address here";
    } else if (faultMode == "too-long") {
        body = std::string(4096, '1');
    }
    if (faultMode == "answer-128" || faultMode == "answer-129") {
        const std::size_t total = faultMode == "answer-128" ? 128 : 129;
        body = std::string(total - 1 - body.size(), ' ') + body;
    }
    body += "\n";
    writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void serveSocks(int fd, const std::string& faultMode) {
    unsigned char greeting[2];
    if (!readExactly(fd, reinterpret_cast<char*>(greeting), 2) || greeting[0] != 5) {
        return;
    }
    std::string methods(greeting[1], '\0');
    if (!readExactly(fd, methods.data(), methods.size()) ||
        methods.find('\0') == std::string::npos) {
        writeAll(fd, std::string("\x05\xff", 2));
        return;
    }
    writeAll(fd, std::string("\x05\x00", 2));

    unsigned char request[4];
    if (!readExactly(fd, reinterpret_cast<char*>(request), 4) || request[0] != 5 || request[1] != 1) {
        return;
    }
    std::size_t addressLength = 0;
    if (request[3] == 1) {
        addressLength = 4;
    } else if (request[3] == 4) {
        addressLength = 16;
    } else if (request[3] == 3) {
        unsigned char length = 0;
        if (!readExactly(fd, reinterpret_cast<char*>(&length), 1)) {
            return;
        }
        addressLength = length;
    } else {
        return;
    }
    std::string destination(addressLength + 2, '\0');  // address and port: not reached
    if (!readExactly(fd, destination.data(), destination.size())) {
        return;
    }
    writeAll(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    if (readRequestHead(fd, "")) {
        answerEgress(fd, faultMode);
    }
}

void serve(int fd, const std::string& faultMode) {
    const timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    char first = 0;
    if (::recv(fd, &first, 1, MSG_PEEK) != 1) {
        return;
    }
    if (first == 5) {
        serveSocks(fd, faultMode);
    } else if (readRequestHead(fd, "")) {
        answerEgress(fd, faultMode);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[1]) != "run" || std::string_view(argv[2]) != "-config" ||
        std::string_view(argv[3]) != "stdin:") {
        usage("expected: run -config stdin:");
    }
    const std::string executable = ownExecutable();
    const std::string faultMode = mode(executable);
    if (faultMode == "ignore-sigterm") {
        ::signal(SIGTERM, SIG_IGN);
    }

    const std::string configuration = readAll(STDIN_FILENO);
    std::string environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment += std::string(*entry) + "\n";
    }
    record(executable + ".environment", environment);
    record(executable + ".configuration", configuration);

    if (faultMode == "exit-early") {
        return 3;
    }
    if (faultMode == "never-listen") {
        for (;;) {
            ::pause();
        }
    }

    std::string listenAddress;
    int port = 0;
    try {
        const auto json = nlohmann::json::parse(configuration);
        const auto& inbound = json.at("inbounds").at(0);
        listenAddress = inbound.at("listen").get<std::string>();
        port = inbound.at("port").get<int>();
    } catch (const std::exception& error) {
        usage(std::string("unreadable configuration: ") + error.what());
    }
    if (faultMode == "other-address") {
        listenAddress = "127.0.0.2";
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1) {
        usage("listen address is not IPv4: " + listenAddress);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        usage(std::string("cannot listen: ") + std::strerror(errno));
    }
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        serve(connection, faultMode);
        ::close(connection);
    }
}
