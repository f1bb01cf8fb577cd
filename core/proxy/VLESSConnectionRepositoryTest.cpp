/*
 * Tests VLESSConnectionRepository, which keeps named connections as a JSON list (connections.json)
 * in a ProxyConnections folder, with one private link file per entry under Secrets and change
 * records beside the list. The fixture gives each test a fresh base folder of mode 0700 and a
 * fixed clock, and its helpers lay out libraries by hand and list leftover temporaries and change
 * records. The tests cover loading and its shape and permission checks, the rules of create,
 * update and delete, and writes failed through an injected FailingFileWriter. Crashes are
 * simulated by killing a child process at each write, sync or creation step. After each cut, a
 * fresh repository's first load must find the library either unchanged or fully changed, with no
 * temporary file and no link that no entry names.
 */
#include "core/proxy/VLESSConnectionRepository.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Iso8601.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/ChildProcess.h"
#include "testing/FailingFileWriter.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Case = MorvantaCoreError::Case;

// Spliced into kTcpLink as its pbk parameter; the tests never read its content, only pass it
// through.
const std::string kKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
// The reality-over-TCP link: loads must report realityTCP for it, and its length sizes the
// link-limit cases below.
const std::string kTcpLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                             "?type=tcp&security=reality&sni=www.example.org"
                             "&flow=xtls-rprx-vision&pbk=" + kKey + "&fp=chrome";
// A grpc link with tls, used where a test must tell from the transport which link a file holds.
const std::string kGrpcLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                              "?type=grpc&security=tls&sni=grpc.example.com&serviceName=tunnel";

// 1 March 2026, 12:00:00.750 UTC: stored times must drop the fraction.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772366400750));
// Flooring drops the 750 ms: 1772366400750 ms becomes 1772366400 s, which is what createdAt and
// updatedAt must equal after a create.
const auto kNowSeconds = std::chrono::floor<std::chrono::seconds>(kNow);

// Builds a version-4 UUID whose last group is n padded to twelve digits, e.g. n = 7 gives
// 00000000-0000-4000-8000-000000000007; the result of parse is dereferenced unchecked, so it must
// succeed for the small positive n the tests use.
Uuid idNumber(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// The inner scope closes the stream before chmod, so the content is flushed before the mode is
// set.
void writeFile(const fs::path& path, std::string_view content, mode_t mode = 0600) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // An ASSERT inside a void helper returns from the helper only; the calling test goes on,
        // so a bad write shows up as a later mismatch too.
        ASSERT_TRUE(out.good()) << path;
    }
    // The mode is set explicitly because the mode a new file gets from ofstream depends on the
    // umask, and the repository checks these modes.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The case of the MorvantaCoreError that `action` throws, or a failure.
