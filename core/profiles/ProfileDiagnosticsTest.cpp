/*
 * Tests ProfileDiagnostics().inspect against a table of on-disk setups. Each case changes the
 * filesystem under the fixture's base directory, then the whole report is compared as indented
 * JSON with four expected checks whose paths are built from ProfilePaths. Fields a case leaves out
 * default to the pending details of an untouched profile, so most rows only state the directory
 * check. Two more tests show inspect throwing MorvantaCoreError when lstat cannot reach a path,
 * one of them as an unprivileged user. A last test pins DiagnosticStatus's raw strings and the
 * report's JSON round trip.
 */
#include "core/profiles/ProfileDiagnostics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/SecureFileSystem.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using testing::thrownMessage;

// Creates a Unix-domain socket entry at path by binding a fresh socket and closing it; the bound
// name stays on disk as a socket-type file, which the socket checks look for. An ASSERT_ inside
// this void helper only returns from the helper, so the calling test keeps running without the
// socket.
void makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus a terminating NUL, so a path of sizeof sun_path bytes or
    // more is refused before copying; strncpy copies at most one byte less, and the
    // zero-initialised address supplies the terminator.
    ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// One expected check: a status and the exact detail text. detail points at string literals, so
// nothing owns it.
struct Expected {
    DiagnosticStatus status;
    const char* detail;
};

// One table row. setUp runs before inspect; directories has no default, so every row must give it,
// while the other three default to what an untouched profile reports.
struct DiagnosticsCase {
    const char* name;
    std::function<void(const fs::path& base, const ProfilePaths& paths)> setUp;
    Expected directories;
    Expected codexHome{DiagnosticStatus::pending, "Not created yet"};
    Expected browserLock{DiagnosticStatus::pending, "No Chromium singleton artifacts yet"};
    Expected codexIPC{DiagnosticStatus::pending, "Not created yet"};
};

// Lets gtest print a parameter as its name in failure messages instead of as raw bytes.
void PrintTo(const DiagnosticsCase& c, std::ostream* out) { *out << c.name; }

void prepare(const ProfilePaths& paths) { SecureFileSystem::prepareManagedHierarchy(paths); }

class ProfileDiagnosticsReportTable : public CatalogTest,
                                      public ::testing::WithParamInterface<DiagnosticsCase> {};

// Each case builds paths for kFirstID and runs its setUp before inspect, so every row starts from
// the fixture's fresh base.
TEST_P(ProfileDiagnosticsReportTable, ReportsEachCheck) {
    const DiagnosticsCase& c = GetParam();
    const ProfilePaths paths = pathsOf(kFirstID);
    // The fixture has already created the base when setUp runs, which is why no_base_at_all can
    // remove it with rmdir.
    c.setUp(base(), paths);

    // Each check's path is rebuilt here from ProfilePaths, so a change in the path inspect reports
    // shows up as a mismatch; the IPC path is home/.codex/ipc/ipc.sock.
    const ProfileDiagnosticsReport expected{
        kFirstID,
        {
            {"profileDirectories", c.directories.status, paths.root.string(), c.directories.detail},
            {"codexHome", c.codexHome.status, (paths.home / ".codex").string(), c.codexHome.detail},
            {"browserLock", c.browserLock.status, paths.userData.string(), c.browserLock.detail},
            {"codexIPC", c.codexIPC.status, (paths.home / ".codex" / "ipc" / "ipc.sock").string(),
             c.codexIPC.detail},
        }};
    // Comparing dump(1) strings gives a line-by-line diff on failure and also checks the order of
    // the four checks, since JSON arrays keep order.
    EXPECT_EQ(nlohmann::json(ProfileDiagnostics().inspect(paths)).dump(1),
              nlohmann::json(expected).dump(1));
}

// Shared directory-check results: pending until the hierarchy is started, fail when the base or
// profiles directory is open to others, fail when a managed path is missing or has the wrong mode.
const Expected kNotPrepared{DiagnosticStatus::pending, "Profile is not prepared"};
const Expected kUnsafeBase{DiagnosticStatus::fail, "The profile base is unsafe"};
const Expected kPrivate{DiagnosticStatus::pass, "All managed directories are private"};
const Expected kUnsafeTree{DiagnosticStatus::fail, "A managed path is missing or unsafe"};

