/*
 * Unit tests drive the guardian protocol's framing and message helpers over real connected Unix
 * stream sockets. SocketPair gives the code under test one end, and lets the test feed bytes to
 * that end, close it or drain it from the other. readMessage turns a failing readLine into the
 * text of the MorvantaCoreError it throws. The framing cases cover line limits, UTF-8 checks,
 * deadlines, and writes to full or closed sockets, and each failure they check carries
 * kDisconnected. The remaining tests check READY parsing and its reader, the per-generation socket
 * path, capability strings, STATUS bodies, RestoredProxyStatus raw names and the activation line's
 * decoding rules.
 */
#include "core/proxy/GuardianProtocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/foundation/Base64.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianActivation.h"
#include "core/proxy/GuardianClient.h"
#include "core/proxy/GuardianStatus.h"
#include "core/proxy/RestoredProxyStatus.h"
#include "platform/UniqueFd.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::thrownMessage;

// The text every framing failure checked here must carry, whether the cause is a closed peer, an
// over-long line, bytes that are not UTF-8 or a passed deadline.
const std::string kDisconnected = "Proxy disconnected. The managed Codex profile is being stopped.";
// The text GuardianClient::readReadyLine fails with, so a test can tell a preflight failure apart
// from a disconnect.
const std::string kPreflightFailed =
    "The proxy connection could not be verified. Codex was not launched.";

