#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The seal of an application bundle, kept at Contents/_CodeSignature/seal.json. It names
// the code (its identifier and team), the main executable, and the SHA-256 of every
// regular file under Contents/ except the seal itself, by path relative to Contents/, and
// carries an Ed25519 signature over the canonical form of all of that.
//
// This is Morvanta's own signing scheme, not one the operating system knows: nothing
// stops a sealed bundle from being changed or an unsealed program from running. The seal
// only lets Morvanta notice a change before it launches something.
struct CodeSeal {
    static constexpr std::string_view fileName = "seal.json";
    static constexpr std::string_view directoryName = "_CodeSignature";
    // The seal's own path relative to Contents/, the one file the seal does not list.
    static constexpr std::string_view relativePath = "_CodeSignature/seal.json";

    std::string identifier;
    std::string teamIdentifier;  // may be empty: code sealed without a team
    std::string executable;      // the main executable, relative to Contents/
    // Relative path -> lower-case hexadecimal SHA-256 of the file's bytes.
    std::map<std::string, std::string> files;
    std::string signature;  // 64 raw bytes

    bool operator==(const CodeSeal&) const = default;

    // The bytes the signature covers: every field but the signature, each as its length
    // in decimal, ':', its bytes and a newline, files in byte order of their paths.
    [[nodiscard]] std::string canonicalForm() const;

    // The JSON document that parse reads, keys in the order below, ending in a newline.
    [[nodiscard]] std::string document() const;

    // Reads the JSON document: {"format": 1, "identifier": ..., "teamIdentifier": ...,
    // "executable": ..., "files": {"<path>": "<digest>", ...}, "signature": "<Base64>"}.
    // Strict: exactly the six keys once each, format 1, a non-empty identifier,
    // well-formed relative paths, 64 hexadecimal digits per file, the executable among
    // the files and a 64-byte signature. Absent for anything else.
    [[nodiscard]] static std::optional<CodeSeal> parse(std::string_view json);

    // Whether `path` can be a member's name: relative, '/'-separated, no empty, "." or
    // ".." component, no NUL.
    [[nodiscard]] static bool isMemberPath(std::string_view path);
};

}  // namespace morvanta
