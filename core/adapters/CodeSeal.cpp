/*
 * Builds, writes and reads the seal of a bundle. canonicalForm gives the length-prefixed bytes
 * that the signature covers, document gives the JSON text written to disk, and parse reads that
 * text back while refusing every other shape. parse uses isMemberPath to check the executable and
 * each listed path. Both canonicalForm and document walk `files` in map order, so equal seals
 * always give equal bytes. For a seal that meets parse's rules, parse(document()) returns an equal
 * seal, and sealing relies on that.
 */
#include "core/adapters/CodeSeal.h"
#include "core/foundation/Base64.h"

#include <nlohmann/json.hpp>

#include "core/adapters/SealCryptography.h"
#include "core/foundation/StrictJson.h"

namespace morvanta {
namespace {

// The tag and format number begin the signed bytes. Changing either one changes the canonical form
// of every seal.
constexpr std::string_view kCanonicalHeader = "morvanta-code-seal\n1\n";
constexpr int kFormat = 1;

// The length prefix keeps field boundaries unambiguous even when a value holds ':' or '\n'. For
// example, "MacOS/Codex" becomes "11:MacOS/Codex\n". The length counts bytes, not characters.
void appendField(std::string& out, std::string_view value) {
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
}

// A SHA-256 digest written as text is 64 hex digits. Upper case is refused so that each digest has
// only one accepted spelling.
bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CodeSeal::canonicalForm() const {
    std::string out(kCanonicalHeader);
    appendField(out, identifier);
    appendField(out, teamIdentifier);
    appendField(out, executable);
    // The file count comes before the pairs and marks where the list ends. With two files this
    // writes "1:2\n".
    appendField(out, std::to_string(files.size()));
    // std::map iterates by byte order of path, so the canonical form does not depend on the order
    // in which files were added.
    for (const auto& [path, digest] : files) {
        appendField(out, path);
        appendField(out, digest);
    }
    return out;
}

std::string CodeSeal::document() const {
    // ordered_json keeps insertion order, so keys come out as written here rather than sorted.
    nlohmann::ordered_json json;
    json["format"] = kFormat;
    json["identifier"] = identifier;
    json["teamIdentifier"] = teamIdentifier;
    json["executable"] = executable;
    json["files"] = nlohmann::ordered_json::object();
    for (const auto& [path, digest] : files) {
        json["files"][path] = digest;
    }
    // The signature is raw bytes, which cannot go into a JSON string as they are, so it is stored
    // as Base64.
    json["signature"] = Base64::encode(signature);
    return json.dump(2) + "\n";
}

bool CodeSeal::isMemberPath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        // When no '/' remains, end is npos and substr takes the rest of the text. For
        // "MacOS/Codex" the components are "MacOS" then "Codex", giving true. "/etc" and "a/" each
        // produce an empty component, giving false.
        const auto component = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<CodeSeal> CodeSeal::parse(std::string_view text) {
    nlohmann::json json;
    try {
        // Any syntax error or repeated key throws, and the seal is then absent.
        json = parseJsonRejectingDuplicateKeys(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    static const char* const kKeys[] = {"format",     "identifier", "teamIdentifier",
                                        "executable", "files",      "signature"};
    // The size must equal six and every expected key must be present, which together mean there
    // are no missing and no extra keys.
    if (!json.is_object() || json.size() != std::size(kKeys)) {
        return std::nullopt;
    }
    for (const char* key : kKeys) {
        if (!json.contains(key)) {
            return std::nullopt;
        }
    }
    const auto& format = json["format"];
    // is_number_integer rejects a floating-point 1.0 as well as any other value.
    if (!format.is_number_integer() || format.get<std::int64_t>() != kFormat) {
        return std::nullopt;
    }
    for (const char* key : {"identifier", "teamIdentifier", "executable", "signature"}) {
        if (!json[key].is_string()) {
            return std::nullopt;
        }
    }
    CodeSeal seal;
    seal.identifier = json["identifier"].get<std::string>();
    seal.teamIdentifier = json["teamIdentifier"].get<std::string>();
    seal.executable = json["executable"].get<std::string>();
    // The team identifier may be empty, but the identifier may not.
    if (seal.identifier.empty() || !isMemberPath(seal.executable)) {
        return std::nullopt;
    }
    const auto& files = json["files"];
    if (!files.is_object()) {
        return std::nullopt;
    }
    for (const auto& [path, digest] : files.items()) {
        // The seal cannot list its own path, because it cannot contain a digest of itself.
        if (!isMemberPath(path) || path == relativePath || !digest.is_string() ||
            !isLowerHexDigest(digest.get_ref<const std::string&>())) {
            return std::nullopt;
        }
        // Repeated keys were refused while parsing, so emplace never meets an existing path here.
        seal.files.emplace(path, digest.get<std::string>());
    }
    if (!seal.files.contains(seal.executable)) {
        return std::nullopt;
    }
    auto signature = Base64::decode(json["signature"].get<std::string>());
    // A string that is not Base64 and a decoded length other than the Ed25519 signature size are
    // both refused.
    if (!signature || signature->size() != seal_crypto::kEd25519SignatureSize) {
        return std::nullopt;
    }
    seal.signature = std::move(*signature);
    return seal;
}

}  // namespace morvanta
