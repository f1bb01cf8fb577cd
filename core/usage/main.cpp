// Test entry point of the keychain self-test: the application's start-up makes the same
// call before anything else.
#include <string>
#include <vector>

#include "core/usage/KeychainSelfTestCommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto code = morvanta::SignedKeychainSelfTest::exitCodeIfRequested(arguments);
    return code ? *code : 64;
}
