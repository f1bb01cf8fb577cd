/*
 * Handles the --keychain-self-test command line. It checks the arguments, then either creates a
 * test item or reads, updates and removes one, through a DataProtectionKeychainCredentialStore
 * under the self-test service. Each path writes exactly one result line to the given descriptor
 * and returns the exit code. A command line without the switch returns nothing, so the caller
 * starts the application instead.
 */
#include "core/usage/KeychainSelfTestCommand.h"

#include <unistd.h>

#include <exception>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/Uuid.h"
#include "core/usage/KeychainCredentialStores.h"
#include "platform/FileIo.h"

namespace morvanta::SignedKeychainSelfTest {
namespace {

// Exit codes: 0 when the mode succeeds, 1 when a keychain step or check fails, 64 when the command
// line is malformed.
constexpr std::int32_t kSucceeded = 0;
constexpr std::int32_t kFailed = 1;
constexpr std::int32_t kUsage = 64;

// One unbuffered write per line, so the line is out before the process exits.
void writeLine(int fd, std::string_view line) {
    // The line and its newline go out in one writeAll call; a failed write is ignored.
    std::string bytes(line);
    bytes.push_back('\n');
    (void)platform::writeAll(fd, bytes);
}

void readUpdateDelete(DataProtectionKeychainCredentialStore& store, const Uuid& reference) {
    // A read of the wrong value throws keychainSelfTestFailed, and exitCodeIfRequested turns that
    // into a FAILED line. A read, update or remove error reaches the same catch as the store's own
    // error.
    if (store.read(reference) != initialValue) {
        throw MorvantaCoreError::keychainSelfTestFailed("initial value mismatch");
    }
    store.update(reference, std::string(updatedValue));
    if (store.read(reference) != updatedValue) {
        throw MorvantaCoreError::keychainSelfTestFailed("updated value mismatch");
    }
    store.remove(reference);
}

}  // namespace

std::optional<std::int32_t> exitCodeIfRequested(const std::vector<std::string>& arguments) {
    return exitCodeIfRequested(arguments, std::make_shared<SecretServiceKeychain>(), STDOUT_FILENO);
}

std::optional<std::int32_t> exitCodeIfRequested(const std::vector<std::string>& arguments,
                                                std::shared_ptr<KeychainItems> keychain,
                                                int outputFd) {
    // arguments[0] is the program name and is never inspected.
    if (arguments.size() < 2 || arguments[1] != switchName) {
        return std::nullopt;
    }
    // Only exactly four arguments with a UUID that parses can succeed; an unknown mode such as
    // "erase" is reported as invalid arguments, the same as a bad UUID.
    const std::optional<Uuid> reference =
        arguments.size() == 4 ? Uuid::parse(arguments[3]) : std::nullopt;
    const bool write = reference && arguments[2] == "write";
    const bool upgrade = reference && arguments[2] == "read-update-delete";
    if (!write && !upgrade) {
        writeLine(outputFd, "KEYCHAIN_SELF_TEST_INVALID_ARGUMENTS");
        return kUsage;
    }
    DataProtectionKeychainCredentialStore store(std::string(service), std::move(keychain));
    try {
        if (write) {
            store.create(*reference, std::string(initialValue));
            writeLine(outputFd, "KEYCHAIN_SELF_TEST_WRITE_OK");
        } else {
            readUpdateDelete(store, *reference);
            writeLine(outputFd, "KEYCHAIN_SELF_TEST_UPGRADE_OK");
        }
        return kSucceeded;
    } catch (const MorvantaCoreError& error) {
        // The error's code, for example keychainOperationFailed, follows the marker on the line.
        writeLine(outputFd, "KEYCHAIN_SELF_TEST_FAILED " + std::string(error.code()));
    } catch (const std::exception&) {
        writeLine(outputFd, "KEYCHAIN_SELF_TEST_FAILED unknown");
    }
    return kFailed;
}

}  // namespace morvanta::SignedKeychainSelfTest