INSTANTIATE_TEST_SUITE_P(
    Storage, ProfileDiagnosticsReportTable,
    ::testing::Values(
        DiagnosticsCase{"nothing_yet", [](const fs::path&, const ProfilePaths&) {}, kNotPrepared},
        DiagnosticsCase{"private_profiles_directory",
                        [](const fs::path&, const ProfilePaths& p) {
                            // A 0700 profiles directory on its own still counts as not prepared.
                            ASSERT_EQ(::mkdir(p.profilesDirectory.c_str(), 0700), 0);
                        },
                        kNotPrepared},
        DiagnosticsCase{
            "no_base_at_all",
            [](const fs::path& base, const ProfilePaths&) { ASSERT_EQ(::rmdir(base.c_str()), 0); },
            kNotPrepared},
        DiagnosticsCase{"open_profiles_directory",
                        [](const fs::path&, const ProfilePaths& p) {
                            // mkdir's mode is reduced by the umask, so the chmod below sets 0755
                            // explicitly, making the directory readable and searchable by others.
                            ASSERT_EQ(::mkdir(p.profilesDirectory.c_str(), 0700), 0);
                            ASSERT_EQ(::chmod(p.profilesDirectory.c_str(), 0755), 0);
                        },
                        kUnsafeBase},
        DiagnosticsCase{"group_writable_base",
                        [](const fs::path& base, const ProfilePaths&) {
                            // Group write permission on the base alone is enough for the
                            // unsafe-base failure.
                            ASSERT_EQ(::chmod(base.c_str(), 0770), 0);
                        },
                        kUnsafeBase},
        DiagnosticsCase{"prepared", [](const fs::path&, const ProfilePaths& p) { prepare(p); },
                        kPrivate},
        DiagnosticsCase{"open_cache",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            // A prepared tree with a single directory opened to 0755 fails the
                            // whole directory check.
                            ASSERT_EQ(::chmod(p.cache.c_str(), 0755), 0);
                        },
                        kUnsafeTree},
        DiagnosticsCase{"missing_cache",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            // Removing one managed directory from a prepared tree gives the same
                            // failure as opening it up.
                            ASSERT_EQ(::rmdir(p.cache.c_str()), 0);
                        },
                        kUnsafeTree},
        DiagnosticsCase{"only_a_stray_logs_directory",
                        [](const fs::path&, const ProfilePaths& p) {
                            // Creating only the logs directory, with default umask-dependent
                            // modes, turns not-prepared into the unsafe-tree failure.
                            ASSERT_TRUE(fs::create_directories(p.logs));
                        },
                        kUnsafeTree},
        DiagnosticsCase{"codex_home_and_socket",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            ASSERT_TRUE(fs::create_directories(p.codexHome() / "ipc"));
                            // The socket lives at codexHome()/ipc/ipc.sock, the path the expected
                            // codexIPC check names.
                            makeSocket(p.codexHome() / "ipc" / "ipc.sock");
                        },
                        kPrivate,
                        {DiagnosticStatus::pass, "Codex home present"},
                        {DiagnosticStatus::pending, "No Chromium singleton artifacts yet"},
                        {DiagnosticStatus::pass, "Unix socket present"}},
        DiagnosticsCase{"socket_path_is_a_file",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            ASSERT_TRUE(fs::create_directories(p.codexHome() / "ipc"));
                            // A regular empty file at the socket path makes the IPC check fail,
                            // while the home check still passes.
                            writeFile(p.codexHome() / "ipc" / "ipc.sock", "");
                        },
                        kPrivate,
                        {DiagnosticStatus::pass, "Codex home present"},
                        {DiagnosticStatus::pending, "No Chromium singleton artifacts yet"},
                        {DiagnosticStatus::fail, "Path exists but is not a Unix socket"}},
        DiagnosticsCase{"codex_home_is_a_link",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            // Never followed: a link is not the Codex home, wherever it points.
                            fs::create_directory_symlink("missing-target", p.codexHome());
                        },
                        kPrivate,
                        {DiagnosticStatus::fail, "Path is not a directory"}},
        DiagnosticsCase{"chromium_lock_and_cookie",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            // Chromium's lock is a link to "<host>-<pid>", which dangles.
                            fs::create_symlink("host-4242", p.userData / "SingletonLock");
                            // The expected detail lists SingletonCookie before SingletonLock even
                            // though the link was made first, so creation order does not set the
                            // listing.
                            writeFile(p.userData / "SingletonCookie", "");
                        },
                        kPrivate,
                        {DiagnosticStatus::pending, "Not created yet"},
                        {DiagnosticStatus::pass, "Present: SingletonCookie, SingletonLock"}},
        DiagnosticsCase{"chromium_socket_only",
                        [](const fs::path&, const ProfilePaths& p) {
                            prepare(p);
                            // A socket-type SingletonSocket on its own is enough for the lock
                            // check to pass.
                            makeSocket(p.userData / "SingletonSocket");
                        },
                        kPrivate,
                        {DiagnosticStatus::pending, "Not created yet"},
                        {DiagnosticStatus::pass, "Present: SingletonSocket"}}),
    [](const ::testing::TestParamInfo<DiagnosticsCase>& param) {
        // The row name becomes the test-name suffix, so names must be unique and use only letters,
        // digits and underscores.
        return std::string(param.param.name);
    });