// A connected pair of stream sockets: `near` is read or written by the code under test.
struct SocketPair {
    SocketPair() {
        int fds[2];
        // SOCK_CLOEXEC keeps both descriptors out of any program this process executes.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near.reset(fds[0]);
        far.reset(fds[1]);
    }
    void send(std::string_view bytes) const {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        // The assertion needs the whole string taken in one call, and a short send fails the test
        // rather than being retried.
        ASSERT_EQ(::send(far.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Resetting the far descriptor closes it, so the near side reads any bytes already sent and
    // then reaches end of stream.
    void closeFar() { far.reset(); }
    // Everything waiting on the far side, without blocking.
    [[nodiscard]] std::string pending() const {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            // MSG_DONTWAIT makes an empty socket return -1 at once. That, or 0 from a closed peer,
            // ends the drain with what was collected so far.
            const ssize_t n = ::recv(far.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return bytes;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    UniqueFd near;
    UniqueFd far;
};

// Runs readLine where it is expected to throw and yields the thrown error's message; the value a
// successful read would return is discarded.
std::string readMessage(int fd, std::chrono::milliseconds timeout, std::ptrdiff_t limit) {
    return thrownMessage<MorvantaCoreError>(
        [&] { (void)GuardianProtocol::readLine(fd, timeout, limit); });
}

TEST(GuardianFraming, ReadsOneLineWithinItsLimit) {
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        std::ptrdiff_t limit;
        std::optional<std::string> line;  // absent: proxyDisconnected
    };
    // 4095 payload bytes plus the newline exactly fill the 4096 limit, so the limit counts the
    // newline. That is why 4096 payload bytes fail with or without a newline, and why a limit of 1
    // still takes a bare newline.
    const std::string longest(4095, 'x');
    // A carriage return is kept, not stripped. A close after a full line still yields the line,
    // while a close before the newline, bytes that are not UTF-8, and limit 0 all fail.
    const std::vector<Case> cases = {
        {"4095 bytes and a newline", longest + "\n", false, 4096, longest},
        {"4096 bytes without a newline", longest + "x", false, 4096, std::nullopt},
        {"4096 bytes and a newline", longest + "x\n", false, 4096, std::nullopt},
        {"carriage return kept", "STOPPED\r\n", false, 4096, "STOPPED\r"},
        {"empty line", "\n", false, 4096, ""},
        {"line then close", "ATTACHED\n", true, 4096, "ATTACHED"},
        {"close before the newline", "ATTACH", true, 4096, std::nullopt},
        {"not UTF-8", "\xff\xfe\n", false, 4096, std::nullopt},
        {"multibyte UTF-8", "\xd0\x96\n", false, 4096, "\xd0\x96"},
        {"limit 0", "x\n", false, 0, std::nullopt},
        {"limit 1 leaves room for the newline only", "\n", false, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair per case, so bytes left over from one case never reach the next.
        SocketPair pair;
        pair.send(c.sent);
        if (c.closeAfter) {
            // Closing after the send lets the reader see the bytes and then end of stream, instead
            // of waiting out the one-second deadline.
            pair.closeFar();
        }
        if (c.line) {
            EXPECT_EQ(GuardianProtocol::readLine(pair.near.get(), 1s, c.limit), *c.line);
        } else {
            EXPECT_EQ(readMessage(pair.near.get(), 1s, c.limit), kDisconnected);
        }
    }
}

TEST(GuardianFraming, ReadsNothingBeyondTheNewline) {
    SocketPair pair;
    pair.send("first\nsecond\n");
    // Both lines arrived in one send, yet the second call still finds "second". This shows
    // readLine takes no bytes past its newline off the socket.
    EXPECT_EQ(GuardianProtocol::readLine(pair.near.get(), 1s, 4096), "first");
    EXPECT_EQ(GuardianProtocol::readLine(pair.near.get(), 1s, 4096), "second");
}

TEST(GuardianFraming, DeadlinesEndTheWait) {
    SocketPair pair;
    // Nothing has been sent, so this read waits out its 20 ms and fails as a disconnect.
    EXPECT_EQ(readMessage(pair.near.get(), 20ms, 4096), kDisconnected);
    pair.send("ready\n");
    // A deadline that has passed on entry fails even though the line is there.
    EXPECT_EQ(readMessage(pair.near.get(), 0ms, 4096), kDisconnected);
    // A zero timeout fails a write too, even though the socket could take the bytes.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { GuardianProtocol::writeLine("x", pair.near.get(), 0ms); }),
              kDisconnected);
}

TEST(GuardianFraming, WritesWholeLinesUpToTheLimit) {
    SocketPair pair;
    // 8191 bytes plus the newline are written whole, while 8192 bytes are refused outright.
    const std::string longest(8191, 'y');
    GuardianProtocol::writeLine(longest, pair.near.get(), 1s);
    EXPECT_EQ(pair.pending(), longest + "\n");

    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { GuardianProtocol::writeLine(longest + "y", pair.near.get(), 1s); }),
              kDisconnected);
    EXPECT_EQ(pair.pending(), "");  // refused before any byte was written
}

TEST(GuardianFraming, WritingToAClosedPeerFailsWithoutASignal) {
    SocketPair pair;
    pair.closeFar();
    // A SIGPIPE would end this test process.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { GuardianProtocol::writeLine("STOPPED", pair.near.get(), 1s); }),
              kDisconnected);
}

TEST(GuardianFraming, AWriteThatCannotFinishInTimeFails) {
    SocketPair pair;
    // Fill the socket until it takes no more, so the next write has to wait.
    const std::string chunk(4096, 'z');
    // Non-blocking sends fill the buffer until one returns -1. The loop has no body because only
    // the filling matters.
    while (::send(pair.near.get(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    // EAGAIN confirms the loop stopped on a full buffer rather than on some other error, so the 20
    // ms write below has to wait and time out.
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { GuardianProtocol::writeLine("STATUS", pair.near.get(), 20ms); }),
              kDisconnected);
}

TEST(GuardianReadyLine, AcceptsOnlyADecimalPidOfAtLeastTwo) {
    // The pid needs exactly one space before it, decimal digits with an optional "+", a value that
    // fits in int32 (2147483647 passes, 2147483648 fails), and a value of at least 2. Extra
    // spaces, a lower-case keyword or a missing space all fail.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"READY 2", 2},
        {"READY 4242", 4242},
        {"READY +17", 17},
        {"READY 2147483647", 2147483647},
        {"READY 2147483648", std::nullopt},
        {"READY 1", std::nullopt},
        {"READY 0", std::nullopt},
        {"READY -5", std::nullopt},
        {"READY 12x", std::nullopt},
        {"READY  12", std::nullopt},
        {"READY 12 ", std::nullopt},
        {"READY ", std::nullopt},
        {"READY +", std::nullopt},
        {"ready 12", std::nullopt},
        {"READY12", std::nullopt},
    };
    for (const auto& [line, pid] : cases) {
        EXPECT_EQ(GuardianProtocol::parseReadyLine(line), pid) << line;
    }
    // readyLine is the inverse: "READY ", then the pid in decimal.
    EXPECT_EQ(GuardianProtocol::readyLine(31337), "READY 31337");
}

TEST(GuardianReadyLine, ReaderStopsAtTheNewlineTheLimitTheEndOrTheDeadline) {
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        std::optional<std::string> line;  // absent: proxyPreflightFailed
    };
    // The ready reader's bound is 128 bytes including the newline: 127 bytes and a newline pass,
    // 128 bytes do not. Bytes after the newline ("more") are left alone, a byte that is not UTF-8
    // is replaced rather than refused, and a closed peer or silence fails.
    const std::vector<Case> cases = {
        {"READY line", "READY 4242\nmore", false, "READY 4242"},
        {"127 bytes", std::string(127, 'r') + "\n", false, std::string(127, 'r')},
        {"128 bytes", std::string(128, 'r') + "\n", false, std::nullopt},
        {"invalid UTF-8 replaced", "READY \xff\n", false, "READY \xef\xbf\xbd"},
        {"guardian gone before its newline", "READY 42", true, std::nullopt},
        {"nothing comes", "", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        pair.send(c.sent);
        if (c.closeAfter) {
            pair.closeFar();
        }
        if (c.line) {
            EXPECT_EQ(GuardianClient::readReadyLine(pair.near.get(), 1s), *c.line);
        } else {
            // The 30 ms timeout keeps the "nothing comes" case from waiting a full second.
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { (void)GuardianClient::readReadyLine(pair.near.get(), 30ms); }),
                      kPreflightFailed);
        }
    }
}

