#include "core/profiles/CurlProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>

#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/DirectoryTreeRemoval.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// A fresh, empty directory that only we can enter, removed again (with anything curl
// may have left in it) when the run ends.
class PrivateEmptyDirectory {
public:
    explicit PrivateEmptyDirectory(const std::filesystem::path& parent) {
        std::string pattern = (parent / "morvanta-curl-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        path_ = pattern;
    }
    ~PrivateEmptyDirectory() {
        const UniqueFd parent(
            ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent) {
            (void)DirectoryTreeRemoval::removeTree(parent.get(), path_.filename().string());
        }
    }
    PrivateEmptyDirectory(const PrivateEmptyDirectory&) = delete;
    PrivateEmptyDirectory& operator=(const PrivateEmptyDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The started curl. Unless it has been reaped, going out of scope kills its process
// group and reaps it, so no path out of a run leaves a process or a zombie behind.
class SpawnedChild {
public:
    explicit SpawnedChild(pid_t pid) : pid_(pid) {}
    ~SpawnedChild() {
        if (!reaped_) {
            // The group still exists while its leader is unreaped, so the number cannot
            // name anyone else's group here.
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The wait status once the child has ended, or none when it is still running.
    std::optional<int> reapIfEnded() {
        int status = 0;
        for (;;) {
            const pid_t result = ::waitpid(pid_, &status, WNOHANG);
            if (result == pid_) {
                reaped_ = true;
                return status;
            }
            if (result == 0) {
                return std::nullopt;
            }
            if (errno != EINTR) {
                fail("waitpid");
            }
        }
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (::posix_spawn_file_actions_init(&actions_) != 0) {
            fail("posix_spawn_file_actions_init");
        }
    }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (::posix_spawnattr_init(&attributes_) != 0) {
            fail("posix_spawnattr_init");
        }
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

int millisecondsUntil(Clock::time_point limit, Clock::time_point now) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
    return static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
}

pid_t spawnCurl(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::filesystem::path& home, int outputFD) {
    SpawnFileActions actions;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), outputFD, STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                           0) != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) {
        fail("posix_spawn_file_actions");
    }

    SpawnAttributes attributes;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (::posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
        ::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
        ::posix_spawnattr_setpgroup(attributes.get(), 0) != 0 ||
        ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETPGROUP) != 0) {
        fail("posix_spawnattr");
    }

    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(executable.string());
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // Nothing of our own environment: a proxy variable or a configuration file found
    // through HOME could route the request around the proxy under test.
    std::vector<std::string> environmentTexts{
        "HOME=" + home.string(),
        "CURL_HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + home.string(),
        "PATH=/usr/bin:/bin",
    };
    std::vector<char*> envp;
    for (auto& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(),
                      envp.data()) != 0) {
        fail("posix_spawn");
    }
    return pid;
}

// Waits for the child to end by `limit`: through a process descriptor where the kernel
// has them, else by checking every few milliseconds.
int waitForExit(SpawnedChild& child, Clock::time_point limit,
                const std::function<Clock::time_point()>& now) {
    const UniqueFd processFD(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
    for (;;) {
        if (const auto status = child.reapIfEnded()) {
            return *status;
        }
        const int timeout = millisecondsUntil(limit, now());
        if (timeout == 0) {
            fail("deadline");
        }
        if (processFD) {
            pollfd entry{processFD.get(), POLLIN, 0};
            if (::poll(&entry, 1, timeout) < 0 && errno != EINTR) {
                fail("poll");
            }
        } else {
            ::poll(nullptr, 0, std::min(timeout, 10));
        }
    }
}

}  // namespace

std::string CurlProcessRunner::run(const std::vector<std::string>& arguments) const {
    try {
        const PrivateEmptyDirectory home(temporaryDirectory);

        std::array<int, 2> pipeFDs{};
        if (::pipe2(pipeFDs.data(), O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        const UniqueFd output(pipeFDs[0]);
        UniqueFd outputWriteEnd(pipeFDs[1]);
        if (::fcntl(output.get(), F_SETFL, O_NONBLOCK) != 0) {
            fail("fcntl");
        }

        const Clock::time_point limit = now() + deadline;
        SpawnedChild child(spawnCurl(executable, arguments, home.path(), outputWriteEnd.get()));
        // Only curl may hold the write end, or the end of its output would never be seen.
        outputWriteEnd.reset();

        // Drain while curl runs: an answer larger than the pipe's buffer must not stall it.
        std::string bytes;
        std::array<char, 4096> buffer{};
        for (bool open = true; open;) {
            const int timeout = millisecondsUntil(limit, now());
            if (timeout == 0) {
                fail("deadline");
            }
            pollfd entry{output.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, timeout);
            if (ready < 0 && errno != EINTR) {
                fail("poll");
            }
            if (ready <= 0) {
                continue;
            }
            for (;;) {
                const ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
                if (got > 0) {
                    bytes.append(buffer.data(), static_cast<std::size_t>(got));
                    if (bytes.size() > maximumOutputBytes) {
                        fail("output limit");
                    }
                    continue;
                }
                if (got == 0) {
                    open = false;
                } else if (errno == EINTR) {
                    continue;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    fail("read");
                }
                break;
            }
        }

        const int status = waitForExit(child, limit, now);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail("curl failed");
        }
        return bytes;
    } catch (const MorvantaCoreError&) {
        throw;
    } catch (const std::exception&) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
}

}  // namespace morvanta
