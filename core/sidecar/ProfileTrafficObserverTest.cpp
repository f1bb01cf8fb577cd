/*
 * Tests the observer against three kinds of reading. The first is live helper processes from
 * morvanta-test-socket. The second is FakeTable, an in-memory process table whose reading records
 * child and socket lookups. The third is KernelTable, which adds a kernel-style connection list
 * with inodes derived from a pid and a socket's index. Live tests start a listener standing in for
 * Xray, connect from a run's tree, and check observe under both SocketDiagnostics modes. Table
 * tests build smallTree, set sockets per case, and assert the answer or evidenceUnavailable, plus
 * which pids were read. afterFirstSnapshot lets a case change the tree between the first walk and
 * the confirming one.
 */
#include "core/sidecar/ProfileTrafficObserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/sidecar/LiveProcessTree.h"
#include "testing/TestProcess.h"

namespace morvanta {
namespace {

using testing::TestProcess;

// A fixed value for the context's runID field, which the observation does not read.
const Uuid kRun = *Uuid::parse("6F9619FF-8B86-4011-B42D-00CF4FC964FF");
// A fixed value for the context's generation field, also unread by the observation.
const Uuid kGeneration = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

std::filesystem::path socketProgram() {
    // The helper program's directory comes from the compile-time MORVANTA_TEST_HELPER_DIR
    // definition.
    return std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-socket";
}

template <typename F>
bool failsWithEvidenceUnavailable(F&& action) {
    // True only for an error equal to evidenceUnavailable. Returning normally gives false, and any
    // other exception type propagates and fails the calling test.
    try {
        action();
    } catch (const ProfileTrafficObservationError& error) {
        return error == ProfileTrafficObservationError::evidenceUnavailable();
    }
    return false;
}

// --- Live processes and sockets ---

// A process of morvanta-test-socket; `adopt` for modes that fork.
std::unique_ptr<TestProcess> socketProcess(std::vector<std::string> arguments, bool adopt = false) {
    // adopt is passed through as the second option, for helper modes that fork.
    return std::make_unique<TestProcess>(socketProgram(), arguments,
                                         TestProcess::Options{true, adopt});
}

// A stand-in for Xray: a listener that keeps every connection it accepts.
struct Listener {
    std::unique_ptr<TestProcess> process;
    int port = 0;