template <typename F>
std::optional<Case> thrownCase(F&& action) {
    // Any other exception is recorded as a failure and yields nullopt; nullopt never equals a
    // Case, so the caller's EXPECT_EQ fails as well.
    try {
        action();
    } catch (const MorvantaCoreError& error) {
        return error.kind();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::nullopt;
}

// Every test gets its own TempDirectory, so the base and everything under it vanish between tests.
class ConnectionLibrary : public ::testing::Test {
protected:
    // The base is forced to 0700 with replace, because the repository refuses a base with group
    // write (see CreateRefusesBadInputBeforeTouchingAnything).
    ConnectionLibrary() {
        fs::create_directory(base_);
        fs::permissions(base_, fs::perms::owner_all, fs::perm_options::replace);
        // A fixed clock makes the stored times predictable; tests that need a later time replace
        // it.
        library_.now = [] { return kNow; };
    }

    // ProxyConnections is made by the repository on its first write, not by the fixture.
    [[nodiscard]] fs::path directory() const { return base_ / "ProxyConnections"; }
    [[nodiscard]] fs::path secrets() const { return directory() / "Secrets"; }
    [[nodiscard]] fs::path metadata() const { return directory() / "connections.json"; }
    // Link files are named by the lower-case identifier plus ".vless", the same form the restart
    // checks rebuild from loaded connections.
    [[nodiscard]] fs::path linkFile(const Uuid& id) const {
        return secrets() / (id.lowerString() + ".vless");
    }

    // Writes the library by hand: the directories, the given metadata document and a
    // valid link for every entry in it.
    void writeLibrary(const Json& document) {
        // The folders are reset to 0700 because create_directories follows the umask, and the
        // repository refuses folders open to group or others.
        fs::create_directories(secrets());
        fs::permissions(directory(), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(secrets(), fs::perms::owner_all, fs::perm_options::replace);
        // Written first, so the list exists even when no entry yields a link.
        writeFile(metadata(), document.dump(2));
        // Only entries with a parseable string id get a link, so a malformed entry is refused for
        // its metadata rather than for a missing link.
        if (document.is_object() && document.contains("connections") &&
            document["connections"].is_array()) {
            for (const auto& entry : document["connections"]) {
                if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
                    if (const auto id = Uuid::parse(entry["id"].get<std::string>())) {
                        writeFile(linkFile(*id), kTcpLink);
                    }
                }
            }
        }
    }

    // Stores the identifier in upper case and whole-second times, a form load accepts; the
    // lower-case repeat case relies on this to make a second spelling of the same id.
    static Json entry(const Uuid& id, const std::string& name) {
        return {{"id", id.upperString()},
                {"name", name},
                {"createdAt", "2026-01-01T00:00:00Z"},
                {"updatedAt", "2026-01-02T00:00:00Z"}};
    }
    // Exactly the two top-level keys load accepts; any extra or missing key is refused.
    static Json document(const std::vector<Json>& entries) {
        return {{"schemaVersion", 1}, {"connections", entries}};
    }

    // The error_code overload makes a missing folder yield no names instead of throwing; rfind
    // with position 0 is a prefix test for ".tmp-".
    [[nodiscard]] std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& dir : {directory(), secrets()}) {
            std::error_code absent;
            for (const auto& item : fs::directory_iterator(dir, absent)) {
                const std::string name = item.path().filename().string();
                if (name.rfind(".tmp-", 0) == 0) names.push_back(name);
            }
        }
        return names;
    }

    // The change records in ProxyConnections, and their temporaries.
    [[nodiscard]] std::vector<std::string> records() const {
        std::vector<std::string> names;
        // Unlike leftovers, this iterator throws when ProxyConnections is absent, so it is called
        // only where the folder exists.
        for (const auto& item : fs::directory_iterator(directory())) {
            const std::string name = item.path().filename().string();
            if (ProfilePaths::isChangeRecordFileName(name) || ProfilePaths::isTemporaryChangeRecordFileName(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Declaration order matters: base_ and defaultBase_ are initialised from temp_, and library_
    // from both paths, in this order.
    testing::TempDirectory temp_;
    fs::path base_ = temp_.path() / "base";
    // Passed to every repository but never created by these tests.
    fs::path defaultBase_ = temp_.path() / "home" / ".local" / "share" / "Morvanta";
    // Constructed before the fixture's constructor body runs, so building the repository must not
    // need the base to exist yet.
    VLESSConnectionRepository library_{base_, defaultBase_};
};

TEST_F(ConnectionLibrary, NoFilesIsAnEmptyLibraryAndCreatesNothing) {
    // A base that does not exist reads as an empty library and is not created by loading.
    VLESSConnectionRepository missingBase(temp_.path() / "absent", defaultBase_);
    EXPECT_TRUE(missingBase.load().connections.empty());
    EXPECT_FALSE(fs::exists(temp_.path() / "absent"));

    // An existing base with no ProxyConnections folder is also empty, and loading does not create
    // the folder.
    EXPECT_TRUE(library_.load().connections.empty());
    EXPECT_FALSE(fs::exists(directory()));
    // Lookups of an absent id fail as not found and still create nothing.
    EXPECT_EQ(thrownCase([&] { library_.update(idNumber(1), "x", std::nullopt); }),
              Case::proxyConnectionNotFound);
    EXPECT_EQ(thrownCase([&] { library_.deleteConnection(idNumber(1), {}); }),
              Case::proxyConnectionNotFound);
    EXPECT_EQ(thrownCase([&] { (void)library_.savedURI(idNumber(1)); }),
              Case::proxyConnectionNotFound);
    EXPECT_FALSE(fs::exists(directory()));
}

TEST_F(ConnectionLibrary, CreateOnAFreshBaseWritesPrivateFiles) {
    // With umask 0, any mode taken from the umask would come out wider, so the 0700 and 0600
    // checks below prove the repository sets its modes itself.
    const mode_t previous = ::umask(0);  // the modes must not depend on the umask
    // The name is trimmed: "  Home  " is stored as "Home".
    const VLESSConnection created = library_.create(idNumber(7), "  Home  ", kGrpcLink);
    ::umask(previous);

    EXPECT_EQ(created.name, "Home");
    EXPECT_EQ(created.createdAt, kNowSeconds);
    EXPECT_EQ(created.updatedAt, kNowSeconds);
    EXPECT_EQ(created.transport, VLESSConnectionTransport::grpc);
    EXPECT_EQ(testing::modeOf(directory()), 0700);
    EXPECT_EQ(testing::modeOf(secrets()), 0700);
    EXPECT_EQ(testing::modeOf(metadata()), 0600);
    EXPECT_EQ(testing::modeOf(linkFile(idNumber(7))), 0600);
    EXPECT_EQ(testing::readFileContents(linkFile(idNumber(7))), kGrpcLink);

    const Json stored = Json::parse(testing::readFileContents(metadata()));
    // The stored entry has exactly four keys: the transport is not stored but taken from the link
    // each time.
    EXPECT_EQ(stored, document({{{"id", "00000000-0000-4000-8000-000000000007"},
                                 {"name", "Home"},
                                 {"createdAt", "2026-03-01T12:00:00Z"},
                                 {"updatedAt", "2026-03-01T12:00:00Z"}}}));
    // A fresh load returns what create returned, field for field.
    EXPECT_EQ(library_.load().connections, std::vector<VLESSConnection>{created});
    EXPECT_EQ(library_.savedURI(idNumber(7)), kGrpcLink);
    EXPECT_EQ(library_.configuration(idNumber(7)), VLESSRealityConfiguration(kGrpcLink));
}

TEST_F(ConnectionLibrary, CreateRefusesBadInputBeforeTouchingAnything) {
    // A name of one space trims to empty; a trailing newline makes the link invalid. Both are
    // refused before any folder is made.
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(1), " ", kTcpLink); }),
              Case::invalidProxyConnectionName);
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(1), "x", kTcpLink + "\n"); }),
              Case::invalidVLESSConfiguration);
    EXPECT_FALSE(fs::exists(directory()));

    VLESSConnectionRepository missingBase(temp_.path() / "absent", defaultBase_);
    // Unlike load, create refuses a missing base.
    EXPECT_EQ(thrownCase([&] { missingBase.create(idNumber(1), "x", kTcpLink); }),
              Case::unsafeProfileBase);
    // Group write on the base is refused too, even though the base exists.
    fs::permissions(base_, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(1), "x", kTcpLink); }),
              Case::unsafeProfileBase);
}

