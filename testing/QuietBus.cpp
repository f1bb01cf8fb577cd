#include "testing/ProcessInspection.h"
#include "testing/QuietBus.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// A client and, while it is passed on, its own connection to the real bus.
struct Link {
    UniqueFd client;
    // Empty when there is no real bus, when connecting failed, or once the bus side ended; an
    // empty one gets the poll entry -1, which poll ignores.
    UniqueFd bus;
    // Its authentication lines not yet answered, while it authenticates.
    std::string lines;
    // Set by BEGIN; from then on the client's bytes are no longer collected in lines or answered.
    bool authenticated = false;
};

// The server's side of a D-Bus authentication (EXTERNAL accepted, descriptors agreed)
// for the complete lines in `link.lines`; the rest waits for more.
std::string authenticationReplies(Link& link) {
    // Lines are consumed from the front until BEGIN. For example, "AUTH
    // EXTERNAL\r\nNEGOTIATE_UNIX_FD\r\nBEG" gives the OK line and AGREE_UNIX_FD, and leaves "BEG"
    // for the next read.
    std::string replies;
    for (auto end = link.lines.find("\r\n"); end != std::string::npos && !link.authenticated;
         end = link.lines.find("\r\n")) {
        std::string line = link.lines.substr(0, end);
        link.lines.erase(0, end + 2);
        // The client sends one NUL byte before its first line; removing it lets the prefix tests
        // below match.
        if (!line.empty() && line.front() == '\0') {
            line.erase(0, 1);  // the credentials byte before the first line
        }
        // rfind at position 0 is a prefix test.
        if (line.rfind("AUTH EXTERNAL", 0) == 0) {
            replies += "OK 0123456789abcdef0123456789abcdef\r\n";
        } else if (line.rfind("NEGOTIATE_UNIX_FD", 0) == 0) {
            replies += "AGREE_UNIX_FD\r\n";
        } else if (line.rfind("BEGIN", 0) == 0) {
            link.authenticated = true;
        } else {
            // Any other command, such as AUTH ANONYMOUS or DATA, is rejected, with EXTERNAL
            // offered instead.
            replies += "REJECTED EXTERNAL\r\n";
        }
    }
    return replies;
}

// The search resumes one past each match's start, so overlapping matches count: "aaa" holds "aa"
// twice.
int occurrences(std::string_view haystack, std::string_view needle) {
    int count = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Returns an empty descriptor when the socket, the address or a connection within kEventWaitLimit
// fails; that client is then served without a bus.
UniqueFd connectTo(const std::filesystem::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const auto address = platform::unixSocketAddress(socket.string());
    if (!fd || !address || platform::connectBefore(fd.get(), *address, std::chrono::steady_clock::now() + kEventWaitLimit) != 0) {
        return {};
    }
    return fd;
}

// What has arrived on `fd`; empty with `ended` set when the peer is gone.
std::string takeArrived(int fd, bool& ended) {
    // At most 4096 bytes per call; the rest of a larger burst keeps the socket readable, so the
    // next poll pass takes it.
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    // EAGAIN or EINTR means nothing has arrived yet and the link stays; zero (an orderly close) or
    // any other error ends it.
    ended = n == 0 || (errno != EAGAIN && errno != EINTR);
    return {};
}

}  // namespace

QuietBus::QuietBus() : QuietBus(std::nullopt, false) {}

QuietBus::QuietBus(AfterAuthentication) : QuietBus(std::nullopt, true) {}

QuietBus::QuietBus(std::filesystem::path busSocket) : QuietBus(std::optional(std::move(busSocket)), false) {}

QuietBus::QuietBus(std::optional<std::filesystem::path> busSocket, bool answersAuthentication)
    : busSocket_(std::move(busSocket)), answersAuthentication_(answersAuthentication) {
    // Quiet from the start exactly when there is no real bus to pass to.
    quiet_ = !busSocket_;
    if (!listen()) {
        throw std::runtime_error("cannot listen for the quiet bus's clients");
    }
    // Started last, so the thread finds the listener open and every member it reads already set.
    thread_ = std::thread([this] { serve(); });
}

bool QuietBus::listen() {
    // The socket file "bus" in the temporary directory, mode 0600, with a backlog of 16.
    return listener_.create() == 0 && listener_.bindAndListen((directory_.path() / "bus").string(), 0600, 16) == 0;
}

// The flag is set under the mutex before the wakeup, so the woken thread sees it and returns; the
// links are local to serve() and close as it returns.
QuietBus::~QuietBus() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.raise();
    thread_.join();
}

std::string QuietBus::address() const { return "unix:path=" + (directory_.path() / "bus").string(); }