TEST(GuardianSocketPath, IsBuiltFromTheLowerCaseGeneration) {
    // The generation is parsed from upper case, so the expected path shows that socketPath
    // lowercases it.
    const Uuid generation = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    const std::string path = GuardianProtocol::socketPath(generation);
    EXPECT_EQ(path, "/tmp/morvanta-xray-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.sock");
    // A generation of UUID length must leave the whole path within kMaximumSocketPathBytes.
    EXPECT_LE(path.size(), GuardianProtocol::kMaximumSocketPathBytes);
}

TEST(GuardianCapability, IsSixtyFourHexadecimalDigits) {
    // A fresh capability is 64 lower-case hexadecimal digits, and two calls differ. isCapability
    // also accepts upper case, but refuses 63 or 65 digits and any digit that is not hexadecimal.
    const std::string fresh = GuardianProtocol::newCapability();
    EXPECT_EQ(fresh.size(), 64U);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(fresh, GuardianProtocol::newCapability());
    EXPECT_TRUE(GuardianProtocol::isCapability(fresh));
    EXPECT_TRUE(GuardianProtocol::isCapability(std::string(64, 'F')));
    EXPECT_FALSE(GuardianProtocol::isCapability(std::string(63, 'a')));
    EXPECT_FALSE(GuardianProtocol::isCapability(std::string(65, 'a')));
    EXPECT_FALSE(GuardianProtocol::isCapability(std::string(63, 'a') + "g"));
}

// Builds an identity from fixed values with pid in its first two fields, so identities made for
// different pids compare unequal.
LiveProcessIdentity identity(std::int32_t pid) {
    return LiveProcessIdentity{pid, pid, 501, 100, 200, "/usr/bin/x",
                               "0f0e0d0c-0b0a-4908-8706-050403020100"};
}

TEST(GuardianStatusBody, CarriesTheAttachedRunOnlyWhenThereIsOne) {
    const GuardianStatus alone{identity(10), std::nullopt};
    const GuardianStatus attached{identity(10), identity(20)};
    // Without an attached run, the encoded JSON has no "attached" key at all, not even a null one.
    EXPECT_EQ(nlohmann::json::parse(encodeGuardianStatus(alone)).count("attached"), 0U);
    EXPECT_EQ(decodeGuardianStatus(encodeGuardianStatus(attached)), attached);
    EXPECT_EQ(parseGuardianStatusReply(guardianStatusReply(alone)), alone);
    EXPECT_EQ(parseGuardianStatusReply(guardianStatusReply(attached)), attached);

    const std::string child = nlohmann::json(identity(10)).dump();
    // An explicit null for "attached" decodes as absent, while a body lacking "child" throws.
    EXPECT_EQ(decodeGuardianStatus(R"({"child":)" + child + R"(,"attached":null})"), alone);
    EXPECT_ANY_THROW(decodeGuardianStatus(R"({"attached":)" + child + "}"));
    // Reply parsing returns nullopt instead of throwing, both for bad Base64 and for a line
    // without the "STATUS " prefix.
    EXPECT_EQ(parseGuardianStatusReply("STATUS not base64"), std::nullopt);
    EXPECT_EQ(parseGuardianStatusReply("ATTACHED"), std::nullopt);
}