    explicit Listener(const std::string& address) : process(socketProcess({"listen", address})) {
        // The port is the text after the first space of the helper's first line. With no space,
        // find returns npos, npos + 1 wraps to 0, and stoi parses the whole line.
        const std::string line = process->readLine();
        port = std::stoi(line.substr(line.find(' ') + 1));
    }
    // Waiting for this line keeps the observation from running before the listener has accepted
    // the connection.
    void waitUntilAccepted() { EXPECT_EQ(process->readLine(), "accepted"); }
};

LiveProcessIdentity identityOf(const TestProcess& process) {
    // Throws instead of returning empty, so a helper that cannot be identified fails the test
    // rather than producing a context that could never match.
    const auto identity = LiveProcessIdentity::capture(process.pid());
    if (!identity) throw std::runtime_error("could not identify a helper");
    return *identity;
}

ProfileTrafficObservationContext contextFor(const TestProcess& root, const TestProcess& xray,
                                            int port, ProfileProxyScheme scheme = ProfileProxyScheme::socks5,
                                            const std::string& host = "127.0.0.1") {
    return {kRun, identityOf(root), identityOf(xray), ProfileProxyConfiguration(scheme, host, port),
            kGeneration};
}

TEST(ProfileTrafficObserverLive, SeesAConnectionFromTheRunsTreeThatXrayAccepted) {
    Listener xray("127.0.0.1");
    // The connection is held by the root's child, not the root itself.
    const auto run = socketProcess({"fork-connect", "127.0.0.1", std::to_string(xray.port)},
                                   /*adopt=*/true);
    run->waitUntilReady();
    xray.waitUntilAccepted();
    // The default constructor uses a live reading in ask mode.
    EXPECT_TRUE(ProfileTrafficObserver().observe(contextFor(*run, *xray.process, xray.port)));
}

TEST(ProfileTrafficObserverLive, AnswersNoForConnectionsThatAreNotTheRunsThroughThisXray) {
    struct Case {
        std::string name;
        // Arranges the processes; returns the context to observe. Everything it starts
        // stays in `keep` until the case ends.
        std::function<ProfileTrafficObservationContext(std::vector<std::unique_ptr<TestProcess>>&)>
            arrange;
    };
    const std::vector<Case> cases = {
        {"a connection from a process outside the tree",
         [](auto& keep) {
             Listener xray("127.0.0.1");
             // The run is a listener with no connection of its own. Reading its first line waits
             // until it is ready.
             keep.push_back(socketProcess({"listen", "127.0.0.1"}));  // the run: no connection
             (void)keep.back()->readLine();
             // This connecting process is started directly by the test, not by the run, so it is
             // outside the run's tree.
             keep.push_back(socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)}));
             keep.back()->waitUntilReady();
             xray.waitUntilAccepted();
             // keep[0] is the idle listener taken as the root. The context is built before
             // xray.process moves into keep, because contextFor reads the process.
             const auto context = contextFor(*keep[0], *xray.process, xray.port);
             keep.push_back(std::move(xray.process));
             return context;
         }},
        {"a connection over ::1",
         [](auto& keep) {
             Listener xray("::1");
             // The root is the connecting process itself. Its socket is IPv6, so it is not in the
             // IPv4 table and is not exactly 127.0.0.1.
             keep.push_back(socketProcess({"connect", "::1", std::to_string(xray.port)}));
             keep.back()->waitUntilReady();
             xray.waitUntilAccepted();
             const auto context = contextFor(*keep[0], *xray.process, xray.port);
             keep.push_back(std::move(xray.process));
             return context;
         }},
        {"a connection to a proxy port that Xray does not hold",
         [](auto& keep) {
             Listener xray("127.0.0.1");
             Listener other("127.0.0.1");
             keep.push_back(socketProcess({"connect", "127.0.0.1", std::to_string(other.port)}));
             keep.back()->waitUntilReady();
             other.waitUntilAccepted();
             // The port is the other listener's, but the Xray identity is the first listener's.
             // The connection's accepted end is held by a process that is not Xray.
             const auto context = contextFor(*keep[0], *xray.process, other.port);
             keep.push_back(std::move(xray.process));
             keep.push_back(std::move(other.process));
             return context;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TestProcess>> keep;
        const auto context = c.arrange(keep);
        // A fresh observer per case, with the live reading.
        EXPECT_FALSE(ProfileTrafficObserver().observe(context));
    }
}

TEST(ProfileTrafficObserverLive, CannotTellForAnUnsupportedProxyOrAProcessThatIsGone) {
    Listener xray("127.0.0.1");
    const auto run = socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)});
    run->waitUntilReady();
    xray.waitUntilAccepted();
    // The context matches live processes; each case below changes one part of it.
    const auto good = contextFor(*run, *xray.process, xray.port);

    std::vector<std::pair<std::string, ProfileTrafficObservationContext>> cases;
    const auto withProxy = [&](ProfileProxyScheme scheme, const std::string& host) {
        auto context = good;
        context.proxy = ProfileProxyConfiguration(scheme, host, xray.port);
        return context;
    };
    // The host and scheme cases are refused before any process is read.
    cases.emplace_back("host 127.0.0.2", withProxy(ProfileProxyScheme::socks5, "127.0.0.2"));
    cases.emplace_back("host localhost", withProxy(ProfileProxyScheme::socks5, "localhost"));
    cases.emplace_back("scheme http", withProxy(ProfileProxyScheme::http, "127.0.0.1"));
    cases.emplace_back("scheme https", withProxy(ProfileProxyScheme::https, "127.0.0.1"));
    auto restarted = good;
    // One microsecond off is enough for the root to no longer be current.
    restarted.root.startMicroseconds += 1;
    cases.emplace_back("a root whose identity no longer matches", restarted);
    auto otherXray = good;
    // A changed start second makes Xray's recorded identity no longer match the live process.
    otherXray.xray.startSeconds += 1;
    cases.emplace_back("an Xray whose identity no longer matches", otherXray);
    for (const auto& [name, context] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(failsWithEvidenceUnavailable([&] { ProfileTrafficObserver().observe(context); }));
    }

    // Once the root has stopped, its identity cannot be read, so even the unchanged context cannot
    // be answered.
    run->stop();
    EXPECT_TRUE(failsWithEvidenceUnavailable([&] { ProfileTrafficObserver().observe(good); }));
}

TEST(ProfileTrafficObserverLive, ListsAProcesssIPv4SocketsAndItsChildren) {
    Listener xray("127.0.0.1");
    Listener xray6("::1");
    const auto run = socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)});
    run->waitUntilReady();
    const auto sockets = ProfileTrafficObserver::liveSockets(run->pid());
    // The connect helper holds exactly one IPv4 TCP socket, to Xray's port.
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].remotePort, xray.port);
    EXPECT_TRUE(sockets[0].localIsLoopback && sockets[0].remoteIsLoopback);
    EXPECT_EQ(sockets[0].state, ObservedTCPSocket::kEstablished);
    // The IPv6 listener's socket is not in the IPv4 table.
    EXPECT_TRUE(ProfileTrafficObserver::liveSockets(xray6.process->pid()).empty());

    const auto group = std::make_unique<TestProcess>(testing::testProcessProgram(),
                                                     std::vector<std::string>{"fork-group", "3"},
                                                     TestProcess::Options{true, true});
    // The forked pids come back from waitUntilReady.
    auto forked = group->waitUntilReady();
    // Sorted because children are returned in ascending order.
    std::sort(forked.begin(), forked.end());
    EXPECT_EQ(ProfileTrafficObserver::liveChildren(group->pid()),
              std::vector<std::int32_t>(forked.begin(), forked.end()));
    // A maximum equal to the number of children still passes.
    EXPECT_EQ(liveChildProcesses(group->pid(), 3),
              std::optional(std::vector<std::int32_t>(forked.begin(), forked.end())));
    // A maximum of 2 with 3 children gives absent rather than a truncated list.
    EXPECT_EQ(liveChildProcesses(group->pid(), 2), std::nullopt);
    // A process with no children gives an empty list, not absent.
    EXPECT_EQ(liveChildProcesses(run->pid()), std::optional(std::vector<std::int32_t>{}));
    EXPECT_EQ(kMaximumChildProcesses, 128u);
}

