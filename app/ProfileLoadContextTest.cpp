/*
 * Tests the load-scoped memo and makeProfileLoadContext against test doubles. RecordingInspector
 * answers with an installation whose displayName is the name it was built with, records every
 * location it is asked for, and throws a failure set for one exact path. ObservingLifecycleService
 * records each observation, returns answers or failures set per profile, and otherwise reads as
 * stopped. The fixture builds a fresh temporary base directory and a fresh set of doubles for each
 * test.
 */
#include "app/ProfileLoadContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/SequentialUuidSource.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using testing::ObservingLifecycleService;
using testing::RecordingInspector;
using testing::SequentialUuidSource;

// A profile with its own number and name, carrying the given adapter identifier and bundle path.
// Tests give distinct numbers to distinct profiles.
AppProfile profileAt(std::uint64_t n, std::string adapterIdentifier, std::string bundlePath) {
    AppProfile profile = testing::namedProfile("Profile " + std::to_string(n), n);
    profile.adapterIdentifier = std::move(adapterIdentifier);
    profile.application.bundlePath = std::move(bundlePath);
    return profile;
}

// X.app is asked for first without a trailing slash, and Broken.app first with one. That shows the
// wrapped inspector receives the first spelling as given, while later spellings are answered from
// the memo.
TEST(LoadScopedInspectorTest, InspectsEachLocationOnceWhateverItsSpellingAndKeepsTheGivenText) {
    const auto wrapped = std::make_shared<RecordingInspector>();
    // The double fails only for this exact text. The other two spellings still fail, which shows
    // their failure comes from the memo and not from the double.
    wrapped->fail("/Applications/Broken.app/", MorvantaCoreError::bundleNotFound("/Applications/Broken.app"));
    const LoadScopedInspector memo(wrapped);

    const CodexInstallation first = memo.inspect("/Applications/X.app");
    EXPECT_EQ(memo.inspect("/Applications/X.app/"), first);
    EXPECT_EQ(memo.inspect("/Applications/./X.app"), first);
    // ".." is resolved lexically: Y/../X.app becomes X.app whether or not Y exists.
    EXPECT_EQ(memo.inspect("/Applications/Y/../X.app"), first);
    for (const char* spelling : {"/Applications/Broken.app/", "/Applications/Broken.app", "/Applications/./Broken.app"}) {
        try {
            (void)memo.inspect(spelling);
            ADD_FAILURE() << spelling << " did not fail";
        } catch (const MorvantaCoreError& error) {
            // Every spelling rethrows the same stored error with the same description.
            EXPECT_EQ(error.errorDescription(), "Codex bundle not found at /Applications/Broken.app.");
        }
    }

    // The wrapped inspector saw each location once, as it was first given.
    EXPECT_EQ(wrapped->requests(), (std::vector<std::string>{"/Applications/X.app", "/Applications/Broken.app/"}));
}

class ProfileLoadContextTest : public ::testing::Test {
protected:
    // Wraps the profiles in a confirmed snapshot and passes the fixture's doubles. revisions
    // defaults to empty, so every profile then reads revision 0.
    ProfileLoadContext make(const std::vector<AppProfile>& profiles, const InstallationViewState& defaultInstallation,
                            const std::map<Uuid, std::uint64_t>& revisions = {}) {
        return makeProfileLoadContext(ProfileCatalogSnapshot{profiles, ProfileCatalogDurability::confirmed}, base.path(),
                                      ProfileLoadInspectors{codex, claude, zcode, chrome}, *lifecycle,
                                      defaultInstallation, revisions);
    }

    testing::TempDirectory base;
    std::shared_ptr<RecordingInspector> codex = std::make_shared<RecordingInspector>("Codex");
    std::shared_ptr<RecordingInspector> claude = std::make_shared<RecordingInspector>("Claude");
    std::shared_ptr<RecordingInspector> zcode = std::make_shared<RecordingInspector>("ZCode");
    std::shared_ptr<RecordingInspector> chrome = std::make_shared<RecordingInspector>("Chrome");
    std::shared_ptr<ObservingLifecycleService> lifecycle = std::make_shared<ObservingLifecycleService>();
};

