/*
 * Runs a test body in a forked child and reports its failures in the parent's test. The child
 * swaps gtest's printer for a forwarder that writes each failure as three length-prefixed fields
 * on a pipe. The parent re-reports those records at their original file and line until end of
 * file, then judges the child's exit status or signal. The file also has helpers for running as
 * the unprivileged user, listing root-only tests, spawning commands and counting descriptors.
 */
#include "testing/ChildProcess.h"

#include "testing/ProcessInspection.h"

#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include <gtest/gtest.h>

// Handed to posix_spawnp, so a spawned program sees the environment as setenv has left it.
extern char** environ;

namespace morvanta::testing {
namespace {

// One record per failure on the pipe: file, line and message, each preceded by its
// length, so messages may contain anything.
void writeAll(int fd, const void* data, std::size_t size) {
    // Loops over short writes and retries on EINTR; any other error drops the rest of the bytes
    // without a report.
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeField(int fd, std::string_view text) {
    // Four bytes in native order, read back by readField in the parent, which is the same program
    // after fork.
    const auto length = static_cast<std::uint32_t>(text.size());
    writeAll(fd, &length, sizeof length);
    writeAll(fd, text.data(), text.size());
}

struct Failure {
    std::string file;
    int line = 0;
    std::string message;
};

void sendFailure(int fd, const Failure& failure) {
    writeField(fd, failure.file);
    // The line travels as decimal text, parsed back with atoi.
    writeField(fd, std::to_string(failure.line));
    writeField(fd, failure.message);
}

class FailureForwarder : public ::testing::EmptyTestEventListener {
public:
    explicit FailureForwarder(int fd) : fd_(fd) {}
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) {
            return;
        }
        // Only failed parts are counted; successes and skips pass through without effect on the
        // exit status.
        ++count_;
        // A missing file name becomes "(child)" and a non-positive line becomes 0.
        sendFailure(fd_, {result.file_name() ? result.file_name() : "(child)",
                          result.line_number() > 0 ? result.line_number() : 0, result.message()});
    }
    [[nodiscard]] int count() const { return count_; }

private:
    int fd_;
    int count_ = 0;
};

// End of file or an error gives false, even in the middle of a field, which ends the parent's
// reading loop.
bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool readField(int fd, std::string& text) {
    std::uint32_t length = 0;
    if (!readAll(fd, &length, sizeof length))
        return false;
    text.assign(length, '\0');
    // A zero length needs no read: an empty message arrives as an empty string.
    return length == 0 || readAll(fd, text.data(), length);
}

[[noreturn]] void childMain(int fd, const std::function<void()>& body, bool dropPrivileges) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // The parent reports every failure; the child's own printer would only repeat it.
    delete listeners.Release(listeners.default_result_printer());
    // After Append the listener list owns the forwarder; the child ends with _exit, so nothing
    // deletes it.
    auto* forwarder = new FailureForwarder(fd);
    listeners.Append(forwarder);

    // A body that blocks (a read that never ends, for one) fails the test instead of
    // hanging it.
    ::alarm(kChildTimeLimitSeconds);
    // Only root can switch users; an unprivileged run keeps its own uid, as unprivilegedUid()
    // reports. Groups go first and setuid last, since after setuid the process could no longer
    // change its groups.
    if (dropPrivileges && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 ||
            ::setuid(kNobodyUid) != 0) {
            sendFailure(fd, {__FILE__, __LINE__,
                             std::string("could not drop to uid 65534: ") + std::strerror(errno)});
            ::_exit(1);
        }
    }
    // An escaping exception is turned into a record and exit status 1, instead of reaching gtest
    // or terminate in the child.
    try {
        body();
    } catch (const std::exception& error) {
        sendFailure(fd, {"(child)", 0, std::string("uncaught exception: ") + error.what()});
        ::_exit(1);
    } catch (...) {
        sendFailure(fd, {"(child)", 0, "uncaught exception of unknown type"});
        ::_exit(1);
    }
    ::_exit(forwarder->count() == 0 ? 0 : 1);
}