TEST_F(ConnectionLibrary, MetadataOfAnyOtherShapeIsRefused) {
    const Json good = entry(idNumber(1), "One");
    // Copies the one-entry document and applies a single change, so each case differs from a valid
    // library in one way only.
    const auto with = [&](const std::function<void(Json&)>& change) {
        Json changed = document({good});
        change(changed);
        return changed;
    };
    // One entry over the limit of 50 that TheLimitComesBeforeTheNameCheck fills.
    std::vector<Json> fiftyOne;
    for (int i = 1; i <= 51; ++i) fiftyOne.push_back(entry(idNumber(i), "n" + std::to_string(i)));

    const std::vector<std::pair<std::string, Json>> cases = {
        {"extra top-level key", with([](Json& d) { d["extra"] = 1; })},
        {"missing connections", with([](Json& d) { d.erase("connections"); })},
        {"extra key in an entry", with([](Json& d) { d["connections"][0]["transport"] = "grpc"; })},
        {"missing key in an entry", with([](Json& d) { d["connections"][0].erase("updatedAt"); })},
        {"numeric name", with([](Json& d) { d["connections"][0]["name"] = 5; })},
        {"schemaVersion 2", with([](Json& d) { d["schemaVersion"] = 2; })},
        {"schemaVersion 1.0", with([](Json& d) { d["schemaVersion"] = 1.0; })},
        {"schemaVersion as text", with([](Json& d) { d["schemaVersion"] = "1"; })},
        {"connections not an array", with([&](Json& d) { d["connections"] = good; })},
        {"entry not an object", with([](Json& d) { d["connections"][0] = "x"; })},
        {"top level an array", Json::array({good})},
        {"51 entries", document(fiftyOne)},
        {"identifier not a UUID", with([](Json& d) { d["connections"][0]["id"] = "x"; })},
        {"date with a fraction",
         with([](Json& d) { d["connections"][0]["createdAt"] = "2026-01-01T00:00:00.5Z"; })},
        {"name empty after trimming", with([](Json& d) { d["connections"][0]["name"] = "  "; })},
        {"name of 61 characters",
         with([](Json& d) { d["connections"][0]["name"] = std::string(61, 'n'); })},
        {"repeated identifier",
         document({good, entry(idNumber(1), "Two")})},
        {"lower-case repeat of an identifier",
         with([&](Json& d) {
             Json second = entry(idNumber(1), "Two");
             second["id"] = idNumber(1).lowerString();
             d["connections"].push_back(second);
         })},
        {"names that differ only in letter case",
         document({entry(idNumber(1), "Office"), entry(idNumber(2), "OFFICE")})},
    };
    // Each case gets a fresh layout and is removed afterwards, so no case sees another's files.
    for (const auto& [label, stored] : cases) {
        SCOPED_TRACE(label);
        writeLibrary(stored);
        try {
            (void)library_.load();
            ADD_FAILURE() << "loaded";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), Case::proxyConnectionStorageFailed);
            // Every shape problem gives the same message, so the message does not tell which check
            // failed.
            EXPECT_STREQ(error.what(), "Proxy connection storage is unavailable or unsafe.");
        }
        fs::remove_all(directory());
    }

    writeLibrary(document({good}));
    // A repeated key is refused, although the rest of this document is valid.
    writeFile(metadata(), R"({"schemaVersion":1,"schemaVersion":1,"connections":[]})");
    EXPECT_EQ(thrownCase([&] { (void)library_.load(); }), Case::proxyConnectionStorageFailed);
    // A truncated document is not wrapped: nlohmann's parse_error escapes load as it is.
    writeFile(metadata(), "{\"schemaVersion\": 1,");
    EXPECT_THROW((void)library_.load(), nlohmann::json::parse_error);
}

TEST_F(ConnectionLibrary, LoadTrimsNamesSortsThemAndTakesTheTransportFromTheLink) {
    // Sorting ignores letter case: in byte order "Banana" would come before "apple" and "cherry",
    // but load returns apple, Banana, cherry.
    writeLibrary(document({entry(idNumber(1), "cherry"), entry(idNumber(2), "  Banana "),
                           entry(idNumber(3), "apple")}));
    // Only the second entry gets the grpc link, so its transport can only come from the link file.
    writeFile(linkFile(idNumber(2)), kGrpcLink);
    const auto loaded = library_.load().connections;
    ASSERT_EQ(loaded.size(), 3U);
    EXPECT_EQ(loaded[0].name, "apple");
    EXPECT_EQ(loaded[1].name, "Banana");
    EXPECT_EQ(loaded[2].name, "cherry");
    EXPECT_EQ(loaded[1].transport, VLESSConnectionTransport::grpc);
    EXPECT_EQ(loaded[0].transport, VLESSConnectionTransport::realityTCP);
    EXPECT_EQ(loaded[0].createdAt, *Iso8601::parse("2026-01-01T00:00:00Z"));
}

TEST_F(ConnectionLibrary, UnsafeOrBrokenLinkFilesFailEveryLoad) {
    const Uuid id = idNumber(1);
    // A lambda, so each case recomputes the path after the fixture's folders are replaced.
    const auto link = [&] { return linkFile(id); };
    struct LinkCase {
        std::string label;
        std::function<void()> arrange;
        Case expected;
    };
    // The size cases: kTcpLink plus "#" plus 32768 - kTcpLink.size() letters is 32769 bytes, one
    // over the limit; the list case adds 262144 spaces to a valid document.
    const std::vector<LinkCase> cases = {
        {"missing", [&] { fs::remove(link()); }, Case::proxyConnectionStorageFailed},
        {"a symbolic link",
         [&] {
             writeFile(temp_.path() / "elsewhere", kTcpLink);
             fs::remove(link());
             fs::create_symlink(temp_.path() / "elsewhere", link());
         },
         Case::proxyConnectionStorageFailed},
        {"readable by group", [&] { fs::permissions(link(), fs::perms::group_read,
                                                     fs::perm_options::add); },
         Case::proxyConnectionStorageFailed},
        {"a directory", [&] { fs::remove(link()); fs::create_directory(link()); },
         Case::proxyConnectionStorageFailed},
        {"a FIFO", [&] { fs::remove(link()); ASSERT_EQ(::mkfifo(link().c_str(), 0600), 0); },
         Case::proxyConnectionStorageFailed},
        {"32769 bytes", [&] { writeFile(link(), kTcpLink + "#" + std::string(32768 - kTcpLink.size(), 'f')); },
         Case::proxyConnectionStorageFailed},
        {"not UTF-8", [&] { writeFile(link(), kTcpLink + "#\xff"); }, Case::invalidVLESSConfiguration},
        {"changed by hand into an invalid link", [&] { writeFile(link(), kTcpLink + "\n"); },
         Case::invalidVLESSConfiguration},
        {"Secrets readable by group",
         [&] { fs::permissions(secrets(), fs::perms::group_read | fs::perms::group_exec,
                               fs::perm_options::add); },
         Case::proxyConnectionStorageFailed},
        {"ProxyConnections open to others",
         [&] { fs::permissions(directory(), fs::perms::others_exec, fs::perm_options::add); },
         Case::proxyConnectionStorageFailed},
        {"connections.json readable by group",
         [&] { fs::permissions(metadata(), fs::perms::group_read, fs::perm_options::add); },
         Case::proxyConnectionStorageFailed},
        {"connections.json over 262144 bytes",
         [&] { writeFile(metadata(), document({entry(id, "One")}).dump() + std::string(262144, ' ')); },
         Case::proxyConnectionStorageFailed},
        {"Secrets a symbolic link",
         [&] {
             fs::rename(secrets(), temp_.path() / "real-secrets");
             fs::create_directory_symlink(temp_.path() / "real-secrets", secrets());
         },
         Case::proxyConnectionStorageFailed},
    };
    // Counted before the cases, so descriptors left open by a failing load or savedURI would show
    // in the count.
    const int descriptorsBefore = testing::openDescriptorCount();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // Each case starts from a valid one-entry library and breaks one thing.
        writeLibrary(document({entry(id, "One")}));
        test.arrange();
        EXPECT_EQ(thrownCase([&] { (void)library_.load(); }), test.expected);
        // savedURI makes the same checks as load and reports the same case.
        EXPECT_EQ(thrownCase([&] { (void)library_.savedURI(id); }), test.expected);
        fs::remove_all(directory());
        // Removes the folder the symlink case moved Secrets to; for the other cases there is
        // nothing to remove.
        fs::remove_all(temp_.path() / "real-secrets");
    }
    // Every failure closes what it opened.
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);

    // The largest link accepted: exactly 32768 bytes.
    writeLibrary(document({entry(id, "One")}));
    // kTcpLink.size() + 1 + (32767 - kTcpLink.size()) = 32768 bytes, the largest size accepted.
    const std::string largest = kTcpLink + "#" + std::string(32767 - kTcpLink.size(), 'f');
    writeFile(link(), largest);
    EXPECT_EQ(library_.savedURI(id), largest);
}