// Each case pairs an adapter identifier with the inspector whose name should come back.
TEST_F(ProfileLoadContextTest, TheAdapterIdentifierPicksTheInspectorAndAnUnknownOneIsCodex) {
    struct Case {
        std::string adapterIdentifier;
        std::string expectedInspector;
    };
    const std::vector<Case> cases{
        {std::string(CodexLaunchAdapter::adapterIdentifier), "Codex"},
        {std::string(ClaudeLaunchAdapter::adapterIdentifier), "Claude"},
        {std::string(ZCodeLaunchAdapter::adapterIdentifier), "ZCode"},
        {std::string(ChromeLaunchAdapter::adapterIdentifier), "Chrome"},
        {"com.example.adapter.unknown", "Codex"},
        {"", "Codex"},
        // Decided by the adapter identifier alone, never by the bundle identifier.
        {"COM.MORVANTA.ADAPTER.CHROME", "Codex"},
    };
    std::uint64_t n = 0;
    for (const Case& c : cases) {
        ++n;
        AppProfile profile = profileAt(n, c.adapterIdentifier, "/Applications/Bundle " + std::to_string(n) + ".app");
        // Every profile carries Chrome's bundle identifier, yet only the Chromium adapter
        // identifier reaches the Chrome inspector.
        profile.application.bundleIdentifier = "com.google.Chrome";
        const ProfileLoadContext context = make({profile}, InstallationViewState::loading());
        const CodexInstallation* installation = context.installations.at(profile.id).installation();
        ASSERT_NE(installation, nullptr) << c.adapterIdentifier;
        EXPECT_EQ(installation->displayName, c.expectedInspector) << c.adapterIdentifier;
    }
}

// Profiles 1 to 3 spell the default Codex location three ways; profile 4's unknown adapter counts
// as Codex, so it also takes the default installation. Profile 5 is Claude at the same path and is
// inspected. Profiles 6 and 7 are one non-default bundle and cost a single inspection.
TEST_F(ProfileLoadContextTest, CodexProfilesAtTheDefaultLocationTakeTheDefaultInstallation) {
    const std::string codexAdapter(CodexLaunchAdapter::adapterIdentifier);
    const std::vector<AppProfile> profiles{
        profileAt(1, codexAdapter, "/Applications/ChatGPT.app"),
        profileAt(2, codexAdapter, "/Applications/ChatGPT.app/"),
        profileAt(3, codexAdapter, "/Applications/./ChatGPT.app"),
        profileAt(4, "com.example.adapter.unknown", "/Applications/ChatGPT.app"),
        // Another application at that place is inspected by its own inspector.
        profileAt(5, std::string(ClaudeLaunchAdapter::adapterIdentifier), "/Applications/ChatGPT.app"),
        // Two spellings of one other bundle: inspected once.
        profileAt(6, codexAdapter, "/Applications/Codex Beta.app"),
        profileAt(7, codexAdapter, "/Applications/Codex Beta.app/"),
    };
    // An unavailable default is passed so equality proves the default was used: a successful
    // inspection would never produce this value.
    const InstallationViewState unavailable = InstallationViewState::unavailable("Codex bundle not found.");

    const ProfileLoadContext context = make(profiles, unavailable);

    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(context.installations.at(profiles[i].id), unavailable) << profiles[i].application.bundlePath;
    }
    EXPECT_EQ(context.installations.at(profiles[4].id).installation()->displayName, "Claude");
    // Equal because the second spelling was answered from the memo filled by the first.
    EXPECT_EQ(context.installations.at(profiles[5].id), context.installations.at(profiles[6].id));
    // The Codex inspector never sees any spelling of the default location, only the beta bundle's
    // first spelling.
    EXPECT_EQ(codex->requests(), std::vector<std::string>{"/Applications/Codex Beta.app"});
    EXPECT_EQ(claude->requests(), std::vector<std::string>{"/Applications/ChatGPT.app"});
}

