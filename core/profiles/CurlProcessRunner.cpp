#include "core/profiles/CurlProcessRunner.h"

#include <fcntl.h>
#include <stdlib.h>

#include <stdexcept>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/ChildProcess.h"
#include "platform/DirectoryTreeRemoval.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// A fresh, empty directory that only we can enter, removed again (with anything curl
// may have left in it) when the run ends.
class PrivateEmptyDirectory {
public:
    explicit PrivateEmptyDirectory(const std::filesystem::path& parent) {
        std::string pattern = (parent / "morvanta-curl-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        path_ = pattern;
    }
    ~PrivateEmptyDirectory() {
        const UniqueFd parent(
            ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent) {
            (void)platform::DirectoryTreeRemoval::removeTree(parent.get(), path_.filename().string());
        }
    }
    PrivateEmptyDirectory(const PrivateEmptyDirectory&) = delete;
    PrivateEmptyDirectory& operator=(const PrivateEmptyDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

std::string CurlProcessRunner::run(const std::vector<std::string>& arguments) const {
    try {
        const PrivateEmptyDirectory home(temporaryDirectory);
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
