// morvanta-seal-bundle: seals a fixture application bundle for tests.
//
//   morvanta-seal-bundle BUNDLE KEY_FILE IDENTIFIER TEAM EXECUTABLE
//
// Writes BUNDLE/Contents/_CodeSignature/seal.json listing every regular file under
// BUNDLE/Contents/ and signed with the raw 32-byte Ed25519 private key in KEY_FILE (made
// by the test at run time). TEAM may be empty; EXECUTABLE is the main executable's path
// relative to Contents/. Exit status 0: sealed; 64: bad usage; 70: sealing failed (the
// reason on standard error).

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/adapters/CodeSeal.h"
#include "core/adapters/SealedContents.h"
#include "platform/UniqueFd.h"

namespace {

using morvanta::CodeSeal;
using morvanta::platform::UniqueFd;

[[noreturn]] void failWith(const std::string& message) {
    std::fprintf(stderr, "morvanta-seal-bundle: %s\n", message.c_str());
    std::exit(70);
}

std::string sign(const std::string& privateKey, const std::string& message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(privateKey.data()),
                                     privateKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != signature.size()) {
        failWith("signing failed");
    }
    return signature;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: morvanta-seal-bundle BUNDLE KEY_FILE IDENTIFIER TEAM EXECUTABLE\n", stderr);
        return 64;
    }
    const std::string bundle = argv[1];
    std::ifstream keyFile(argv[2], std::ios::binary);
    const std::string privateKey((std::istreambuf_iterator<char>(keyFile)),
                                 std::istreambuf_iterator<char>());
    if (privateKey.size() != 32) {
        failWith("the key file must hold 32 bytes");
    }

    const UniqueFd contents(
        ::open((bundle + "/Contents").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents) {
        failWith("cannot open " + bundle + "/Contents");
    }
    const std::string signatureDirectory(CodeSeal::directoryName);
    if (::mkdirat(contents.get(), signatureDirectory.c_str(), 0755) != 0 && errno != EEXIST) {
        failWith("cannot create " + signatureDirectory);
    }

    CodeSeal seal;
    seal.identifier = argv[3];
    seal.teamIdentifier = argv[4];
    seal.executable = argv[5];
    try {
        for (const auto& [path, member] : morvanta::SealedContents::scan(contents.get())) {
            seal.files.emplace(path, member.digest);
        }
    } catch (const morvanta::SealedContentsError& error) {
        failWith(error.what());
    }
    seal.signature = sign(privateKey, seal.canonicalForm());

    std::string document;
    try {
        document = seal.toJson();
    } catch (const std::exception& error) {
        failWith(std::string("cannot write the seal: ") + error.what());
    }
    std::ofstream out(bundle + "/Contents/" + std::string(CodeSeal::relativePath),
                      std::ios::binary | std::ios::trunc);
    out << document;
    out.close();
    if (!out) {
        failWith("cannot write the seal");
    }
    return 0;
}
