#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanta::testing {

// The descriptors this process has open (entries of /proc/self/fd).
std::set<int> openDescriptors();

// Every child of every thread of this process, zombies included.
std::vector<pid_t> childrenOfThisProcess();

// For a fixture's tear-down: each child this process still has fails the test, and is
// killed and reaped so one failure does not cascade into the next test.
void endLeftoverChildren();

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, ...; empty when
// the process is gone.
std::vector<std::string> statFields(pid_t pid);

// How long a test waits for what is sure to happen (a child's line, its end, a file it writes,
// a server taking clients) before it fails. Every such wait ends when the event comes, so only
// a hang reaches this, and it holds on a machine with several busy processes per core.
inline constexpr std::chrono::seconds kEventWaitLimit{120};
// The same for waits that count milliseconds (poll, Qt's): offscreen a window is exposed at
// once, a display server on a busy machine may take long.
inline constexpr int kEventWaitLimitMs =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kEventWaitLimit).count());

// The state letter of /proc/<pid>/stat ('Z' for a zombie, 't' or 'T' when stopped), or
// '?' when the process is gone.
char processState(pid_t pid);

// The state of `pid` once it has died (gone '?' or a zombie 'Z'), or its last state when it
// is still alive at `timeout`. A killed process that is not our child dies a moment after
// the signal, not at once.
char stateOnceDead(pid_t pid, std::chrono::steady_clock::duration timeout = kEventWaitLimit);

// The content of `path` once it exists, or absent when it has not appeared by `timeout`.
// Helper programs write their reports under another name and rename them into place, so
// a report read here is whole.
std::optional<std::string> waitForFile(const std::filesystem::path& path,
                                       std::chrono::steady_clock::duration timeout = kEventWaitLimit);

// A helper program's "key=value" report, one entry a line: each key with its values in
// order. A line without "=" is a key with an empty value.
using ReportValues = std::map<std::string, std::vector<std::string>>;
ReportValues parseReport(const std::string& text);
// The one value of `key`, or "<N values>" when there are N other than one.
std::string onlyValue(const ReportValues& report, const std::string& key);

// For a process this one adopts (see SubreaperScope) once its parent dies: reaps it as
// soon as it is ours and has ended, and returns its wait status; nothing when it has not
// ended by `timeout`.
std::optional<int> reapAdoptedWithin(pid_t pid, std::chrono::steady_clock::duration timeout);

// Runs `job` on a thread of its own, as the program runs a launch, and returns once that
// thread has ended for the kernel too: joined, and gone from /proc/self/task. The kernel takes
// it from there only after it has handed the thread's children to another thread and sent
// each its parent-death signal, if it has one; a join alone may return a moment before that.
// What `job` throws is thrown here.
void runOnAThreadThatEnds(const std::function<void()>& job);

// Sets a signal's disposition for a test and puts the old one back.
class SignalDispositionScope {
public:
    SignalDispositionScope(int signal, sighandler_t handler);
    ~SignalDispositionScope();
    SignalDispositionScope(const SignalDispositionScope&) = delete;
    SignalDispositionScope& operator=(const SignalDispositionScope&) = delete;

private:
    int signal_;
    sighandler_t previous_;
};

// While one of these lives, this process is a child subreaper: members of a test's
// process group whose parent dies are handed to it and can be reaped here by pid. Scopes
// may overlap (also with TestProcess's adoptDescendants); the setting found before the
// first one is put back after the last.
class SubreaperScope {
public:
    SubreaperScope();
    ~SubreaperScope();
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
};

}  // namespace morvanta::testing