TEST_F(ConnectionLibrary, ALinkFileOfAnotherOwnerIsRefused) {
    // Without the privileges to set up another owner, the test returns and passes without checking
    // anything.
    if (!testing::rootMaySetUp("a link file of another owner")) {
        return;
    }
    writeLibrary(document({entry(idNumber(1), "One")}));
    // Everything goes to the unprivileged user except the link, which root then takes, so only the
    // link's owner is wrong.
    testing::giveToUnprivilegedUser(temp_.path());
    ASSERT_EQ(::chown(linkFile(idNumber(1)).c_str(), 0, 0), 0);
    // The child runs as nobody, so it does not own the link; its expectations are reported back
    // through the outcome.
    const auto outcome = testing::runAsNobody([&] {
        VLESSConnectionRepository library(base_, defaultBase_);
        EXPECT_EQ(thrownCase([&] { (void)library.load(); }), Case::proxyConnectionStorageFailed);
    });
    EXPECT_TRUE(outcome.passed());
}

TEST_F(ConnectionLibrary, TheLimitComesBeforeTheNameCheck) {
    std::vector<Json> fifty;
    // Fifty entries, the most the library holds.
    for (int i = 1; i <= 50; ++i) fifty.push_back(entry(idNumber(i), "n" + std::to_string(i)));
    writeLibrary(document(fifty));
    const std::string before = testing::readFileContents(metadata());

    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(51), "new", kTcpLink); }),
              Case::proxyConnectionLimitReached);
    // "N1" repeats "n1" ignoring letter case, yet the limit is reported, so the limit is checked
    // before the name.
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(51), "N1", kTcpLink); }),
              Case::proxyConnectionLimitReached);
    // A refused create changes neither the list nor the link files.
    EXPECT_EQ(testing::readFileContents(metadata()), before);
    EXPECT_FALSE(fs::exists(linkFile(idNumber(51))));
    EXPECT_EQ(library_.load().connections.size(), 50U);
}

TEST_F(ConnectionLibrary, NamesAreUniqueIgnoringLetterCase) {
    library_.create(idNumber(1), "Office", kTcpLink);
    library_.create(idNumber(2), "Home", kTcpLink);
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(3), "OFFICE", kTcpLink); }),
              Case::duplicateProxyConnectionName);
    EXPECT_EQ(thrownCase([&] { library_.update(idNumber(2), "office", std::nullopt); }),
              Case::duplicateProxyConnectionName);
    // Renaming a connection to its own name in other letters is allowed: the uniqueness check does
    // not compare an entry with itself.
    EXPECT_EQ(library_.update(idNumber(1), "OFFICE", std::nullopt).name, "OFFICE");
}

TEST_F(ConnectionLibrary, AnIdentifierIsNeverReused) {
    library_.create(idNumber(1), "One", kTcpLink);
    // An id already listed is refused.
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(1), "Two", kTcpLink); }),
              Case::proxyConnectionAlreadyExists);
    // A link file that is there without an entry is never overwritten.
    writeFile(linkFile(idNumber(2)), "left by hand");
    // An id with a link file but no entry is refused too, and the file keeps its content.
    EXPECT_EQ(thrownCase([&] { library_.create(idNumber(2), "Two", kTcpLink); }),
              Case::proxyConnectionAlreadyExists);
    EXPECT_EQ(testing::readFileContents(linkFile(idNumber(2))), "left by hand");
}

TEST_F(ConnectionLibrary, UpdateRenamesAndReplacesTheLink) {
    const auto created = library_.create(idNumber(1), "One", kTcpLink);
    // The clock moves one hour so an update's new updatedAt is told apart from createdAt.
    library_.now = [] { return kNow + std::chrono::hours(1); };

    // A nullopt link keeps the stored link; only the name and updatedAt change.
    const auto renamed = library_.update(idNumber(1), " Uno ", std::nullopt);
    EXPECT_EQ(renamed.name, "Uno");
    EXPECT_EQ(renamed.createdAt, created.createdAt);
    EXPECT_EQ(renamed.updatedAt, kNowSeconds + std::chrono::hours(1));
    EXPECT_EQ(renamed.transport, VLESSConnectionTransport::realityTCP);
    EXPECT_EQ(library_.savedURI(idNumber(1)), kTcpLink);

    const auto relinked = library_.update(idNumber(1), "Uno", kGrpcLink);
    EXPECT_EQ(relinked.transport, VLESSConnectionTransport::grpc);
    EXPECT_EQ(library_.savedURI(idNumber(1)), kGrpcLink);
    EXPECT_EQ(library_.load().connections, std::vector<VLESSConnection>{relinked});
    // A refused link leaves the previous one in place.
    EXPECT_EQ(thrownCase([&] { library_.update(idNumber(1), "Uno", std::string("vless://x")); }),
              Case::invalidVLESSConfiguration);
    EXPECT_EQ(library_.savedURI(idNumber(1)), kGrpcLink);
}