TEST_F(CatalogTest, DiagnosticsThrowWhenThePathCannotBeExamined) {
    const ProfilePaths paths = pathsOf(kFirstID);
    SecureFileSystem::prepareManagedHierarchy(paths);
    // .codex as a file: the check itself would fail, but ipc/ipc.sock below it cannot
    // even be looked at.
    writeFile(paths.codexHome(), "");
    // lstat on a path below a regular file fails with "Not a directory"; inspect throws with that
    // path instead of reporting a failed check.
    const std::string socket = (paths.codexHome() / "ipc" / "ipc.sock").string();
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)ProfileDiagnostics().inspect(paths); }),
              "Unsafe profile path: lstat failed for " + socket + ": Not a directory.");
}

TEST_F(CatalogTest, DiagnosticsThrowWhenADirectoryCannotBeSearched) {
    const ProfilePaths paths = pathsOf(kFirstID);
    SecureFileSystem::prepareManagedHierarchy(paths);
    // The base is handed to the unprivileged user that runAsNobody runs as, so only the permission
    // change below blocks the lookup.
    testing::giveToUnprivilegedUser(base());
    // temp_ holds the base; 0711 lets the other user pass through it without listing it.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(paths.userData.c_str(), 0600), 0);  // no search permission
    // EXPECT failures inside the lambda are carried back through outcome, and outcome.passed()
    // below is what fails this test.
    const auto outcome = testing::runAsNobody([&] {
        EXPECT_EQ(
            thrownMessage<MorvantaCoreError>([&] { (void)ProfileDiagnostics().inspect(paths); }),
            "Unsafe profile path: lstat failed for " + (paths.userData / "SingletonLock").string() +
                ": Permission denied.");
    });
    EXPECT_TRUE(outcome.passed());
}

TEST(DiagnosticStatusTest, RawValuesAndJsonForm) {
    EXPECT_EQ(toRaw(DiagnosticStatus::pass), "pass");
    EXPECT_EQ(toRaw(DiagnosticStatus::pending), "pending");
    EXPECT_EQ(toRaw(DiagnosticStatus::fail), "fail");
    // Parsing is case-sensitive: only the exact lower-case raw values are accepted.
    EXPECT_EQ(diagnosticStatusFromRaw("Pass"), std::nullopt);

    const ProfileDiagnosticsReport report{
        kFirstID,
        {{"codexIPC", DiagnosticStatus::fail, "/a/b", "Path exists but is not a Unix socket"}}};
    const nlohmann::json json = report;
    // Keys come out alphabetically because nlohmann::json's default object type sorts them.
    EXPECT_EQ(
        json.dump(),
        R"({"checks":[{"detail":"Path exists but is not a Unix socket","identifier":"codexIPC",)"
        R"("path":"/a/b","status":"fail"}],"profileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    // Decoding the encoded JSON gives back an equal report.
    EXPECT_EQ(json.get<ProfileDiagnosticsReport>(), report);

    nlohmann::json unknown = json;
    // An unknown status string throws DecodingError whose message ends with the JSON path of the
    // bad field.
    unknown["checks"][0]["status"] = "warning";
    EXPECT_EQ(thrownMessage<DecodingError>([&] { (void)unknown.get<ProfileDiagnosticsReport>(); }),
              "Cannot initialize DiagnosticStatus from invalid String value warning. (at "
              "checks[0].status)");
}

}  // namespace
}  // namespace morvanta
