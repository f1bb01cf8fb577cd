/*
 * Checks that the fake answers each check from what was set: a path's own outcome, the default, or
 * the running outcome. Otherwise it throws its built-in error. It must also record every call in
 * order, failing ones included.
 */
#include "core/adapters/FakeCodeSignatureValidator.h"

#include <gtest/gtest.h>

#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

TEST(FakeCodeSignatureValidatorTest, AnswersAsSetAndRecordsCalls) {
    FakeCodeSignatureValidator fake;
    const CodeSignatureIdentity identity{"2DC432GLL2", std::string(40, 'a')};
    fake.setOutcome("/Applications/Codex.app", identity);
    fake.setRunningOutcome(MorvantaCoreError::untrustedCodeSignature("SecCodeCheckValidity: -67061"));

    EXPECT_EQ(fake.validateCode("/Applications/Codex.app", "req"), identity);
    // No default is set yet, so an unknown path fails with the built-in nothing-found detail.
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)fake.validateCode("/Other.app", "req"); }),
              "Untrusted Codex code signature: SecStaticCodeCreateWithPath: -67068.");
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)fake.validateRunningCode(42, "req"); }),
              "Untrusted Codex code signature: SecCodeCheckValidity: -67061.");
    // Setting a default afterwards changes the answer for the same path on the next call.
    fake.setDefaultOutcome(identity);
    EXPECT_EQ(fake.validateCode("/Other.app", "req2"), identity);

    // The two failing calls appear in the record too, in call order.
    const std::vector<FakeCodeSignatureValidator::Call> expected = {
        {std::filesystem::path("/Applications/Codex.app"), std::nullopt, "req"},
        {std::filesystem::path("/Other.app"), std::nullopt, "req"},
        {std::nullopt, 42, "req"},
        {std::filesystem::path("/Other.app"), std::nullopt, "req2"},
    };
    EXPECT_EQ(fake.calls(), expected);
}

}  // namespace
}  // namespace morvanta