TEST(RestoredProxyStatusNames, AreTheCaseNamesInOrder) {
    const std::vector<std::pair<RestoredProxyStatus, std::string>> cases = {
        {RestoredProxyStatus::notApplicable, "notApplicable"},
        {RestoredProxyStatus::available, "available"},
        {RestoredProxyStatus::unverified, "unverified"},
        {RestoredProxyStatus::unavailable, "unavailable"},
    };
    for (const auto& [status, name] : cases) {
        EXPECT_EQ(toRaw(status), name);
        EXPECT_EQ(restoredProxyStatusFromRaw(name), status);
    }
    // Raw names are matched case-sensitively.
    EXPECT_EQ(restoredProxyStatusFromRaw("Available"), std::nullopt);
    // The enum compares in declaration order.
    EXPECT_LT(RestoredProxyStatus::available, RestoredProxyStatus::unavailable);
}

TEST(GuardianActivationLine, RoundTripsAndRefusesWhatTheGuardianMustNotRun) {
    const Uuid generation = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    const std::string capability = GuardianProtocol::newCapability();
    // 16384 configuration bytes still round-trip; 16385 bytes are refused below.
    const GuardianActivation activation{capability, std::string(16384, '{'), generation};
    EXPECT_EQ(decodeActivationLine(encodeActivationLine(activation)), activation);

    // An activation line is the Base64 of the JSON text.
    const auto line = [](const nlohmann::json& json) { return Base64::encode(json.dump()); };
    const std::string config = Base64::encode("{}");
    const std::string upper(64, 'A');
    // An upper-case capability, a lower-case generation and an unknown extra key are all accepted.
    EXPECT_EQ(decodeActivationLine(line({{"capability", upper},
                                         {"configuration", config},
                                         {"generation", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
                                         {"extra", 1}})),
              (GuardianActivation{upper, "{}", generation}));

    // The baseline uses the upper-case UUID form. "with" and "without" each change one key of a
    // copy of it.
    const nlohmann::json valid = {
        {"capability", capability}, {"configuration", config}, {"generation", generation.upperString()}};
    const auto with = [&](const char* key, const nlohmann::json& value) {
        nlohmann::json json = valid;
        json[key] = value;
        return line(json);
    };
    const auto without = [&](const char* key) {
        nlohmann::json json = valid;
        json.erase(key);
        return line(json);
    };
    // Each entry breaks one rule. The rules are: the line's Base64 (a line break included), the
    // JSON itself, capability length and digits, configuration size and its own Base64 encoding,
    // generation form, a missing key, a wrong type, a repeated key, and a line over 64 KiB.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"not Base64", "%%%%"},
        {"Base64 with a line break", line(valid).insert(8, "\n")},
        {"not JSON", Base64::encode("capability")},
        {"capability of 63 digits", with("capability", capability.substr(1))},
        {"capability of 65 digits", with("capability", capability + "a")},
        {"capability not hexadecimal", with("capability", capability.substr(1) + "g")},
        {"configuration of 16385 bytes", with("configuration", Base64::encode(std::string(16385, ' ')))},
        {"configuration not Base64", with("configuration", "{}")},
        {"generation not a UUID", with("generation", "generation")},
        {"capability missing", without("capability")},
        {"configuration a number", with("configuration", 5)},
        {"duplicate key",
         Base64::encode(R"({"capability":")" + capability + R"(","capability":")" + capability +
                        R"(","configuration":"e30=","generation":")" + generation.upperString() +
                        R"("})")},
        {"line beyond 64 KiB", std::string(64 * 1024 + 4, 'A')},
    };
    for (const auto& [name, text] : refused) {
        EXPECT_EQ(decodeActivationLine(text), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace morvanta
