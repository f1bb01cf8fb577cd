#include "core/profiles/CurlProcessRunner.h"

#include <stdexcept>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateTemporaryDirectory.h"

namespace morvanta {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

}  // namespace

std::string CurlProcessRunner::run(const std::vector<std::string>& arguments) const {
    try {
        // A fresh, empty home that only we can enter, removed again (with anything curl may
        // have left in it) when the run ends.
        const platform::PrivateTemporaryDirectory home(temporaryDirectory, "morvanta-curl");
        platform::ChildProcessOptions options;
        options.executable = executable;
        options.arguments = arguments;
        // Nothing of our own environment: a proxy variable or a configuration file found
        // through HOME could route the request around the proxy under test.
        options.environment = {
            "HOME=" + home.path().string(),
            "CURL_HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + home.path().string(),
            "PATH=/usr/bin:/bin",
        };
        options.output = platform::StandardStream::pipe();
        options.now = now;
        const auto result = platform::runToCompletion(
            std::move(options), platform::ChildRunLimits{now() + deadline, maximumOutputBytes, 0});
        if (!result.exitedWith(0)) {
            fail("curl failed");
        }
        return result.output;
    } catch (const MorvantaCoreError&) {
        throw;
    } catch (const std::exception&) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
}

}  // namespace morvanta
