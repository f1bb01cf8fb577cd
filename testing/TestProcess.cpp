/*
 * Starts a child with posix_spawn, connected through two pipes, and tracks it and its announced
 * descendants until stop(). The constructor creates the pipes, takes the subreaper role when
 * asked, and spawns the child. readLine() and writeLine() talk to the child through output_ and
 * input_, and buffered_ keeps the bytes after the last newline. waitUntilReady() records the
 * descendant pids the child reports. reap() and reapDescendant() update reaped_ and descendants_,
 * which stop() reads, so it neither signals nor waits for a process that was already reaped.
 */
#include "testing/TestProcess.h"

#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace morvanta::testing {
namespace {

// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void throwSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Retries only on EINTR; any other failure, such as ECHILD for a process that is not our child,
// returns -1 at once.
pid_t waitFor(pid_t pid, int* status) noexcept {
    for (;;) {
        const pid_t result = ::waitpid(pid, status, 0);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace

TestProcess::TestProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, Options options)
    : ownGroup_(options.ownGroup) {
    int inputPipe[2];
    int outputPipe[2];
    // Both pipes are close-on-exec, so the test's ends do not leak into this child or any other;
    // the dup2 actions give the child its standard input and output without the flag.
    if (::pipe2(inputPipe, O_CLOEXEC) != 0) {
        throwSystemError("pipe2");
    }
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        // errno is saved because the close() calls below may overwrite it.
        const int error = errno;
        ::close(inputPipe[0]);
        ::close(inputPipe[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    input_ = inputPipe[1];
    output_ = outputPipe[0];
    if (options.adoptDescendants) {
        try {
            // If this fails, all four pipe ends are closed before the rethrow, because they are
            // held only as plain ints.
            subreaper_.emplace();
        } catch (...) {
            closeFd(input_);
            closeFd(output_);
            ::close(inputPipe[0]);
            ::close(outputPipe[1]);
            throw;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child starts with no blocked signals and with every signal at its default action,
    // whatever the test process had blocked or ignored.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup_) {
        // Process group 0 makes the child the leader of a new group whose id is its own pid;
        // stop() signals that group as -pid_.
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(&attributes, 0);
    }
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> argvText;
    // setpriv is used only when running as root; otherwise the program runs as the current user,
    // with no prefix.
    if (options.asUnprivilegedUser && ::geteuid() == 0) {
        argvText = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobodyUid),
                    "--regid=" + std::to_string(kNobodyGid), "--clear-groups"};
    }
    argvText.push_back(program.string());
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argvText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // posix_spawn does not search PATH, so argvText.front() (the setpriv path or program) must
    // name the file itself.
    const int error = ::posix_spawn(&pid_, argvText.front().c_str(), &actions, &attributes,
                                    argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    // The child's pipe ends are already closed in this process, so once the child exits, a read of
    // output_ sees end of file.
    if (error != 0) {
        // Records that there is no child to signal or wait for.
        pid_ = -1;
        reaped_ = true;
        closeFd(input_);
        closeFd(output_);
        releaseSubreaper();
        throw std::system_error(error, std::generic_category(), "posix_spawn " + argvText.front());
    }
}

TestProcess::~TestProcess() { stop(); }

std::string TestProcess::readLine(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so partial reads and interrupted polls share a single timeout:
    // with 1000 ms and a partial line after 300 ms, the next poll waits at most about 700 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned without touching the pipe; any bytes after its
        // newline stay for the next call.
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("no line from test process in time");
        }
        pollfd poller{output_, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throwSystemError("poll");
        }
        // Zero means poll() timed out, and a negative value here means EINTR; both loop back,
        // where the deadline check ends the wait.
        if (ready <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno != EINTR) {
            throwSystemError("read");
        }
        // End of file: the child closed its output or exited without a newline, so no further line
        // can arrive.
        if (n == 0) {
            throw std::runtime_error("test process output ended");
        }
        if (n > 0) {
            buffered_.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

std::vector<pid_t> TestProcess::waitUntilReady() {
    std::vector<pid_t> children;
    for (;;) {
        // Each line waits up to readLine()'s default limit; lines other than "ready" and "child
        // <pid>" are ignored.
        const std::string line = readLine();
        if (line == "ready") {
            return children;
        }
        if (line.starts_with("child ")) {
            // The pid is the text after "child "; std::stol throws if that text is not a number.
            const pid_t child = static_cast<pid_t>(std::stol(line.substr(6)));
            children.push_back(child);
            descendants_.push_back(child);
        }
    }
}

void TestProcess::writeLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    // write() may accept only part of the text; the loop sends the rest until all of it is
    // written.
    while (!rest.empty()) {
        const ssize_t n = ::write(input_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("write");
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TestProcess::closeInput() { closeFd(input_); }

void TestProcess::waitUntilExited() {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid stays taken and reap() can still collect its
    // status.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            throwSystemError("waitid");
        }
    }
}

int TestProcess::reap() {
    int status = 0;
    if (waitFor(pid_, &status) != pid_) {
        throwSystemError("waitpid");
    }
    // Once this is set, stop() neither signals nor waits for this pid, which may by then belong to
    // another process.
    reaped_ = true;
    return status;
}

int TestProcess::reapDescendant(pid_t descendant) {
    int status = 0;
    if (waitFor(descendant, &status) != descendant) {
        throwSystemError("waitpid descendant");
    }
    // Removed from the list so stop() does not wait for it a second time.
    std::erase(descendants_, descendant);
    return status;
}

void TestProcess::stop() noexcept {
    // While anything of the group is unreaped the group id cannot be reused, so the
    // signal reaches only our own processes.
    if (!reaped_ || !descendants_.empty()) {
        // The negative pid signals the whole group the child leads, descendants still in it
        // included.
        if (ownGroup_) {
            ::kill(-pid_, SIGKILL);
        }
        // The child is also signalled on its own, which covers a child that does not lead its own
        // group.
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
        }
    }
    closeFd(input_);
    closeFd(output_);
    if (!reaped_) {
        // Blocks until the killed child has been collected.
        waitFor(pid_, nullptr);
        reaped_ = true;
    }
    // The child's death hands its children to us (subreaper); reap each by pid.
    for (const pid_t descendant : descendants_) {
        // Descendants that were never adopted are not our children, so waitFor() returns at once
        // for them.
        waitFor(descendant, nullptr);
    }
    descendants_.clear();
    // The subreaper role is given up only after every remembered descendant has been waited for.
    releaseSubreaper();
}

void TestProcess::releaseSubreaper() noexcept { subreaper_.reset(); }

}  // namespace morvanta::testing
