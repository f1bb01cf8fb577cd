#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProcessSupervisor.h"
#include "platform/ChildProcess.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/ChildReport.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Uuid kProfile = *Uuid::parse("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const std::string kChromeTeam(ChromeBundleInspector::expectedTeamIdentifier);

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The README's how-to: the section and, inside it, the Info.plist it gives for Chromium.
std::string howTo() {
    const std::string readme = readText(MORVANTA_README);
    const auto start = readme.find("### Making an application launchable");
    const auto end = readme.find("\n## ", start);
    return start == std::string::npos ? std::string() : readme.substr(start, end - start);
}

std::string infoPlistOf(const std::string& section, const std::string& version) {
    const auto start = section.find("<?xml");
    const auto end = section.find("</plist>", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string plist = section.substr(start, end + 8 - start) + "\n";
    for (auto at = plist.find("$version"); at != std::string::npos; at = plist.find("$version")) {
        plist.replace(at, 8, version);
    }
    return plist;
}

platform::ChildRunResult runTool(const std::vector<std::string>& arguments) {
    platform::ChildProcessOptions options;
    options.executable = MORVANTA_SEAL_BUNDLE_PROGRAM;
    options.arguments = arguments;
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    return platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + testing::kEventWaitLimit});
}

// The README's steps from a team key to a launched Chrome profile, with the program this
// build made, on a bundle laid out as the README lays out Chromium (the executable is a
// test program that reports how it was started). The anchors are taken as the tool prints
// them, never from /etc; that the installed file must be root's and written by no one else
// is CodeSigningAnchors' own test.
class SealBundleHowToTest : public ::testing::Test {
protected:
    void TearDown() override { testing::endLeftoverChildren(); }

    testing::TempDirectory temp_;
    fs::path key_ = temp_.path() / "team.key";
    fs::path app_ = temp_.path() / "Applications" / "Google Chrome.app";
    fs::path base_ = temp_.path() / "base";
    fs::path report_ = temp_.path() / "report";
};

TEST_F(SealBundleHowToTest, TheReadmeStepsMakeChromiumLaunchableAsGoogleChrome) {
    // The commands the README gives are the ones run below.
    const std::string section = howTo();
    ASSERT_FALSE(section.empty()) << "the README has no how-to section";
    for (const char* step : {R"($seal --generate-key "$key")",
                             R"(cp -r /usr/lib/chromium/. "$app/Contents/MacOS/")",
                             R"(chmod -R go-w,a+rX "$app")",
                             R"("$seal" --key "$key" --team EQHXZ8M8AV "$app")",
                             R"($seal --anchors "$key" EQHXZ8M8AV > ~/morvanta-anchors.json)",
                             "install -D -o root -g root -m 0644 ~/morvanta-anchors.json /etc/morvanta/code-signing-anchors.json"}) {
        EXPECT_NE(section.find(step), std::string::npos) << "the README no longer says: " << step;
    }

    // A team key, readable by its owner alone.
    const auto made = runTool({"--generate-key", key_.string()});
    ASSERT_TRUE(made.exitedWith(0)) << made.error;
    struct stat status {};
    ASSERT_EQ(::stat(key_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);

    // The bundle: the application's folder under Contents/MacOS, the README's Info.plist.
    fs::create_directories(app_ / "Contents" / "MacOS" / "locales");
    fs::copy_file(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-report", app_ / "Contents" / "MacOS" / "chromium");
    std::ofstream(app_ / "Contents" / "MacOS" / "locales" / "en-US.pak") << "resources";
    const std::string plist = infoPlistOf(section, "156.0.8078.149");
    ASSERT_FALSE(plist.empty()) << "the README gives no Info.plist";
    std::ofstream(app_ / "Contents" / "Info.plist") << plist;

    const auto sealed = runTool({"--key", key_.string(), "--team", kChromeTeam, app_.string()});
    ASSERT_TRUE(sealed.exitedWith(0)) << sealed.error;
    const auto anchorsFile = runTool({"--anchors", key_.string(), kChromeTeam});
    ASSERT_TRUE(anchorsFile.exitedWith(0)) << anchorsFile.error;
    const auto anchors = CodeSigningAnchors::parse(anchorsFile.output);
    ASSERT_TRUE(anchors) << anchorsFile.output;

    // What Morvanta's Chrome inspector then finds.
    const auto validator = std::make_shared<SecurityCodeSignatureValidator>(*anchors);
    const auto inspector =
        std::make_shared<ChromeBundleInspector>(validator, std::make_shared<MachOArchitectureInspector>());
    const CodexInstallation installation = inspector->inspect(app_);
    EXPECT_EQ(installation.displayName, "Chromium");
    EXPECT_EQ(installation.marketingVersion, "156.0.8078.149");
    EXPECT_EQ(installation.executableURL, app_ / "Contents" / "MacOS" / "chromium");
    EXPECT_EQ(installation.compatibilityStatus, CodexCompatibilityStatus::verified);

    // A profile made and launched.
    ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
    const ProfilePaths paths(kProfile, base_);
    ProfilePreparer(base_).prepare(paths);
    const fs::path home = temp_.path();
    const ChromeLaunchAdapter chrome(inspector, validator, ProfilePreparer(base_),
                                     [home] { return std::optional(home.string()); });
    ProcessSupervisor supervisor;
    const auto plan = chrome.makeLaunchPlan(installation, paths, std::nullopt,
                                            {{"MORVANTA_TEST_REPORT", report_.string()}}, {});
    const ProcessSnapshot run = chrome.launch(plan, supervisor);
    // The stand-in writes its report and exits; the run then waits for confirmation.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    for (auto state = supervisor.status(kProfile, paths);
         (!state || state->state != ProcessRunState::managedGroupStoppedAwaitingConfirmation) &&
         std::chrono::steady_clock::now() < deadline;
         state = supervisor.status(kProfile, paths)) {
        std::this_thread::sleep_for(5ms);
    }
    supervisor.confirmCompletion(kProfile, run.runID, paths);
    const auto report = testing::ChildReport::read(report_);
    ASSERT_FALSE(report.arguments.empty());
    EXPECT_EQ(report.arguments.front(), "--user-data-dir=" + paths.userData.string());
}

}  // namespace
}  // namespace morvanta
