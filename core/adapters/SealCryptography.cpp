#include "core/adapters/SealCryptography.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace morvanta::seal_crypto {
namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;

KeyPointer privateKeyOf(std::string_view privateKey) {
    if (privateKey.size() != kEd25519PrivateKeySize) {
        throw std::runtime_error("an Ed25519 private key has 32 bytes");
    }
    KeyPointer key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(privateKey.data()),
                                                privateKey.size()),
                   &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("the Ed25519 private key is unusable");
    }
    return key;
}

std::string rawKey(const EVP_PKEY* key, bool isPrivate) {
    std::string bytes(isPrivate ? kEd25519PrivateKeySize : kEd25519PublicKeySize, '\0');
    std::size_t length = bytes.size();
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const int status = isPrivate ? EVP_PKEY_get_raw_private_key(key, out, &length)
                                 : EVP_PKEY_get_raw_public_key(key, out, &length);
    if (status != 1 || length != bytes.size()) {
        throw std::runtime_error("cannot read an Ed25519 key");
    }
    return bytes;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* digest = nullptr;
    ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->digest = EVP_MD_CTX_new();
    if (context_->digest == nullptr ||
        EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

std::string Sha256::finish() {
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->digest, reinterpret_cast<unsigned char*>(digest.data()),
                           &length) != 1) {
        throw std::runtime_error("SHA-256 final failed");
    }
    digest.resize(length);
    return digest;
}

std::string sha256(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Ed25519KeyPair ed25519Generate() {
    const KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    return {rawKey(key.get(), true), rawKey(key.get(), false)};
}

std::string ed25519PublicKey(std::string_view privateKey) {
    return rawKey(privateKeyOf(privateKey).get(), false);
}

std::string ed25519Sign(std::string_view privateKey, std::string_view message) {
    const KeyPointer key = privateKeyOf(privateKey);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(kEd25519SignatureSize, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != signature.size()) {
        throw std::runtime_error("cannot sign with the Ed25519 key");
    }
    return signature;
}

std::string ed25519PrivateKeyPem(std::string_view privateKey) {
    const KeyPointer key = privateKeyOf(privateKey);
    const BioPointer out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot encode the Ed25519 key");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

std::optional<std::string> ed25519PrivateKeyFromPem(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----\n";
    constexpr std::string_view kEnd = "-----END PRIVATE KEY-----\n";
    // One block and nothing around it: a file with more in it is not the key file we wrote.
    if (!pem.starts_with(kBegin) || !pem.ends_with(kEnd) || pem.find(kBegin, 1) != std::string_view::npos) {
        return std::nullopt;
    }
    // Never ask a terminal for a passphrase.
    constexpr auto kNoPassphrase = [](char*, int, int, void*) { return -1; };
    const BioPointer in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!in) {
        return std::nullopt;
    }
    const KeyPointer key(PEM_read_bio_PrivateKey(in.get(), nullptr, kNoPassphrase, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        return std::nullopt;
    }
    return rawKey(key.get(), true);
}

std::string lowerHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(kDigits[value >> 4]);
        text.push_back(kDigits[value & 0x0f]);
    }
    return text;
}

}  // namespace morvanta::seal_crypto