TEST_F(ConnectionLibrary, DeleteRemovesTheEntryAndItsLink) {
    library_.create(idNumber(1), "One", kTcpLink);
    library_.create(idNumber(2), "Two", kTcpLink);
    // A connection that a profile names is refused even when the library lacks it.
    EXPECT_EQ(thrownCase([&] { library_.deleteConnection(idNumber(1), {idNumber(1)}); }),
              Case::proxyConnectionInUse);
    EXPECT_EQ(thrownCase([&] { library_.deleteConnection(idNumber(9), {idNumber(9)}); }),
              Case::proxyConnectionInUse);

    // The in-use list names only 2, so 1 can go.
    library_.deleteConnection(idNumber(1), {idNumber(2)});
    EXPECT_FALSE(fs::exists(linkFile(idNumber(1))));
    ASSERT_EQ(library_.load().connections.size(), 1U);
    EXPECT_EQ(library_.load().connections[0].id, idNumber(2));
    EXPECT_EQ(thrownCase([&] { library_.deleteConnection(idNumber(1), {}); }),
              Case::proxyConnectionNotFound);
    // configuration reports a removed id as not found, like savedURI.
    EXPECT_EQ(thrownCase([&] { (void)library_.configuration(idNumber(1)); }),
              Case::proxyConnectionNotFound);
}

// Every write and sync of create, update and delete fails in turn; each time the
// library's files stay exactly as they were and nothing temporary is left.
TEST_F(ConnectionLibrary, AFailedWriteLeavesTheLibraryAsItWas) {
    // The baseline: one connection whose list and link every failure case must leave as they are.
    library_.create(idNumber(1), "One", kTcpLink);
    const std::string metadataBefore = testing::readFileContents(metadata());
    struct FailureCase {
        std::string label;
        int failingWrite;
        int failingSync;
        std::function<void()> operation;
    };
    // Each case counts create's, update's or delete's writes and syncs from 1 in the order the
    // labels give; delete has only two writes, its record and the list, since it writes no link.
    const auto createTwo = [&] { library_.create(idNumber(2), "Two", kGrpcLink); };
    const auto relinkOne = [&] { library_.update(idNumber(1), "Uno", kGrpcLink); };
    const auto deleteOne = [&] { library_.deleteConnection(idNumber(1), {}); };
    // Each change writes and syncs its record first, then syncs the record's folder.
    const std::vector<FailureCase> cases = {
        {"create: the record's write", 1, 0, createTwo},
        {"create: the record's sync", 0, 1, createTwo},
        {"create: the record folder's sync", 0, 2, createTwo},
        {"create: the link's write", 2, 0, createTwo},
        {"create: the link's sync", 0, 3, createTwo},
        {"create: the link folder's sync", 0, 4, createTwo},
        {"create: the metadata's write", 3, 0, createTwo},
        {"create: the metadata's sync", 0, 5, createTwo},
        {"update: the record's write", 1, 0, relinkOne},
        {"update: the new link's write", 2, 0, relinkOne},
        {"update: the link folder's sync", 0, 4, relinkOne},
        {"update: the metadata's write", 3, 0, relinkOne},
        {"update: the metadata's sync", 0, 5, relinkOne},
        {"delete: the record's write", 1, 0, deleteOne},
        {"delete: the metadata's write", 2, 0, deleteOne},
        {"delete: the metadata's sync", 0, 3, deleteOne},
    };
    // Each case sets one counter and leaves the other at 0, so a single step fails per run.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // A new writer per case, so its counts start again.
        testing::FailingFileWriter failing;
        failing.failingWrite = test.failingWrite;
        failing.failingSync = test.failingSync;
        // The errno the failing step reports; a full disk is a failure a real write can meet.
        failing.error = ENOSPC;
        // Plain pointer: the writer must outlive the operation, which it does as a local of this
        // iteration.
        library_.files = &failing;
        EXPECT_EQ(thrownCase(test.operation), Case::proxyConnectionStorageFailed);
        // Reached every time, because thrownCase catches what the operation throws; the real
        // writer is back before the checks and the next case.
        library_.files = &platform::FileWriter::system();

        EXPECT_EQ(testing::readFileContents(metadata()), metadataBefore);
        EXPECT_EQ(testing::readFileContents(linkFile(idNumber(1))), kTcpLink);
        EXPECT_FALSE(fs::exists(linkFile(idNumber(2))));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        // A failed change also leaves no change record behind.
        EXPECT_EQ(records(), std::vector<std::string>{});
    }
    EXPECT_EQ(library_.load().connections.size(), 1U);
}

// A link no entry and no record names may be the link of a list the user brings back from a
// backup: no write and no start removes it. The temporary files of cut writes go at the first
// start, by their names, which only this library's writer makes.
TEST_F(ConnectionLibrary, ALinkNoRecordNamesStaysAndTemporaryFilesGoAtTheFirstStart) {
    library_.create(idNumber(1), "One", kTcpLink);
    // A temporary in the form the library's writer names its own, so a start may remove it.
    const std::string temporary = ".tmp-" + idNumber(99).upperString();
    // A link with no entry and no record: neither writes nor a start may remove it.
    writeFile(linkFile(idNumber(5)), kTcpLink);  // e.g. written by a later build, list restored
    writeFile(secrets() / temporary, "half a link");
    writeFile(directory() / temporary, "half a document");
    // A file of another name in Secrets is left alone.
    writeFile(secrets() / "notes.txt", "kept");  // not ours to judge

    // A full create, update and delete on the running instance do not clear the older temporaries:
    // both are still there afterwards.
    library_.create(idNumber(2), "Two", kGrpcLink);
    library_.update(idNumber(2), "Zwei", kTcpLink);
    library_.deleteConnection(idNumber(2), {});
    EXPECT_FALSE(fs::exists(linkFile(idNumber(2))));
    EXPECT_EQ(leftovers().size(), 2U);

    // A new instance counts as a start; its first load removes the two temporaries and nothing
    // else.
    VLESSConnectionRepository restarted(base_, defaultBase_);
    EXPECT_EQ(restarted.load().connections.size(), 1U);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(testing::readFileContents(linkFile(idNumber(5))), kTcpLink);
    EXPECT_TRUE(fs::exists(secrets() / "notes.txt"));
    EXPECT_EQ(testing::readFileContents(linkFile(idNumber(1))), kTcpLink);
}

// The real writes and syncs, except that the process dies at the chosen one (counted from 1
// over writes and syncs together), before it does anything: a power cut, a kill, a quit that
// did not wait.
class DyingFileWriter final : public platform::FileWriter {
public:
    // With dyingStep 0 the writer only counts, because steps_ is at least 1 after its first
    // increment and never equals 0.
    explicit DyingFileWriter(int dyingStep) : dyingStep_(dyingStep) {}
    // The step comes first, so the write at which the process dies writes nothing.
    [[nodiscard]] int write(int fd, std::string_view bytes) const override {
        step();
        return platform::FileWriter::write(fd, bytes);
    }
    [[nodiscard]] int sync(int fd) const override {
        step();
        return platform::FileWriter::sync(fd);
    }
    [[nodiscard]] int steps() const noexcept { return steps_; }

private:
    void step() const {
        // SIGKILL cannot be caught, so no destructor, unwinding or cleanup runs after it, as at a
        // power cut.
        if (++steps_ == dyingStep_) {
            ::raise(SIGKILL);
        }
    }
    int dyingStep_;
    // Mutable because write and sync are const overrides.
    mutable int steps_ = 0;
};

