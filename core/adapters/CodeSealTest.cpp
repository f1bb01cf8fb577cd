/*
 * Tests that a seal's document reads back to the same seal, that the canonical form and document
 * match the format byte for byte, and that parse refuses each kind of malformed input. The local
 * `document` helper rebuilds the JSON straight from the format, independently of
 * CodeSeal::document, so a change to the written form shows up as a test failure.
 */
#include "core/adapters/CodeSeal.h"
#include "core/foundation/Base64.h"
#include "core/adapters/SealCryptography.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include <string>
#include <vector>

namespace morvanta {
namespace {

// A seal that passes every check in parse: two files with well-formed lower-case digests, the
// executable among them, and a 64-byte signature.
CodeSeal sample() {
    CodeSeal seal;
    seal.identifier = "com.openai.codex";
    seal.teamIdentifier = "2DC432GLL2";
    seal.executable = "MacOS/Codex";
    seal.files = {{"Info.plist", std::string(64, 'a')}, {"MacOS/Codex", std::string(64, 'b')}};
    seal.signature = std::string(64, '\x01');
    return seal;
}

// The document of a seal, written here on its own from the format.
nlohmann::ordered_json document(const CodeSeal& seal) {
    nlohmann::ordered_json json;
    json["format"] = 1;
    json["identifier"] = seal.identifier;
    json["teamIdentifier"] = seal.teamIdentifier;
    json["executable"] = seal.executable;
    json["files"] = nlohmann::ordered_json::object();
    for (const auto& [path, digest] : seal.files) {
        json["files"][path] = digest;
    }
    json["signature"] = Base64::encode(seal.signature);
    return json;
}

TEST(CodeSealTest, ReadsItsDocumentAndCanonicalFormSeparatesFields) {
    EXPECT_EQ(CodeSeal::parse(document(sample()).dump(2)), sample());

    // Moving a character from one field to the next must change the signed bytes.
    auto shifted = sample();
    // The '2' moves from the start of the team identifier to the end of the identifier. The
    // fields' contents change but their joined text does not, so the canonical form must differ.
    shifted.identifier = "com.openai.codex2";
    shifted.teamIdentifier = "DC432GLL2";
    EXPECT_NE(shifted.canonicalForm(), sample().canonicalForm());
    auto renamed = sample();
    // This path imitates a path field followed by its digest field. At 78 bytes it gets the prefix
    // "78:", so it cannot be mistaken for the sample's two separate fields.
    renamed.files = {{"Info.plist\n64:" + std::string(64, 'a'), std::string(64, 'a')},
                     {"MacOS/Codex", std::string(64, 'b')}};
    EXPECT_NE(renamed.canonicalForm(), sample().canonicalForm());
}

// The format, byte for byte: seals made by other tools must keep verifying.
TEST(CodeSealTest, WritesTheDocumentedFormAndSignsTheDocumentedBytes) {
    // document() must match the helper's two-space dump plus a trailing newline exactly.
    EXPECT_EQ(sample().document(), document(sample()).dump(2) + "\n");
    EXPECT_EQ(CodeSeal::parse(sample().document()), sample());
    // Lengths follow the fields: 16 for the identifier, 10 for the team, 11 for the executable,
    // then "1:2" because the count "2" is one byte. Info.plist comes before MacOS/Codex because
    // 'I' sorts before 'M'.
    EXPECT_EQ(sample().canonicalForm(), "morvanta-code-seal\n1\n16:com.openai.codex\n10:2DC432GLL2\n11:MacOS/Codex\n"
                                        "1:2\n10:Info.plist\n64:" + std::string(64, 'a') + "\n11:MacOS/Codex\n64:" +
                                        std::string(64, 'b') + "\n");
}

// Each case starts from a valid document and breaks one rule of parse.
TEST(CodeSealTest, ParsingRefusesEveryOtherShape) {
    const auto good = document(sample());
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> change;
    };
    const std::vector<Case> cases = {
        {"extra key", [](auto& j) { j["extra"] = 1; }},
        {"missing key", [](auto& j) { j.erase("teamIdentifier"); }},
        {"format 2", [](auto& j) { j["format"] = 2; }},
        {"empty identifier", [](auto& j) { j["identifier"] = ""; }},
        {"team not a string", [](auto& j) { j["teamIdentifier"] = 7; }},
        {"executable not sealed", [](auto& j) { j["executable"] = "MacOS/Other"; }},
        {"absolute member", [](auto& j) { j["files"]["/etc/passwd"] = std::string(64, 'c'); }},
        {"dot-dot member", [](auto& j) { j["files"]["MacOS/../../x"] = std::string(64, 'c'); }},
        {"empty component", [](auto& j) { j["files"]["MacOS//x"] = std::string(64, 'c'); }},
        {"the seal itself listed", [](auto& j) { j["files"]["_CodeSignature/seal.json"] = std::string(64, 'c'); }},
        {"upper-case digest", [](auto& j) { j["files"]["Info.plist"] = std::string(64, 'A'); }},
        {"short digest", [](auto& j) { j["files"]["Info.plist"] = std::string(63, 'a'); }},
        {"short signature", [](auto& j) { j["signature"] = "AQID"; }},
        {"signature not Base64", [](auto& j) { j["signature"] = std::string(88, '*'); }},
    };
    for (const auto& c : cases) {
        // Each case works on a fresh copy, so earlier changes do not pile up.
        auto json = good;
        c.change(json);
        // The compact dump() is used to show that parse accepts any whitespace.
        EXPECT_EQ(CodeSeal::parse(json.dump()), std::nullopt) << c.name;
    }
    auto text = document(sample()).dump(2);
    // A JSON object cannot hold a key twice, so the repeated key is spliced into the text before
    // the existing "identifier".
    text.insert(text.find("\"identifier\""), "\"identifier\": \"x\",\n");
    EXPECT_EQ(CodeSeal::parse(text), std::nullopt) << "repeated key";
}

}  // namespace
}  // namespace morvanta
