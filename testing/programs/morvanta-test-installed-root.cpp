// morvanta-test-installed-root: runs a program in a private view of the file system in which
// /Applications and /etc/morvanta are folders of the test and everything else is the host's.
// The program looks for applications and trusts signing anchors only at those fixed places,
// and a test must never create them on the machine itself.
//
// Usage: morvanta-test-installed-root ROOT APPLICATIONS ANCHORS -- PROGRAM [ARGUMENTS...]
//        morvanta-test-installed-root --probe
//
//   ROOT          an empty folder of the test, the mount point of the private root
//   APPLICATIONS  the folder that appears as /Applications
//   ANCHORS       the folder that appears as /etc/morvanta
//
// It enters a new user and mount namespace in which uid and gid 0 are its own effective
// ones (so the test's files read as owned by root, as the anchors rule needs), builds the
// view on a tmpfs at ROOT (every entry of the host's "/" and "/etc" bound or copied), changes
// its root there and execs PROGRAM in place: the pid, the process group and the wait status
// the caller sees are the program's. The working directory is kept where it exists inside,
// and so is the environment. Nothing is created outside ROOT, and the mounts go with the
// namespace's last process. --probe only makes the namespace and a mount in it, and exits 0.
//
// Every failing step writes "morvanta-test-installed-root: <step>: <errno text>" to standard
// error and exits 127.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DirectoryStream.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kFailureStatus = 127;
constexpr std::string_view kName = "morvanta-test-installed-root";

[[noreturn]] void fail(const std::string& step, int error) {
    std::string line = std::string(kName) + ": " + step;
    if (error != 0) {
        line += ": " + std::string(std::strerror(error));
    }
    line += "\n";
    (void)morvanta::platform::writeAll(STDERR_FILENO, line);
    ::_exit(kFailureStatus);
}

// Writes `text` to a file of /proc/self.
void writeProcFile(const char* path, const std::string& text) {
    const morvanta::platform::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        fail(std::string("open ") + path, errno);
    }
    if (const int error = morvanta::platform::writeAll(fd.get(), text); error != 0) {
        fail(std::string("write ") + path, error);
    }
}

// A new user namespace in which 0 is this process's effective uid and gid, and a new mount
// namespace whose mounts propagate nowhere.
void enterNamespaces() {
    // The ids must be read before the unshare: until the maps are written they read as the
    // overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        fail("unshare a user and mount namespace", errno);
    }
    // An unprivileged process may map its gid only once it gave up setgroups; kernels before
    // the file existed did not ask for it.
    if (::access("/proc/self/setgroups", F_OK) == 0) {
        writeProcFile("/proc/self/setgroups", "deny");
    }
    writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("make every mount private", errno);
    }
}

std::string resolved(const char* path) {
    char buffer[PATH_MAX];
    if (::realpath(path, buffer) == nullptr) {
        fail(std::string("resolve ") + path, errno);
    }
    struct stat status {};
    if (::stat(buffer, &status) != 0) {
        fail(std::string("stat ") + buffer, errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        fail(std::string("resolve ") + path, ENOTDIR);
    }
    return buffer;
}

void makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        fail("create " + path, errno);
    }
    // The umask must not change what the view shows.
    if (::chmod(path.c_str(), mode) != 0) {
        fail("chmod " + path, errno);
    }
}

// Recursive in every case: a user namespace locks the submounts it inherited, and a bind
// that would leave them out fails.
void bind(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        fail("bind " + source + " on " + target, errno);
    }
}

void bindDirectory(const std::string& source, const std::string& target) {
    makeDirectory(target, 0755);
    bind(source, target);
}

// The host's `source` at `target`: a directory or any other file bound, a link copied.
void mirror(const std::string& source, const std::string& target) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) {
        fail("lstat " + source, errno);
    }
    if (S_ISLNK(status.st_mode)) {
        std::vector<char> buffer(static_cast<std::size_t>(status.st_size) + PATH_MAX + 1);
        const ssize_t length = ::readlink(source.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            fail("read link " + source, errno);
        }
        const std::string destination(buffer.data(), static_cast<std::size_t>(length));
        if (::symlink(destination.c_str(), target.c_str()) != 0) {
            fail("copy link " + source, errno);
        }
    } else if (S_ISDIR(status.st_mode)) {
        bindDirectory(source, target);
    } else {
        const morvanta::platform::UniqueFd fd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) {
            fail("create " + target, errno);
        }
        bind(source, target);
    }
}

// Every entry of the host's directory `source` at `target`, except the names in `skipped`.
void mirrorEntries(const std::string& source, const std::string& target,
                   const std::vector<std::string_view>& skipped) {
    auto stream = morvanta::platform::DirectoryStream::openAt(AT_FDCWD, source.c_str());
    if (!stream) {
        fail("open " + source, errno);
    }
    std::vector<std::string> names;
    if (const int error = stream->readAllNames(names); error != 0) {
        fail("read " + source, error);
    }
    const std::string prefix = source == "/" ? "/" : source + "/";
    for (const std::string& name : names) {
        if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) {
            mirror(prefix + name, target + "/" + name);
        }
    }
}

int probe() {
    enterNamespaces();
    // The namespace may exist and still refuse a file system (a security module's rule).
    if (::mount("tmpfs", "/", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        fail("mount a tmpfs in the namespace", errno);
    }
    ::_exit(0);
}

int run(const char* rootArgument, const char* applicationsArgument, const char* anchorsArgument,
        char** program) {
    const std::string root = resolved(rootArgument);
    const std::string applications = resolved(applicationsArgument);
    const std::string anchors = resolved(anchorsArgument);
    if (root == "/") {
        fail("the private root must not be /", EINVAL);
    }
    // Read before the root changes; a directory this user may not name is given up for "/".
    char workingDirectory[PATH_MAX];
    const bool keepsWorkingDirectory = ::getcwd(workingDirectory, sizeof workingDirectory) != nullptr;

    enterNamespaces();
    if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        fail("mount a tmpfs on " + root, errno);
    }
    // Unbindable, so that binding the host folder that holds ROOT (/tmp) leaves out the view
    // being built there instead of copying it into itself.
    if (::mount(nullptr, root.c_str(), nullptr, MS_UNBINDABLE, nullptr) != 0) {
        fail("make " + root + " unbindable", errno);
    }

    mirrorEntries("/", root, {"etc", "Applications"});
    struct stat etcStatus {};
    if (::stat("/etc", &etcStatus) != 0) {
        fail("stat /etc", errno);
    }
    makeDirectory(root + "/etc", etcStatus.st_mode & 07777);
    mirrorEntries("/etc", root + "/etc", {"morvanta"});
    bindDirectory(anchors, root + "/etc/morvanta");
    bindDirectory(applications, root + "/Applications");

    if (::chroot(root.c_str()) != 0) {
        fail("change the root to " + root, errno);
    }
    if (::chdir("/") != 0) {
        fail("enter the new root", errno);
    }
    if (keepsWorkingDirectory) {
        // Where it is not the same inside (the view's own places), "/" will do.
        (void)::chdir(workingDirectory);
    }
    ::execv(program[0], program);
    fail(std::string("exec ") + program[0], errno);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--probe") {
        return probe();
    }
    if (argc < 6 || std::string_view(argv[4]) != "--") {
        fail("usage: " + std::string(kName) +
                 " ROOT APPLICATIONS ANCHORS -- PROGRAM [ARGUMENTS...] | --probe",
             0);
    }
    return run(argv[1], argv[2], argv[3], argv + 5);
}