// Create, update and delete cut at each of their writes and syncs: the next start finds the
// library either as it was or as changed, with no temporary file and no link that no entry
// names (a link is a user's credential).
TEST_F(ConnectionLibrary, AWriteCutAtAnyStepLeavesNothingAfterTheNextStart) {
    struct Operation {
        std::string label;
        std::function<void(VLESSConnectionRepository&)> run;
    };
    const std::vector<Operation> operations = {
        {"create", [](VLESSConnectionRepository& library) { library.create(idNumber(2), "Two", kGrpcLink); }},
        {"update", [](VLESSConnectionRepository& library) { library.update(idNumber(1), "Uno", kGrpcLink); }},
        {"delete", [](VLESSConnectionRepository& library) { library.deleteConnection(idNumber(1), {}); }},
    };
    // The operations run in turn, each on a library rebuilt to hold only "One".
    for (const Operation& operation : operations) {
        // Its steps, counted on a run to its end.
        fs::remove_all(directory());
        library_.create(idNumber(1), "One", kTcpLink);
        const std::string metadataBefore = testing::readFileContents(metadata());
        {
            // A separate instance counts the steps without killing; library_ keeps the system
            // writer for rebuilding the library between runs.
            VLESSConnectionRepository counted(base_, defaultBase_);
            counted.now = library_.now;
            // Counts but never dies; see the constructor.
            const DyingFileWriter counter(0);
            counted.files = &counter;
            operation.run(counted);
            ASSERT_GT(counter.steps(), 0);
            // The list a completed run leaves, one of the two states a cut may leave behind.
            const std::string metadataAfter = testing::readFileContents(metadata());
            for (int step = 1; step <= counter.steps(); ++step) {
                SCOPED_TRACE(operation.label + ", cut at step " + std::to_string(step));
                fs::remove_all(directory());
                // Rebuilt before each cut, so every step is cut on the same starting state.
                library_.create(idNumber(1), "One", kTcpLink);
                // The child is killed at the chosen step; the parent sees only its wait status.
                const int status = testing::runInChildUntilSignal(SIGKILL, [&] {
                    VLESSConnectionRepository cut(base_, defaultBase_);
                    cut.now = library_.now;
                    const DyingFileWriter dying(step);
                    cut.files = &dying;
                    operation.run(cut);
                }).waitStatus;
                // Fails if the child finished or died otherwise, that is, if the chosen step was
                // never reached.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

                // The restart's load does the recovery that the checks below judge.
                VLESSConnectionRepository restarted(base_, defaultBase_);
                const auto connections = restarted.load().connections;
                const std::string metadataNow = testing::readFileContents(metadata());
                // Never a third state: the list is either as before the change or as after it.
                EXPECT_TRUE(metadataNow == metadataBefore || metadataNow == metadataAfter);
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
                std::vector<std::string> links;
                for (const auto& item : fs::directory_iterator(secrets())) {
                    links.push_back(item.path().filename().string());
                }
                std::vector<std::string> named;
                for (const VLESSConnection& connection : connections) {
                    named.push_back(connection.id.lowerString() + ".vless");
                }
                std::sort(links.begin(), links.end());
                std::sort(named.begin(), named.end());
                // Sorted, the link files must equal the links loaded entries name: no orphaned
                // credential and no entry without its link.
                EXPECT_EQ(links, named);
            }
        }
    }
}

// A child that runs `change` and dies at the first kill point reached (or at the writer's).
int runCutAt(const testing::KillPoint& point, const fs::path& base, const fs::path& defaultBase,
             const std::function<void(VLESSConnectionRepository&)>& change) {
    // Runs in a child so the SIGKILL ends only the child; the returned value is the raw wait
    // status.
    return testing::runInChildUntilSignal(SIGKILL, [&] {
        // The point's hooks kill at a chosen file or folder creation; the KillingFileWriter kills
        // at a chosen write or sync.
        const SecureFileSystem::ScopedTestHooks installed(point.hooks);
        VLESSConnectionRepository cut(base, defaultBase);
        cut.now = [] { return kNow; };
        const testing::KillingFileWriter dying(point);
        cut.files = &dying;
        change(cut);
    }).waitStatus;
}