// An expectedSignal of 0 matches no real signal, so any death by signal is a failure.
ChildOutcome run(const std::function<void()>& body, bool dropPrivileges, int expectedSignal) {
    ChildOutcome outcome;
    int fds[2];
    // Close-on-exec keeps a program exec'd by the body from holding the write end open, which
    // would delay the parent's end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        outcome.waitStatus = -1;
        return outcome;
    }
    std::fflush(nullptr);  // or buffered output would be written twice
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        outcome.waitStatus = -1;
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        childMain(fds[1], body, dropPrivileges);
    }
    ::close(fds[1]);
    // Records are read until end of file. End of file comes once every write end is closed: the
    // parent's own end is already closed and the child's closes when it exits.
    for (;;) {
        Failure failure;
        std::string line;
        // A record cut short, for example by the child being killed mid-write, is dropped.
        if (!readField(fds[0], failure.file) || !readField(fds[0], line) ||
            !readField(fds[0], failure.message)) {
            break;
        }
        failure.line = std::atoi(line.c_str());
        // Reported at the child's file and line, marked as coming from the child.
        ADD_FAILURE_AT(failure.file.c_str(), failure.line) << "[in child] " << failure.message;
        outcome.failures.push_back(failure.file + ":" + line + ": " + failure.message);
    }
    ::close(fds[0]);
    // The wait comes only after the pipe is drained, since a child blocked on a full pipe would
    // never exit.
    while (::waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    // The alarm's SIGALRM counts as a failure unless it is the expected signal.
    if (WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) != expectedSignal) {
        ADD_FAILURE() << "child died from signal " << WTERMSIG(outcome.waitStatus);
        outcome.failures.push_back("signal " + std::to_string(WTERMSIG(outcome.waitStatus)));
    } else if (WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) != 0 &&
               outcome.failures.empty()) {
        ADD_FAILURE() << "child exited with status " << WEXITSTATUS(outcome.waitStatus);
        outcome.failures.push_back("exit " + std::to_string(WEXITSTATUS(outcome.waitStatus)));
    }
    return outcome;
}

}  // namespace

// A child that died from its expected signal is not WIFEXITED, so passed() is false for it.
bool ChildOutcome::passed() const {
    return failures.empty() && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

ChildOutcome runInChild(const std::function<void()>& body) {
    return run(body, false, 0);
}

ChildOutcome runInChildUntilSignal(int signal, const std::function<void()>& body) {
    return run(body, false, signal);
}

ChildOutcome runAsNobody(const std::function<void()>& body) {
    return run(body, true, 0);
}

uid_t unprivilegedUid() {
    return ::geteuid() == 0 ? kNobodyUid : ::geteuid();
}

void giveToUnprivilegedUser(const std::filesystem::path& path) {
    if (::geteuid() != 0) {
        return;
    }
    // lchown changes a symlink itself, never its target.
    if (::lchown(path.c_str(), kNobodyUid, kNobodyGid) != 0) {
        ADD_FAILURE() << "lchown " << path << ": " << std::strerror(errno);
    }
    std::error_code ignored;
    // symlink_status keeps a symlink to a directory from being descended; on an error the status
    // is not a directory and the walk is skipped.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        return;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (::lchown(it->path().c_str(), kNobodyUid, kNobodyGid) != 0) {
            ADD_FAILURE() << "lchown " << it->path() << ": " << std::strerror(errno);
        }
    }
}

namespace {

// Adds the running test's full name to the list named by kRootOnlyListVariable, if any: one
// line, appended whole.
void listForRoot() {
    const char* list = std::getenv(kRootOnlyListVariable);
    // An unset or empty variable lists nothing.
    if (list == nullptr || *list == '\0') {
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        ADD_FAILURE() << "rootMaySetUp is called outside a test";
        return;
    }
    const std::string line = std::string(test->test_suite_name()) + "." + test->name() + "\n";
    // O_APPEND writes each line at the end, so several runs add to the list without overwriting
    // it. O_NOFOLLOW refuses a symlink at that path.
    const platform::UniqueFd file(::open(list, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // When the open failed, errno holds the reason; otherwise the write's result serves, with 0
    // for success.
    const int error = file ? platform::writeAll(file.get(), line) : errno;
    if (error != 0) {
        // Unlisted, the case would run nowhere: fail rather than pass it over.
        ADD_FAILURE() << "cannot add this test to " << list << ": " << std::strerror(error);
    }
}

}  // namespace

bool rootMaySetUp(std::string_view what) {
    if (::geteuid() == 0) {
        return true;
    }
    // The test is listed before the skip is recorded.
    listForRoot();
    // A skip recorded without returning: the test's other cases still run, and one failure
    // among them still fails it.
    GTEST_MESSAGE_(("needs root to set up: " + std::string(what)).c_str(),
                   ::testing::TestPartResult::kSkip);
    return false;
}

int runCommand(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        // The pointers refer into `arguments`, which outlives the spawn; exec's signature is not
        // const.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; standard error still reaches the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns its error number instead of setting errno.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A program ended by a signal gives -1, like one that could not be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int openDescriptorCount() {
    return static_cast<int>(openDescriptors().size());
}

}  // namespace morvanta::testing
