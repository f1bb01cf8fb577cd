/*
 * Test helpers that inspect the current process and its children through /proc: open descriptors,
 * child pids, fields of a process's stat line, and polls that wait for death, a file or adoption.
 * runOnAThreadThatEnds runs a job on its own thread and waits until that thread is gone from
 * /proc. parseReport and onlyValue read key=value reports. The two scope classes set a
 * process-wide setting and restore it on destruction; SubreaperScope counts its users so the flag
 * goes back only when the last one ends.
 */
#include "testing/ProcessInspection.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/DirectoryStream.h"
#include "testing/FileInspection.h"

namespace morvanta::testing {
namespace {

namespace fs = std::filesystem;

// The process-wide subreaper flag, on while any scope lives.
std::mutex subreaperMutex;
// Number of live SubreaperScope objects, guarded by subreaperMutex.
int subreaperUsers = 0;
// The flag as it was before the first scope, restored by the last one.
int subreaperBefore = 0;

}  // namespace

std::set<int> openDescriptors() {
    std::set<int> descriptors;
    auto directory = platform::DirectoryStream::openAt(AT_FDCWD, "/proc/self/fd");
    if (!directory) {
        ADD_FAILURE() << "cannot list /proc/self/fd";
        return descriptors;
    }
    while (const auto name = directory->next()) {
        const int fd = std::atoi(std::string(*name).c_str());
        // The listing holds its own descriptor, which is left out.
        if (fd != directory->descriptor()) {
            descriptors.insert(fd);
        }
    }
    return descriptors;
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    // The kernel lists children per thread, so every task's children file is read.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream list(readFileIfPresent(task.path() / "children").value_or(""));
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

void endLeftoverChildren() {
    for (const pid_t child : childrenOfThisProcess()) {
        ADD_FAILURE() << "child " << child << " left behind";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, __WALL);
    }
}

std::vector<std::string> statFields(pid_t pid) {
    const auto stat = readFileIfPresent("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The last ')' ends the command name, which may hold spaces or parentheses: "42 (a b) S 1"
    // gives the fields "S" and "1".
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

char processState(pid_t pid) {
    const auto fields = statFields(pid);
    // '?' means no stat line could be read, such as for a process already reaped.
    return fields.empty() ? '?' : fields[0][0];
}

char stateOnceDead(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const char state = processState(pid);
        // Returns on disappearance, on becoming a zombie, or at the deadline with whatever state
        // was last read.
        if (state == '?' || state == 'Z' || std::chrono::steady_clock::now() >= deadline) {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<std::string> waitForFile(const fs::path& path,
                                       std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Returns as soon as the file can be opened, even if it is still empty.
        if (auto content = readFileIfPresent(path)) {
            return content;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<int> reapAdoptedWithin(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // ECHILD: still its old parent's child, not yet handed to us.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void runOnAThreadThatEnds(const std::function<void()>& job) {
    pid_t task = 0;
    std::exception_ptr thrown;
    std::thread([&] {
        // The thread's kernel task id, used below to find it in /proc.
        task = ::gettid();
        try {
            job();
        } catch (...) {
            thrown = std::current_exception();
        }
    }).join();
    const fs::path entry = fs::path("/proc/self/task") / std::to_string(task);
    const auto deadline = std::chrono::steady_clock::now() + kEventWaitLimit;
    // Polls until /proc no longer lists the thread, so the caller sees it gone from the process,
    // not just its function returned; after kEventWaitLimit the test fails and the loop stops.
    while (::access(entry.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "thread " << task << " has not ended";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (thrown) {
        // The job's exception reaches the caller only after the wait for the thread's end.
        std::rethrow_exception(thrown);
    }
}

ReportValues parseReport(const std::string& text) {
    ReportValues values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            // A line without '=' becomes a key with an empty value; repeats accumulate, so
            // "a=1\na=2\nb" gives a: 1 and 2, and b: "".
            values[line].push_back("");
        } else {
            values[line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    return values;
}

std::string onlyValue(const ReportValues& report, const std::string& key) {
    const auto found = report.find(key);
    const std::size_t count = found == report.end() ? 0 : found->second.size();
    // A missing or repeated key gives text such as "<0 values>" or "<2 values>", so a failed
    // comparison shows the count.
    return count == 1 ? found->second.front() : "<" + std::to_string(count) + " values>";
}

// The disposition in force before is kept and put back by the destructor.
SignalDispositionScope::SignalDispositionScope(int signal, sighandler_t handler)
    : signal_(signal), previous_(::signal(signal, handler)) {}

SignalDispositionScope::~SignalDispositionScope() { ::signal(signal_, previous_); }

SubreaperScope::SubreaperScope() {
    const std::lock_guard lock(subreaperMutex);
    // Only the first scope saves the old flag and sets it; if setting it throws, the count is not
    // raised.
    if (subreaperUsers == 0) {
        ::prctl(PR_GET_CHILD_SUBREAPER, &subreaperBefore, 0, 0, 0);
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
            throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
        }
    }
    ++subreaperUsers;
}

SubreaperScope::~SubreaperScope() {
    const std::lock_guard lock(subreaperMutex);
    // The last scope to end restores the saved flag.
    if (--subreaperUsers == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, subreaperBefore, 0, 0, 0);
    }
}

}  // namespace morvanta::testing