TEST(ProfileTrafficObserverLive, AVisitReadsOnlyTheProcessItIdentified) {
    Listener xray("127.0.0.1");
    const auto run = socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)});
    run->waitUntilReady();
    const auto reading = ProfileTrafficObserver::liveReading();
    // Asking the identity opens the process's directory. The sockets that follow are read through
    // that directory.
    ASSERT_EQ(reading->identity(run->pid()), LiveProcessIdentity::capture(run->pid()));
    EXPECT_EQ(reading->sockets(run->pid()).size(), 1u);

    // Gone between its identity and the rest of its visit: nothing more is read of it,
    // whichever process the pid names by then.
    ASSERT_TRUE(reading->identity(run->pid()));
    const std::int32_t pid = run->pid();
    run->stop();
    // The stored handle is still for this pid, so the read fails through it instead of reopening
    // the pid.
    EXPECT_TRUE(failsWithEvidenceUnavailable([&] { reading->children(pid); }));
    EXPECT_TRUE(failsWithEvidenceUnavailable([&] { reading->sockets(pid); }));
    // A new identity call reopens the pid, which no longer names a live process.
    EXPECT_EQ(reading->identity(pid), std::nullopt);
}

// --- An injected process table ---

// A made-up table: identities by pid, children by pid, sockets by pid. Counts lookups so a
// case can change what a later look sees.
struct FakeTable {
    // Identity per pid, as returned by the fake reading.
    std::map<std::int32_t, LiveProcessIdentity> identities;
    // Children per pid, in insertion order.
    std::map<std::int32_t, std::vector<std::int32_t>> childrenOf;
    // Sockets per pid; a pid with no entry has none.
    std::map<std::int32_t, std::vector<ObservedTCPSocket>> socketsOf;
    // Pids whose children or sockets cannot be read.
    std::set<std::int32_t> unreadableChildren;
    // Listed pids make the socket lookup throw std::runtime_error.
    std::set<std::int32_t> unreadableSockets;
    // Applied to the children lists after the first snapshot has been taken.
    std::function<void(FakeTable&)> afterFirstSnapshot;
    // Counts every children call, so the tree can be changed at the start of the confirming walk.
    int childrenCalls = 0;
    // The number of nodes in the first walk; afterFirstSnapshot fires on the call after that many.
    int snapshotSize = 0;
    // Every socket lookup in order, including ones that throw.
    std::vector<std::int32_t> socketReads;

    static LiveProcessIdentity process(std::int32_t pid) {
        // Every fake process shares the uid and boot session and differs only in pid, so
        // sameSession holds unless a case edits one.
        return {pid, 100, 1000, 500, 0, "/opt/app/bin", "9A7C2C3E-3C8B-4C36-9E54-6A1E0D3B7F10"};
    }
    void add(std::int32_t pid, std::optional<std::int32_t> parent) {
        identities[pid] = process(pid);
        // Creates an empty list, so childrenOf.at succeeds for leaves.
        childrenOf[pid];
        if (parent) childrenOf[*parent].push_back(pid);
    }

    struct Reading : ProcessTrafficReading {
        FakeTable& table;
        explicit Reading(FakeTable& t) : table(t) {}
        std::optional<LiveProcessIdentity> identity(std::int32_t pid) override {
            const auto found = table.identities.find(pid);
            if (found == table.identities.end()) return std::nullopt;
            return found->second;
        }
        std::vector<std::int32_t> children(std::int32_t pid) override {
            // Example with smallTree (snapshotSize 4): calls 1 to 4 are nodes 2, 3, 4 and 5 of the
            // first walk. Call 5 is the root's in the confirming walk, and the change is made
            // before this call's list is returned.
            if (++table.childrenCalls == table.snapshotSize + 1 && table.afterFirstSnapshot) {
                table.afterFirstSnapshot(table);
            }
            if (table.unreadableChildren.contains(pid)) {
                throw std::runtime_error("children unreadable");
            }
            // at throws for a pid that was never added.
            return table.childrenOf.at(pid);
        }
        std::vector<ObservedTCPSocket> sockets(std::int32_t pid) override {
            table.socketReads.push_back(pid);
            if (table.unreadableSockets.contains(pid)) {
                throw std::runtime_error("sockets unreadable");
            }
            const auto found = table.socketsOf.find(pid);
            return found == table.socketsOf.end() ? std::vector<ObservedTCPSocket>{} : found->second;
        }
    };

