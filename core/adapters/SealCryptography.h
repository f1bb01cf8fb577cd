#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The digests, signature check and encodings of the code seal, over OpenSSL libcrypto.
namespace morvanta::seal_crypto {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Incremental SHA-256. Throws std::runtime_error when the library cannot set it up.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The 32 raw digest bytes; the object cannot be updated afterwards.
    [[nodiscard]] std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

[[nodiscard]] std::string sha256(std::string_view bytes);

// True only when `signature` is a valid Ed25519 signature of `message` by the raw 32-byte
// `publicKey`.
[[nodiscard]] bool ed25519Verify(std::string_view publicKey, std::string_view message,
                                 std::string_view signature);

// An Ed25519 key pair, raw 32-byte halves. The product only verifies; tests and the review
// composition sign with a pair made where it is used and never stored.
struct Ed25519KeyPair {
    std::string privateKey;
    std::string publicKey;

    // A fresh pair. Throws std::runtime_error when the library cannot make one.
    [[nodiscard]] static Ed25519KeyPair generate();
    // The 64-byte signature of `message`. Throws std::runtime_error when it cannot sign.
    [[nodiscard]] std::string sign(std::string_view message) const;
};

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string lowerHex(std::string_view bytes);

}  // namespace morvanta::seal_crypto