// The first connection of a fresh base (no list yet), cut at every step: each file and folder
// it makes, and each of its writes and syncs. The next start leaves no temporary file and no
// link, and a later create works.
TEST_F(ConnectionLibrary, AFirstConnectionCutAtEveryStepLeavesNoLinkAfterTheNextStart) {
    const auto createFirst = [](VLESSConnectionRepository& library) { library.create(idNumber(1), "One", kTcpLink); };
    // No failing step is set, so this writer only counts writes and syncs for the points below.
    testing::FailingFileWriter counter;
    // A full first create on the fresh base yields the steps at which kill points are made.
    const auto steps = testing::creationStepsOf([&] {
        VLESSConnectionRepository counted(base_, defaultBase_);
        counted.now = [] { return kNow; };
        counted.files = &counter;
        createFirst(counted);
    });
    std::vector<testing::KillPoint> points = testing::creationKillPoints(steps);
    for (auto& point : testing::writeKillPoints(counter.writes(), counter.syncs())) {
        points.push_back(point);
    }
    // A lower count would mean the counting run missed steps and the loop proved little.
    ASSERT_GT(points.size(), 10U);
    for (const testing::KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        // Each point starts from a base with no ProxyConnections folder.
        fs::remove_all(directory());
        const int status = runCutAt(point, base_, defaultBase_, createFirst);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        VLESSConnectionRepository restarted(base_, defaultBase_);
        const auto connections = restarted.load().connections;
        // The restart's load has already run, so this skip comes after the recovery.
        if (!fs::exists(directory())) {
            continue;  // cut before the library's folder was published
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(records(), std::vector<std::string>{});
        // The link exists exactly when the list names the connection.
        EXPECT_EQ(fs::exists(linkFile(idNumber(1))), connections.size() == 1U);
        if (connections.empty()) {
            // A create of the same id must work, which a leftover link would block, as
            // AnIdentifierIsNeverReused shows.
            EXPECT_NO_THROW(restarted.create(idNumber(1), "One", kGrpcLink));
        }
    }
}

// A kill point at the last write `change` makes (the list's), on a library that `prepare`
// lays out afresh; the change is run once to its end to count its writes.
testing::KillPoint atTheListsWrite(const std::function<void()>& prepare, const fs::path& base,
                                   const fs::path& defaultBase,
                                   const std::function<void(VLESSConnectionRepository&)>& change) {
    // Laid out, counted on a full run, then laid out again, so the point applies to a fresh
    // library and the counting run's effects are gone.
    prepare();
    testing::FailingFileWriter counter;
    VLESSConnectionRepository counted(base, defaultBase);
    counted.now = [] { return kNow; };
    counted.files = &counter;
    change(counted);
    prepare();
    testing::KillPoint point;
    point.name = "the list's write";
    // Set to the total count of writes, so the process dies at the last one, the list's.
    point.killingWrite = counter.writes();
    return point;
}

// "One" listed, and the create of "Two" killed at its list's write: its link and its record are
// there, the list does not name it.
void cutASecondCreateAtItsListWrite(VLESSConnectionRepository& library, const fs::path& directory,
                                    const fs::path& base, const fs::path& defaultBase) {
    const auto prepare = [&] {
        fs::remove_all(directory);
        library.create(idNumber(1), "One", kTcpLink);
    };
    const auto createTwo = [](VLESSConnectionRepository& each) { each.create(idNumber(2), "Two", kGrpcLink); };
    const testing::KillPoint listWrite = atTheListsWrite(prepare, base, defaultBase, createTwo);
    // The low seven bits of a wait status hold the terminating signal; the assertion also stops
    // the test that calls this helper.
    ASSERT_EQ(runCutAt(listWrite, base, defaultBase, createTwo) & 0x7f, SIGKILL);
}

// An edit with a new link cut after the link is under the connection's name, before the list
// is written: the next start writes the list the edit was writing. It reads the list's content,
// not its file's version, which a chmod to the same mode or a backup tool's move away and back
// changes alone.
TEST_F(ConnectionLibrary, AnEditCutBetweenItsLinkAndItsListIsFinishedByTheNextStart) {
    const auto prepare = [&] {
        fs::remove_all(directory());
        library_.create(idNumber(1), "One", kTcpLink);
        library_.create(idNumber(2), "Two", kTcpLink);
    };
    const auto edit = [](VLESSConnectionRepository& library) {
        // Two hours later, so the updatedAt the finished edit stores differs from both earlier
        // times.
        library.now = [] { return kNow + std::chrono::hours(2); };
        library.update(idNumber(1), "Uno", kGrpcLink);
    };
    const struct {
        const char* what;
        std::function<void()> touchList;
    } cases[] = {
        {"the list as the cut left it", [] {}},
        {"the list given its own mode again", [&] { ASSERT_EQ(::chmod(metadata().c_str(), 0600), 0); }},
        {"the list moved away and put back",
         [&] {
             const fs::path away = temp_.path() / "connections.json.away";
             fs::rename(metadata(), away);
             fs::rename(away, metadata());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The point is recomputed per case, and atTheListsWrite relays the library through
        // prepare.
        const testing::KillPoint listWrite = atTheListsWrite(prepare, base_, defaultBase_, edit);
        const int status = runCutAt(listWrite, base_, defaultBase_, edit);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The new link is already under the connection's name when the cut happens.
        ASSERT_EQ(testing::readFileContents(linkFile(idNumber(1))), kGrpcLink);
        // One record is left by the cut edit for the start to act on.
        EXPECT_EQ(records().size(), 1U);
        // The list's content stays the same; only its file changes, by mode or by a move away and
        // back.
        c.touchList();

        VLESSConnectionRepository restarted(base_, defaultBase_);
        const auto snapshot = restarted.load();
        // The record was acted on, so the load reports none kept.
        EXPECT_TRUE(snapshot.keptChangeRecords.empty());
        const auto& connections = snapshot.connections;
        ASSERT_EQ(connections.size(), 2U);
        // Index 1 because names sort "Two" before "Uno".
        EXPECT_EQ(connections[1].id, idNumber(1));
        EXPECT_EQ(connections[1].name, "Uno");
        EXPECT_EQ(connections[1].updatedAt, kNowSeconds + std::chrono::hours(2));
        EXPECT_EQ(connections[1].transport, VLESSConnectionTransport::grpc);
        EXPECT_EQ(records(), std::vector<std::string>{});
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A create cut before its list, whose list is then away at a start and put back (a backup
// tool's move): the start without the list clears nothing and keeps the record; the next one
// reads a list that does not name the connection and removes its link, a secret no entry names.
TEST_F(ConnectionLibrary, ACutCreateWhoseListWasAwayLosesItsLinkOnceTheListIsBack) {
    ASSERT_NO_FATAL_FAILURE(cutASecondCreateAtItsListWrite(library_, directory(), base_, defaultBase_));
    ASSERT_TRUE(fs::exists(linkFile(idNumber(2))));

    const fs::path away = temp_.path() / "connections.json.away";
    // The list is away during one start.
    fs::rename(metadata(), away);
    {
        VLESSConnectionRepository withoutList(base_, defaultBase_);
        const auto snapshot = withoutList.load();
        EXPECT_TRUE(snapshot.connections.empty());
        // Without a list the record cannot be decided, so it is kept and reported, and its link is
        // left.
        EXPECT_EQ(snapshot.keptChangeRecords.size(), 1U);
        EXPECT_TRUE(fs::exists(linkFile(idNumber(2))));
    }
    // Back in place; the next load reads a list that does not name connection 2.
    fs::rename(away, metadata());
    VLESSConnectionRepository restarted(base_, defaultBase_);
    const auto snapshot = restarted.load();
    EXPECT_EQ(snapshot.connections.size(), 1U);
    EXPECT_TRUE(snapshot.keptChangeRecords.empty());
    // The cut create's link goes, since the list that decides it does not name connection 2.
    EXPECT_FALSE(fs::exists(linkFile(idNumber(2))));
    EXPECT_EQ(testing::readFileContents(linkFile(idNumber(1))), kTcpLink);
    EXPECT_EQ(records(), std::vector<std::string>{});
}

// The list's rename is made durable before a change's record goes: a failing sync of the
// list's folder keeps the record (and, for a delete, the link the old list would still name),
// and the next start decides it from the list.
TEST_F(ConnectionLibrary, ARecordOutlivesAListWhoseFolderSyncFailed) {
    const struct {
        const char* what;
        std::function<void(VLESSConnectionRepository&)> change;
        bool secondListed;
        // For a delete, one sync comes after the list folder's: the link folder's, once the link
        // is gone.
        int syncsAfterTheListFolders;  // a delete's link folder, once the link is gone
    } cases[] = {
        {"create", [](VLESSConnectionRepository& library) { library.create(idNumber(2), "Two", kGrpcLink); }, true,
         0},
        {"edit with a new link",
         [](VLESSConnectionRepository& library) { library.update(idNumber(2), "Zwei", kGrpcLink); }, true, 0},
        {"delete", [](VLESSConnectionRepository& library) { library.deleteConnection(idNumber(2), {}); }, false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(directory());
        library_.create(idNumber(1), "One", kTcpLink);
        // The edit and delete cases need connection 2 to exist first.
        if (std::string(c.what) != "create") {
            library_.create(idNumber(2), "Two", kTcpLink);
        }
        // The change's syncs, counted on a run to its end.
        testing::FailingFileWriter counter;
        {
            // A counting run on its own instance, ended before the library is rebuilt.
            VLESSConnectionRepository counted(base_, defaultBase_);
            counted.now = library_.now;
            counted.files = &counter;
            c.change(counted);
        }
        fs::remove_all(directory());
        library_.create(idNumber(1), "One", kTcpLink);
        if (std::string(c.what) != "create") {
            library_.create(idNumber(2), "Two", kTcpLink);
        }
        testing::FailingFileWriter failing;
        // The list folder's sync: the last sync for create and edit, the one before last for
        // delete, e.g. the 4th of 5 syncs.
        failing.failingSync = counter.syncs() - c.syncsAfterTheListFolders;
        VLESSConnectionRepository unsynced(base_, defaultBase_);
        unsynced.now = library_.now;
        unsynced.files = &failing;
        // Called outside thrownCase: the change must return, not throw, despite the failed folder
        // sync.
        c.change(unsynced);
        // The failed sync keeps the record, and for a delete the link the old list would still
        // name.
        EXPECT_EQ(records().size(), 1U);
        EXPECT_TRUE(fs::exists(linkFile(idNumber(2))));

        VLESSConnectionRepository restarted(base_, defaultBase_);
        const auto connections = restarted.load().connections;
        // The restart decides from the list: create and edit keep connection 2 with its link,
        // delete drops both.
        EXPECT_EQ(connections.size(), c.secondListed ? 2U : 1U);
        EXPECT_EQ(fs::exists(linkFile(idNumber(2))), c.secondListed);
        EXPECT_EQ(records(), std::vector<std::string>{});
    }
}

// A record that does not read, or a list that does not, clears nothing: the link of a cut
// create stays, and so does the record, until both read.
TEST_F(ConnectionLibrary, AnUnreadableRecordOrListClearsNothing) {
    ASSERT_NO_FATAL_FAILURE(cutASecondCreateAtItsListWrite(library_, directory(), base_, defaultBase_));
    ASSERT_TRUE(fs::exists(linkFile(idNumber(2))));
    // The cut create leaves exactly one record, the one broken below.
    const auto cutRecords = records();
    ASSERT_EQ(cutRecords.size(), 1U);
    const fs::path record = directory() / cutRecords[0];
    const std::string whole = testing::readFileContents(record);

    // Torn, or of another shape: kept, with what it names, and named by the start's load.
    for (const std::string& broken : {whole.substr(0, whole.size() / 2), std::string(R"({"schemaVersion": 1})")}) {
        writeFile(record, broken);
        VLESSConnectionRepository restarted(base_, defaultBase_);
        const auto snapshot = restarted.load();
        EXPECT_EQ(snapshot.connections.size(), 1U);
        ASSERT_EQ(snapshot.keptChangeRecords.size(), 1U);
        // The reported name starts with the record's file name; further text after it is allowed.
        EXPECT_TRUE(snapshot.keptChangeRecords[0].starts_with(cutRecords[0])) << snapshot.keptChangeRecords[0];
        // Said by the first load alone.
        EXPECT_TRUE(restarted.load().keptChangeRecords.empty());
        EXPECT_EQ(testing::readFileContents(linkFile(idNumber(2))), kGrpcLink);
        // The broken record is left byte for byte.
        EXPECT_EQ(testing::readFileContents(record), broken);
    }

    // A list that does not read: nothing happens either.
    writeFile(record, whole);
    const std::string list = testing::readFileContents(metadata());
    // A list of another schemaVersion fails the load, so the record and the link it names stay.
    writeFile(metadata(), R"({"schemaVersion": 2, "connections": []})");
    {
        VLESSConnectionRepository damaged(base_, defaultBase_);
        EXPECT_EQ(thrownCase([&] { (void)damaged.load(); }), Case::proxyConnectionStorageFailed);
        EXPECT_TRUE(fs::exists(linkFile(idNumber(2))));
        EXPECT_TRUE(fs::exists(record));
    }
    // The same list again, though another version of its file: it does not name the cut
    // create's connection, so the link goes with the record.
    writeFile(metadata(), list);
    VLESSConnectionRepository restarted(base_, defaultBase_);
    EXPECT_EQ(restarted.load().connections.size(), 1U);
    EXPECT_FALSE(fs::exists(linkFile(idNumber(2))));
    EXPECT_EQ(records(), std::vector<std::string>{});
}

// One instance serialises its callers: no create is lost to another's metadata write.
TEST_F(ConnectionLibrary, ConcurrentCreatesOnOneInstanceAreAllKept) {
    // Atomic because all four threads add to it.
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < 5; ++i) {
                // Ids and names run from 1 to 20 with no repeat: t = 3, i = 4 gives 20.
                const int n = t * 5 + i + 1;
                try {
                    // The four threads share library_ with no lock of their own, so any
                    // serialising is done inside the repository.
                    library_.create(idNumber(n), "n" + std::to_string(n), kTcpLink);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // All 20 creates are in the list, so no thread's list write replaced another's.
    EXPECT_EQ(library_.load().connections.size(), 20U);
}

}  // namespace
}  // namespace morvanta