    ProfileTrafficObserver observer() {
        ProfileTrafficObserver observer;
        // The lambda keeps a pointer to this table, so the table must outlive the observer and
        // every reading it starts.
        observer.startReading = [this] { return std::make_unique<Reading>(*this); };
        return observer;
    }
    ProfileTrafficObservationContext context(int port = 1080) const {
        return {kRun, identities.at(2), identities.at(9999),
                ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", port),
                kGeneration};
    }
};

// Root 2, its children 3 and 4, 4's child 5; Xray 9999 outside the tree.
FakeTable smallTree() {
    FakeTable table;
    table.add(2, std::nullopt);
    table.add(3, 2);
    table.add(4, 2);
    table.add(5, 4);
    table.add(9999, std::nullopt);
    // The root plus three descendants, which is how many children calls the first walk makes.
    table.snapshotSize = 4;
    return table;
}

ObservedTCPSocket loopback(int local, int remote, std::int32_t state = ObservedTCPSocket::kEstablished) {
    return {local, remote, true, true, state};
}

TEST(ProfileTrafficObserverTable, DecidesFromThePairOfEnds) {
    struct Case {
        std::string name;
        std::function<void(FakeTable&)> arrange;
        std::optional<bool> expected;  // absent: evidenceUnavailable
    };
    // FakeTable does not override connectionsOnPort, so every case here goes through reading every
    // process's sockets.
    const std::vector<Case> cases = {
        {"no sockets, tree unchanged", [](FakeTable&) {}, false},
        {"a grandchild's connection accepted by Xray",
         [](FakeTable& t) {
             // The grandchild's 50000→1080 matches Xray's 1080→50000. Xray's other socket is not
             // established and does not interfere.
             t.socketsOf[5] = {loopback(50000, 1080)};
             t.socketsOf[9999] = {loopback(1080, 0, 10), loopback(1080, 50000)};
         },
         true},
        {"Xray holds no other end",
         [](FakeTable& t) {
             t.socketsOf[5] = {loopback(50000, 1080)};
             // Xray's remote port 50001 differs from 50000, so no end matches.
             t.socketsOf[9999] = {loopback(1080, 50001)};
         },
         false},
        {"Xray's end is not established",
         [](FakeTable& t) {
             t.socketsOf[5] = {loopback(50000, 1080)};
             // Xray's end has a state other than kEstablished, so it cannot be the far end.
             t.socketsOf[9999] = {loopback(1080, 50000, 8)};
         },
         false},
        {"the application's end is not established",
         [](FakeTable& t) {
             // The application's end is not established, so it is not taken as the application's
             // end.
             t.socketsOf[5] = {loopback(50000, 1080, 6)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
         },
         false},
        {"a socket on the proxy port itself never counts as the application's end",
         [](FakeTable& t) {
             // 1080→1080 has the proxy port at its local end, so isApplicationEnd rejects it.
             t.socketsOf[3] = {loopback(1080, 1080)};
             t.socketsOf[9999] = {loopback(1080, 1080)};
         },
         false},
        {"not loopback at the remote end",
         [](FakeTable& t) {
             t.socketsOf[3] = {{50000, 1080, true, false, ObservedTCPSocket::kEstablished}};
             t.socketsOf[9999] = {loopback(1080, 50000)};
         },
         false},
        {"a node that leaves the tree before the last look",
         [](FakeTable& t) {
             t.socketsOf[5] = {loopback(50000, 1080)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
             // Node 5 is dropped from the confirming walk, so the holder is missing and
             // confirmHolder throws.
             t.afterFirstSnapshot = [](FakeTable& table) { table.childrenOf[4].clear(); };
         },
         std::nullopt},
        {"a process started in the tree between looks",
         [](FakeTable& t) {
             // The confirming walk finds an extra node 6, so its node list differs from the first
             // walk.
             t.afterFirstSnapshot = [](FakeTable& table) { table.add(6, 3); };
         },
         std::nullopt},
        {"a child of another user",
         [](FakeTable& t) { t.identities[5].uid = 1001; }, std::nullopt},
        {"a child of another boot session",
         [](FakeTable& t) { t.identities[5].bootSessionID = "0B6E3C3A-5B1B-4E0E-8F0E-3F1C2D4E5A6B"; },
         std::nullopt},
        {"a child that cannot be identified", [](FakeTable& t) { t.identities.erase(5); },
         std::nullopt},
        {"a process met twice", [](FakeTable& t) { t.childrenOf[3].push_back(5); }, std::nullopt},
        {"a child pid below 2", [](FakeTable& t) { t.childrenOf[3].push_back(1); }, std::nullopt},
        {"Xray of another boot session",
         [](FakeTable& t) { t.identities[9999].bootSessionID = "0B6E3C3A-5B1B-4E0E-8F0E-3F1C2D4E5A6B"; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTable table = smallTree();
        // The context is taken before arrange, so a case that edits 9999's identity makes Xray no
        // longer current.
        const auto context = table.context();
        c.arrange(table);
        const auto observer = table.observer();
        if (c.expected) {
            EXPECT_EQ(observer.observe(context), *c.expected);
        } else {
            EXPECT_TRUE(failsWithEvidenceUnavailable([&] { observer.observe(context); }));
        }
    }
}

TEST(ProfileTrafficObserverTable, ReadsTheTreesSocketsOnlyWhenXrayAcceptedAConnection) {
    struct Case {
        std::string name;
        std::function<void(FakeTable&)> arrange;
        std::optional<bool> expected;  // absent: the unreadable listing's error
        std::vector<std::int32_t> socketReads;
    };
    const std::vector<Case> cases = {
        {"Xray only listens: the tree's listings are not needed",
         [](FakeTable& t) {
             // Xray's only socket is not established, so xrayAccepted is false. No tree listing is
             // read, and the unreadable pids are never raised.
             t.socketsOf[9999] = {loopback(1080, 0, 10)};
             t.unreadableSockets = {3, 4, 5};
         },
         false, {9999}},
        {"Xray's connections are on other ports",
         [](FakeTable& t) {
             // Xray's connection is on 2080, not the proxy port, so it is not counted as accepted.
             t.socketsOf[9999] = {loopback(2080, 50000)};
             t.socketsOf[5] = {loopback(50000, 2080)};
         },
         false, {9999}},
        {"Xray accepted a connection from outside the tree: every listing counts",
         [](FakeTable& t) {
             // An accepted connection makes every node's listing necessary. With no holder found,
             // node 5's stored error is raised.
             t.socketsOf[9999] = {loopback(1080, 40000)};
             t.unreadableSockets = {5};
         },
         std::nullopt, {9999, 2, 3, 4, 5}},
        {"an unreadable listing before the connection's holder",
         [](FakeTable& t) {
             // Node 3 comes before the holder 5 in tree order, so node 3's error is raised first.
             // Every node is still read, because visits never end the walk.
             t.socketsOf[9999] = {loopback(1080, 50000)};
             t.socketsOf[5] = {loopback(50000, 1080)};
             t.unreadableSockets = {3};
         },
         std::nullopt, {9999, 2, 3, 4, 5}},
        {"an unreadable listing after the connection's holder",
         [](FakeTable& t) {
             // Holder 3 is matched before node 5's stored error is reached, so the answer is true.
             t.socketsOf[9999] = {loopback(1080, 50000)};
             t.socketsOf[3] = {loopback(50000, 1080)};
             t.unreadableSockets = {5};
         },
         true, {9999, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTable table = smallTree();
        c.arrange(table);
        const auto observer = table.observer();
        if (c.expected) {
            EXPECT_EQ(observer.observe(table.context()), *c.expected);
        } else {
            EXPECT_THROW(observer.observe(table.context()), std::runtime_error);
        }
        // The root, pid 2, is read too; Xray's read always comes first.
        EXPECT_EQ(table.socketReads, c.socketReads);
    }
}

TEST(ProfileTrafficObserverTable, OneSnapshotHoldsTheRootAndAtMost512Descendants) {
    for (const int descendants : {512, 513}) {
        SCOPED_TRACE(descendants);
        FakeTable table;
        table.add(2, std::nullopt);
        table.add(9999, std::nullopt);
        // Two levels, so the count spans more than one parent.
        for (int i = 0; i < descendants; ++i) {
            // The first 100 hang from the root, the rest from those; for example, i = 150 goes
            // under 10 + 50 = 60.
            table.add(10 + i, i < 100 ? std::optional(2) : std::optional(10 + i % 100));
        }
        // The first walk has one node for the root plus the descendants.
        table.snapshotSize = descendants + 1;
        const auto observer = table.observer();
        if (descendants == 512) {
            // With no sockets anywhere, 512 descendants answer false, while 513 exceed the limit
            // during the walk.
            EXPECT_FALSE(observer.observe(table.context()));
        } else {
            EXPECT_TRUE(failsWithEvidenceUnavailable([&] { observer.observe(table.context()); }));
        }
    }
}

TEST(ProfileTrafficObserverTable, ErrorsOfInjectedFunctionsPassThroughUnchanged) {
    FakeTable table = smallTree();
    table.unreadableChildren.insert(4);
    // The fake's error while listing node 4's children reaches the caller unwrapped.
    EXPECT_THROW(table.observer().observe(table.context()), std::runtime_error);
    table = smallTree();
    table.unreadableSockets.insert(9999);
    // Xray's socket lookup is the first read of the every-process path, and its error passes
    // through unchanged.
    EXPECT_THROW(table.observer().observe(table.context()), std::runtime_error);
}

// --- The kernel's list of connections first ---

// The same made-up table, read as a kernel with socket diagnostics would answer: every
// socket on the port at either end (whatever its state: the observer checks), by inode.
struct KernelTable : FakeTable {
    // How many times the kernel's list was asked.
    int connectionLists = 0;
    // Pids whose inodes were listed, in order.
    std::vector<std::int32_t> inodeReads;

    static std::uint64_t inodeOf(std::int32_t pid, std::size_t index) {
        // Example: pid 5 index 0 gives 5001, and pid 9999 index 1 gives 9999002. The +1 keeps
        // every inode nonzero, and inodes stay distinct while a pid has fewer than 1000 sockets.
        return static_cast<std::uint64_t>(pid) * 1000 + index + 1;
    }

    struct KernelReading : Reading {
        KernelTable& kernel;
        explicit KernelReading(KernelTable& t) : Reading(t), kernel(t) {}
        // Lists sockets of every pid with the port at either end, in any state, ignoring the pid
        // argument; the observer has to filter them.
        std::optional<std::vector<ObservedTCPConnection>> connectionsOnPort(std::int32_t,
                                                                            int port) override {
            ++kernel.connectionLists;
            std::vector<ObservedTCPConnection> connections;
            for (const auto& [pid, sockets] : kernel.socketsOf) {
                for (std::size_t i = 0; i < sockets.size(); ++i) {
                    if (sockets[i].localPort == port || sockets[i].remotePort == port) {
                        connections.push_back({sockets[i], inodeOf(pid, i)});
                    }
                }
            }
            return connections;
        }
        std::vector<std::uint64_t> socketInodes(std::int32_t pid) override {
            // Recorded before the unreadable check, so a failing listing still shows in
            // inodeReads.
            kernel.inodeReads.push_back(pid);
            if (kernel.unreadableSockets.contains(pid)) {
                throw std::runtime_error("sockets unreadable");
            }
            std::vector<std::uint64_t> inodes;
            const auto found = kernel.socketsOf.find(pid);
            for (std::size_t i = 0; found != kernel.socketsOf.end() && i < found->second.size(); ++i) {
                // Uses the same inodeOf as connectionsOnPort, so a socket's inode matches in both
                // lists.
                inodes.push_back(inodeOf(pid, i));
            }
            return inodes;
        }
        std::vector<ObservedTCPSocket> sockets(std::int32_t) override {
            // A logic_error is not caught by the test's handlers, so any fall-back to this path
            // fails the case.
            throw std::logic_error("the kernel's list was asked: no socket table is read");
        }
    };

    ProfileTrafficObserver observer() {
        ProfileTrafficObserver observer;
        observer.startReading = [this] { return std::make_unique<KernelReading>(*this); };
        return observer;
    }
};

KernelTable smallKernelTree() {
    KernelTable table;
    // Copies the FakeTable part; the two counters start at zero.
    static_cast<FakeTable&>(table) = smallTree();
    return table;
}

TEST(ProfileTrafficObserverKernel, AsksTheKernelFirstAndWalksOnlyToTheHolder) {
    struct Case {
        std::string name;
        std::function<void(KernelTable&)> arrange;
        std::optional<bool> expected;  // absent: evidenceUnavailable
        std::vector<std::int32_t> inodeReads;
        bool treeWalked;
    };
    const auto grandchildConnection = [](KernelTable& t) {
        t.socketsOf[5] = {loopback(50000, 1080)};
        // The grandchild's end 50000→1080 is paired with Xray's second socket, inode 9999002.
        t.socketsOf[9999] = {loopback(1080, 0, 10), loopback(1080, 50000)};
    };
    const std::vector<Case> cases = {
        {"no connection on the port", [](KernelTable&) {}, false, {}, false},
        {"no connection on the port, while the tree changes",
         [](KernelTable& t) { t.afterFirstSnapshot = [](FakeTable& table) { table.add(6, 3); }; },
         false, {}, false},
        {"only Xray's listener and a connection on another port",
         [](KernelTable& t) {
             // The listener is not established and the 2080 connection is on another port, so
             // nothing pairs.
             t.socketsOf[9999] = {loopback(1080, 0, 10), loopback(2080, 50000)};
             t.socketsOf[5] = {loopback(50000, 2080)};
         },
         false, {}, false},
        {"a grandchild's connection accepted by Xray: every node up to it", grandchildConnection,
         true, {9999, 2, 3, 4, 5}, true},
        {"a child's connection accepted by Xray: the walk stops there",
         [](KernelTable& t) {
             t.socketsOf[3] = {loopback(50000, 1080)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
             // The walk ends at 3, so 4 and 5, though unreadable, are never listed.
             t.unreadableSockets = {4, 5};
         },
         true, {9999, 2, 3}, true},
        {"a connection accepted by another process on the port",
         [](KernelTable& t) {
             t.socketsOf[5] = {loopback(50000, 1080)};
             // The accepted end's inode 7777001 is not one of Xray's, so nothing is wanted and the
             // tree is not walked.
             t.socketsOf[7777] = {loopback(1080, 50000)};
         },
         false, {9999}, false},
        {"ends that are not both established",
         [](KernelTable& t) {
             // The application's end is not established, so no pair forms and nothing is listed.
             t.socketsOf[5] = {loopback(50000, 1080, 6)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
         },
         false, {}, false},
        {"a socket on the proxy port itself never counts as the application's end",
         [](KernelTable& t) {
             t.socketsOf[3] = {loopback(1080, 1080)};
             t.socketsOf[9999] = {loopback(1080, 1080)};
         },
         false, {}, false},
        {"a connection from outside the tree, tree unchanged",
         [](KernelTable& t) {
             // The application end is wanted but held outside the tree. The full walk finds no
             // holder, and the unchanged tree answers false.
             t.socketsOf[7777] = {loopback(50000, 1080)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
         },
         false, {9999, 2, 3, 4, 5}, true},
        {"a connection from outside the tree, while the tree changes",
         [](KernelTable& t) {
             t.socketsOf[7777] = {loopback(50000, 1080)};
             t.socketsOf[9999] = {loopback(1080, 50000)};
             // The same walk, but the confirming walk sees node 6, so the node lists differ.
             t.afterFirstSnapshot = [](FakeTable& table) { table.add(6, 3); };
         },
         std::nullopt, {9999, 2, 3, 4, 5}, true},
        {"the holder leaves the tree before the last look",
         [&](KernelTable& t) {
             grandchildConnection(t);
             t.afterFirstSnapshot = [](FakeTable& table) { table.childrenOf[4].clear(); };
         },
         std::nullopt, {9999, 2, 3, 4, 5}, true},
        {"an unreadable listing before the holder",
         [&](KernelTable& t) {
             grandchildConnection(t);
             // Node 3's listing throws the fake's runtime_error, so inodeReads stops at 3.
             t.unreadableSockets = {3};
         },
         std::nullopt, {9999, 2, 3}, true},
        {"a child of another user met on the way",
         [&](KernelTable& t) {
             grandchildConnection(t);
             // Node 5's identity fails the session check before its visit, so its inodes are never
             // listed.
             t.identities[5].uid = 1001;
         },
         std::nullopt, {9999, 2, 3, 4}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelTable table = smallKernelTree();
        const auto context = table.context();
        c.arrange(table);
        const auto observer = table.observer();
        try {
            const bool answer = observer.observe(context);
            EXPECT_EQ(std::optional(answer), c.expected);
        } catch (const ProfileTrafficObservationError&) {
            EXPECT_EQ(c.expected, std::nullopt);
        } catch (const std::runtime_error&) {
            EXPECT_EQ(c.expected, std::nullopt);  // an injected reading's own error
        }
        // The kernel's list is asked exactly once per observation, whatever the outcome.
        EXPECT_EQ(table.connectionLists, 1);
        EXPECT_EQ(table.inodeReads, c.inodeReads);
        // Any children call shows that a walk took place.
        EXPECT_EQ(table.childrenCalls > 0, c.treeWalked);
    }
}

TEST(ProfileTrafficObserverKernel, AnIdentityThatChangedFailsEvenWithNoConnection) {
    KernelTable table = smallKernelTree();
    auto context = table.context();
    // The root check in observe fails before the kernel's list is asked.
    context.root.startMicroseconds += 1;
    EXPECT_TRUE(failsWithEvidenceUnavailable([&] { table.observer().observe(context); }));
    context = table.context();
    context.xray.startSeconds += 1;
    EXPECT_TRUE(failsWithEvidenceUnavailable([&] { table.observer().observe(context); }));
}

// Every live case answers the same through the kernel's list and through the path of a
// system that refuses socket diagnostics.
TEST(ProfileTrafficObserverLive, TheKernelsListAndEveryProcesssSocketsAgree) {
    struct Case {
        std::string name;
        std::function<ProfileTrafficObservationContext(std::vector<std::unique_ptr<TestProcess>>&)>
            arrange;
        std::optional<bool> expected;  // absent: evidenceUnavailable
    };
    const auto keepListener = [](auto& keep, Listener& listener) {
        // The process moves into keep; the raw pointer stays valid as long as keep holds it.
        keep.push_back(std::move(listener.process));
        return keep.back().get();
    };
    const std::vector<Case> cases = {
        {"a connection from the root's child, accepted by Xray",
         [&](auto& keep) {
             Listener xray("127.0.0.1");
             // The root's child holds the connection, so both modes must walk past the root.
             keep.push_back(socketProcess({"fork-connect", "127.0.0.1", std::to_string(xray.port)},
                                          /*adopt=*/true));
             keep.back()->waitUntilReady();
             xray.waitUntilAccepted();
             const TestProcess* root = keep.back().get();
             return contextFor(*root, *keepListener(keep, xray), xray.port);
         },
         true},
        {"Xray idle",
         [&](auto& keep) {
             Listener xray("127.0.0.1");
             Listener server("127.0.0.1");
             // The root's only connection goes to another server, and Xray has accepted nothing.
             keep.push_back(socketProcess({"connect", "127.0.0.1", std::to_string(server.port)}));
             keep.back()->waitUntilReady();
             server.waitUntilAccepted();
             const TestProcess* root = keep.back().get();
             keepListener(keep, server);
             return contextFor(*root, *keepListener(keep, xray), xray.port);
         },
         false},
        {"a connection from a process outside the tree",
         [&](auto& keep) {
             Listener xray("127.0.0.1");
             keep.push_back(socketProcess({"listen", "127.0.0.1"}));
             (void)keep.back()->readLine();
             const TestProcess* root = keep.back().get();
             keep.push_back(socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)}));
             keep.back()->waitUntilReady();
             xray.waitUntilAccepted();
             return contextFor(*root, *keepListener(keep, xray), xray.port);
         },
         false},
        {"a connection over ::1",
         [&](auto& keep) {
             Listener xray("::1");
             keep.push_back(socketProcess({"connect", "::1", std::to_string(xray.port)}));
             keep.back()->waitUntilReady();
             xray.waitUntilAccepted();
             const TestProcess* root = keep.back().get();
             return contextFor(*root, *keepListener(keep, xray), xray.port);
         },
         false},
        {"a connection to the port through another listener",
         [&](auto& keep) {
             Listener xray("127.0.0.1");
             Listener other("127.0.0.1");
             keep.push_back(socketProcess({"connect", "127.0.0.1", std::to_string(other.port)}));
             keep.back()->waitUntilReady();
             other.waitUntilAccepted();
             const TestProcess* root = keep.back().get();
             keepListener(keep, other);
             return contextFor(*root, *keepListener(keep, xray), other.port);
         },
         false},
        {"a root that is gone",
         [&](auto& keep) {
             Listener xray("127.0.0.1");
             auto run = socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)});
             run->waitUntilReady();
             xray.waitUntilAccepted();
             // The context is captured while the root still runs; stopping it afterwards makes the
             // root impossible to identify.
             const auto context = contextFor(*run, *xray.process, xray.port);
             run->stop();
             keepListener(keep, xray);
             return context;
         },
         std::nullopt},
    };
    // Each case runs under both modes, with fresh helpers per run.
    for (const auto diagnostics : {SocketDiagnostics::ask, SocketDiagnostics::refused}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (diagnostics == SocketDiagnostics::ask ? " (netlink)" : " (/proc)"));
            std::vector<std::unique_ptr<TestProcess>> keep;
            const auto context = c.arrange(keep);
            ProfileTrafficObserver observer;
            // Each observation starts a live reading in the chosen mode.
            observer.startReading = [diagnostics] {
                return ProfileTrafficObserver::liveReading(diagnostics);
            };
            if (c.expected) {
                EXPECT_EQ(observer.observe(context), *c.expected);
            } else {
                EXPECT_TRUE(failsWithEvidenceUnavailable([&] { observer.observe(context); }));
            }
        }
    }
}

TEST(ProfileTrafficObserverLive, TheKernelListsBothEndsOfAConnectionOnThePort) {
    Listener xray("127.0.0.1");
    const auto run = socketProcess({"connect", "127.0.0.1", std::to_string(xray.port)});
    run->waitUntilReady();
    xray.waitUntilAccepted();
    const auto reading = ProfileTrafficObserver::liveReading();
    const auto connections = reading->connectionsOnPort(xray.process->pid(), xray.port);
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->size(), 2u);  // the listener is not established
    // Inodes are listed after the connection list; both ends are expected to still be held.
    const auto runInodes = reading->socketInodes(run->pid());
    const auto xrayInodes = reading->socketInodes(xray.process->pid());
    for (const auto& connection : *connections) {
        EXPECT_TRUE(connection.socket.localIsLoopback && connection.socket.remoteIsLoopback);
        EXPECT_EQ(connection.socket.state, ObservedTCPSocket::kEstablished);
        // The end whose remote port is Xray's is the application's, held by the run; the other end
        // is Xray's.
        const bool applicationEnd = connection.socket.remotePort == xray.port;
        EXPECT_THAT(applicationEnd ? runInodes : xrayInodes, ::testing::Contains(connection.inode));
    }
    // Refused mode gives absent without asking the kernel.
    EXPECT_EQ(ProfileTrafficObserver::liveReading(SocketDiagnostics::refused)
                  ->connectionsOnPort(xray.process->pid(), xray.port),
              std::nullopt);
}

TEST(ProfileTrafficObservationError, HasOneCaseUsableAsAKey) {
    // The hash is the kind, so two evidenceUnavailable errors collapse into one key.
    const std::unordered_set<ProfileTrafficObservationError> seen{
        ProfileTrafficObservationError::evidenceUnavailable(),
        ProfileTrafficObservationError::evidenceUnavailable()};
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_STREQ(ProfileTrafficObservationError::evidenceUnavailable().what(), "evidenceUnavailable");
}

TEST(ProfileTrafficState, OnlyObservedIsObserved) {
    // Any fixed instant works; only equality and observedAt are checked.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1709294400));
    EXPECT_TRUE(ProfileTrafficState::observed(at).isObserved());
    EXPECT_EQ(ProfileTrafficState::observed(at).observedAt(), at);
    EXPECT_FALSE(ProfileTrafficState::notObserved().isObserved());
    EXPECT_FALSE(ProfileTrafficState::unavailable().isObserved());
    EXPECT_NE(ProfileTrafficState::notObserved(), ProfileTrafficState::unavailable());
    // The defaulted comparison includes the instant, so observations at different times are
    // unequal.
    EXPECT_NE(ProfileTrafficState::observed(at), ProfileTrafficState::observed(at + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace morvanta
