#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The digests, signature check and encodings of the code seal, over OpenSSL libcrypto.
namespace morvanta::seal_crypto {

inline constexpr std::size_t kEd25519PrivateKeySize = 32;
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

// A new Ed25519 key pair, raw bytes. Throws std::runtime_error when the library cannot
// make one.
struct Ed25519KeyPair {
    std::string privateKey;
    std::string publicKey;
};
[[nodiscard]] Ed25519KeyPair ed25519Generate();

// The raw public key of the raw 32-byte `privateKey`; the 64-byte signature of `message`
// by it. Both throw std::runtime_error for a key of another size or a library failure.
[[nodiscard]] std::string ed25519PublicKey(std::string_view privateKey);
[[nodiscard]] std::string ed25519Sign(std::string_view privateKey, std::string_view message);

// A private key as the PEM text of its PKCS#8 form ("-----BEGIN PRIVATE KEY-----", what
// `openssl genpkey -algorithm ed25519` writes), and back: absent for any text that is not
// exactly one such Ed25519 key.
[[nodiscard]] std::string ed25519PrivateKeyPem(std::string_view privateKey);
[[nodiscard]] std::optional<std::string> ed25519PrivateKeyFromPem(std::string_view pem);

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string lowerHex(std::string_view bytes);

}  // namespace morvanta::seal_crypto