// An inspection failure becomes an unavailable state with the error's description, and the
// profile's diagnostics and lifecycle state are still produced.
TEST_F(ProfileLoadContextTest, AnInspectionFailureBecomesThatProfilesUnavailableState) {
    const AppProfile profile = profileAt(1, std::string(CodexLaunchAdapter::adapterIdentifier), "/Applications/Gone.app");
    codex->fail("/Applications/Gone.app", MorvantaCoreError::bundleNotFound("/Applications/Gone.app"));

    const ProfileLoadContext context = make({profile}, InstallationViewState::loading());

    EXPECT_EQ(context.installations.at(profile.id),
              InstallationViewState::unavailable("Codex bundle not found at /Applications/Gone.app."));
    EXPECT_TRUE(context.diagnostics.contains(profile.id)) << "the rest of the profile is still read";
    EXPECT_TRUE(context.lifecycleStates.contains(profile.id));
}

// The three identity errors must become recoveryRequired and the other core errors
// statusUnavailable, each carrying the error's description.
TEST_F(ProfileLoadContextTest, AnObservationFailureBecomesRecoveryRequiredOrStatusUnavailable) {
    const Uuid id = SequentialUuidSource::nth(1001);
    struct Case {
        MorvantaCoreError error;
        bool recovery;
    };
    const std::vector<Case> cases{
        {MorvantaCoreError::profileRecoveryRequired(id), true},
        {MorvantaCoreError::processIdentityLost(id), true},
        {MorvantaCoreError::runIdentityMismatch(), true},
        {MorvantaCoreError::proxyDisconnected(), false},
        {MorvantaCoreError::profileIdentifierMismatch(), false},
    };
    const AppProfile profile = profileAt(1, std::string(CodexLaunchAdapter::adapterIdentifier), "/Applications/X.app");
    // Each case sets a new failure for the same profile and runs a fresh load.
    for (const Case& c : cases) {
        lifecycle->fail(profile.id, c.error);
        const ProfileLoadContext context = make({profile}, InstallationViewState::loading());
        const std::string description = c.error.errorDescription();
        EXPECT_EQ(context.lifecycleStates.at(profile.id),
                  c.recovery ? ProfileLifecycleViewState::recoveryRequired(description)
                             : ProfileLifecycleViewState::statusUnavailable(description))
            << description;
    }
}

// The first profile has no set answer and reads as stopped; the second returns the state set for
// it. Only the second is given revision 7, so the first gets 0.
TEST_F(ProfileLoadContextTest, EachProfileIsObservedWithItsPathsAndCarriesItsRevision) {
    const std::string codexAdapter(CodexLaunchAdapter::adapterIdentifier);
    const AppProfile first = profileAt(1, codexAdapter, "/Applications/X.app");
    const AppProfile second = profileAt(2, codexAdapter, "/Applications/X.app");
    const ProfileLifecycleViewState running = ProfileLifecycleViewState::recovering();
    lifecycle->answer(second.id, running);

    const ProfileLoadContext context = make({first, second}, InstallationViewState::loading(), {{second.id, 7}});

    const auto observations = lifecycle->observations();
    // Observations arrive in catalog order, each with that profile's paths under the fixture's
    // base directory.
    ASSERT_EQ(observations.size(), 2U);
    EXPECT_EQ(observations[0].profileID, first.id);
    EXPECT_EQ(observations[0].paths, ProfilePaths(first.id, base.path()));
    EXPECT_EQ(observations[1].paths, ProfilePaths(second.id, base.path()));
    EXPECT_EQ(context.lifecycleStates.at(first.id), ProfileLifecycleViewState::stopped());
    EXPECT_EQ(context.lifecycleStates.at(second.id), running);
    EXPECT_EQ(context.observedLifecycleRevisions, (std::map<Uuid, std::uint64_t>{{first.id, 0}, {second.id, 7}}));
    // The real diagnostics of a tree that does not exist yet.
    ASSERT_TRUE(context.diagnostics.contains(first.id));
    EXPECT_EQ(context.diagnostics.at(first.id).profileID, first.id);
    // The base directory is empty, yet the real diagnostics still produce a report with checks for
    // the profile.
    EXPECT_FALSE(context.diagnostics.at(first.id).checks.empty());
}

}  // namespace
}  // namespace morvanta
