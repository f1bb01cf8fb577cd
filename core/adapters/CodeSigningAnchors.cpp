/*
 * Holds trusted Ed25519 public keys by team and builds them from a strict JSON document. load
 * checks the file's type, owner and mode on the opened descriptor before reading a bounded amount,
 * then hands the text to parse. Every failure in load returns empty anchors instead of an error,
 * so no team then has a key.
 */
#include "core/adapters/CodeSigningAnchors.h"
#include "core/foundation/Base64.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/adapters/SealCryptography.h"
#include "core/foundation/StrictJson.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {

std::optional<std::string> CodeSigningAnchors::key(std::string_view team) const {
    // keysByTeam_ uses std::less<>, so find takes the string_view without building a string.
    // Matching is exact and case-sensitive.
    const auto found = keysByTeam_.find(team);
    if (found == keysByTeam_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<CodeSigningAnchors> CodeSigningAnchors::parse(std::string_view text) {
    nlohmann::json json;
    try {
        json = parseJsonRejectingDuplicateKeys(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The top level must be an object whose only key is "teams", and "teams" must itself be an
    // object.
    if (!json.is_object() || json.size() != 1 || !json.contains("teams") ||
        !json["teams"].is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> keys;
    for (const auto& [team, encoded] : json["teams"].items()) {
        if (team.empty() || !encoded.is_string()) {
            return std::nullopt;
        }
        auto key = Base64::decode(encoded.get_ref<const std::string&>());
        // A key must decode to exactly the Ed25519 public key size.
        if (!key || key->size() != seal_crypto::kEd25519PublicKeySize) {
            return std::nullopt;
        }
        keys.emplace(team, std::move(*key));
    }
    return CodeSigningAnchors(std::move(keys));
}

CodeSigningAnchors CodeSigningAnchors::load(const std::filesystem::path& path) {
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return {};
    }
    struct stat status {};
    // fstat on the descriptor checks the very file that will be read, rather than looking the path
    // up a second time.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    const auto text = platform::readBounded(fd.get(), maximumFileSize);
    if (text.error != 0 || text.exceeded) {
        return {};
    }
    // Malformed text gives empty anchors rather than an absent value.
    return parse(text.bytes).value_or(CodeSigningAnchors());
}

CodeSigningAnchors CodeSigningAnchors::loadInstalled() {
    return load(std::filesystem::path(installedPath));
}

}  // namespace morvanta