// Read once per pass of serve(), so bytes already taken in the pass under way are handled under
// the old setting.
void QuietBus::silence() {
    const std::lock_guard lock(mutex_);
    quiet_ = true;
}

// heardMore_ is shared with heard(); the predicate tells the two apart. listening() reports
// whether the serving thread's listen() worked.
void QuietBus::restart() {
    std::unique_lock lock(mutex_);
    if (gone_) {
        throw std::logic_error("a bus that went away does not start again");
    }
    restarting_ = true;
    wakeup_.raise();
    heardMore_.wait(lock, [this] { return !restarting_; });
    if (!listener_.listening()) {
        throw std::runtime_error("cannot listen for the quiet bus's clients again");
    }
}

void QuietBus::goAway() {
    {
        const std::lock_guard lock(mutex_);
        gone_ = true;
    }
    wakeup_.raise();
}

// Counts over everything heard since construction or the last restart; a count of zero or less is
// met at once.
bool QuietBus::heard(std::string_view text, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return heardMore_.wait_for(lock, timeout, [&] { return occurrences(heard_, text) >= count; });
}

void QuietBus::serve() {
    std::vector<Link> links;
    for (;;) {
        // Layout: entry 0 the wakeup, entry 1 the listener, then for link i the client at 2+2i and
        // its bus at 3+2i.
        std::vector<pollfd> entries = {{wakeup_.descriptor(), POLLIN, 0}, {listener_.descriptor(), POLLIN, 0}};
        for (const Link& link : links) {
            entries.push_back({link.client.get(), POLLIN, 0});
            entries.push_back({link.bus ? link.bus.get() : -1, POLLIN, 0});
        }
        // A poll interrupted by a signal still runs the pass; any other failure ends the thread.
        if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        bool quiet = false;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            if (gone_) {
                // Draining keeps the next poll from returning at once for the same wakeup.
                wakeup_.drain();
                links.clear();
                listener_.close();
                continue;
            }
            if (restarting_) {
                // Closing the listener drops the connections it has not handed out yet.
                wakeup_.drain();
                links.clear();
                (void)listen();  // restart() says when it could not
                heard_.clear();
                restarting_ = false;
                heardMore_.notify_all();
                continue;
            }
            // Copied so the rest of the pass runs without the lock, which is taken again only to
            // append to heard_.
            quiet = quiet_;
        }
        std::vector<Link> kept;
        // Links in `entries`: those accepted below wait for the next pass.
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = links[i];
            bool ended = false;
            // POLLHUP and POLLERR are included so a closed peer is read, and recv then reports the
            // end.
            if ((entries[2 + i * 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const std::string bytes = takeArrived(link.client.get(), ended);
                if (answersAuthentication_ && !link.authenticated) {
                    link.lines += bytes;
                    const std::string replies = authenticationReplies(link);
                    ended = platform::sendAllBefore(link.client.get(), replies,
                                                    std::chrono::steady_clock::now() + kEventWaitLimit) != 0 ||
                            ended;
                }
                // Everything a client sends while quiet is heard, its authentication lines
                // included.
                if (quiet) {
                    const std::lock_guard lock(mutex_);
                    heard_ += bytes;
                    heardMore_.notify_all();
                } else if (link.bus && !bytes.empty()) {
                    ended = platform::sendAllBefore(link.bus.get(), bytes, std::chrono::steady_clock::now() + kEventWaitLimit) !=
                                0 ||
                            ended;
                }
            }
            if (link.bus && (entries[3 + i * 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                bool busEnded = false;
                const std::string bytes = takeArrived(link.bus.get(), busEnded);
                if (!quiet && !bytes.empty()) {
                    ended = platform::sendAllBefore(link.client.get(), bytes,
                                                    std::chrono::steady_clock::now() + kEventWaitLimit) != 0 ||
                            ended;
                }
                if (busEnded) {
                    // Quiet, the clients stay connected whatever the real bus does.
                    ended = ended || !quiet;
                    link.bus.reset();
                }
            }
            if (!ended) {
                kept.push_back(std::move(link));
            }
        }
        if ((entries[1].revents & POLLIN) != 0) {
            // Accepts until none is left. A client accepted while quiet gets no bus connection,
            // even after restart().
            while (UniqueFd client = listener_.accept()) {
                Link link;
                link.client = std::move(client);
                if (busSocket_ && !quiet) {
                    link.bus = connectTo(*busSocket_);
                }
                kept.push_back(std::move(link));
            }
        }
        // Links accepted in this pass are added after the loop, so they enter the poll entries
        // only on the next pass and the indexes above stay aligned.
        links = std::move(kept);
    }
}

}  // namespace morvanta::testing
