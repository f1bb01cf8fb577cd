// morvanta-seal-bundle: seals a fixture application bundle for tests.
//
//   morvanta-seal-bundle BUNDLE KEY_FILE IDENTIFIER TEAM EXECUTABLE
//
// Writes BUNDLE/Contents/_CodeSignature/seal.json listing the SHA-256 of every regular
// file under BUNDLE/Contents/ and signed with the raw 32-byte Ed25519 private key in
// KEY_FILE (made by the test at run time). TEAM may be empty; EXECUTABLE is the main
// executable's path relative to Contents/. Exit status 0: sealed; 64: bad usage; 70:
// sealing failed (the reason on standard error).
//
// The tool writes the documented seal format on its own, without the library that checks
// it, so the tests hold the check to the format rather than to its own code.

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void failWith(const std::string& message) {
    std::fprintf(stderr, "morvanta-seal-bundle: %s\n", message.c_str());
    std::exit(70);
}

std::string sha256Hex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        failWith("cannot read " + path.string());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        failWith("SHA-256 failed");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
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

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Each field as its length in decimal, ':', its bytes and a newline.
void appendField(std::string& out, const std::string& value) {
    out += std::to_string(value.size()) + ":" + value + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: morvanta-seal-bundle BUNDLE KEY_FILE IDENTIFIER TEAM EXECUTABLE\n", stderr);
        return 64;
    }
    const fs::path contents = fs::path(argv[1]) / "Contents";
    const std::string identifier = argv[3];
    const std::string team = argv[4];
    const std::string executable = argv[5];
    std::ifstream keyFile(argv[2], std::ios::binary);
    const std::string privateKey((std::istreambuf_iterator<char>(keyFile)),
                                 std::istreambuf_iterator<char>());
    if (privateKey.size() != 32) {
        failWith("the key file must hold 32 bytes");
    }

    std::error_code error;
    fs::create_directories(contents / "_CodeSignature", error);
    if (error) {
        failWith("cannot create " + (contents / "_CodeSignature").string());
    }
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(contents, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status();
        const std::string path = it->path().lexically_relative(contents).generic_string();
        if (path == "_CodeSignature/seal.json" || fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            failWith("not a regular file: " + path);
        }
        files[path] = sha256Hex(it->path());
    }
    if (error) {
        failWith("cannot walk " + contents.string() + ": " + error.message());
    }

    std::string canonical = "morvanta-code-seal\n1\n";
    appendField(canonical, identifier);
    appendField(canonical, team);
    appendField(canonical, executable);
    appendField(canonical, std::to_string(files.size()));
    for (const auto& [path, digest] : files) {
        appendField(canonical, path);
        appendField(canonical, digest);
    }

    nlohmann::ordered_json seal;
    seal["format"] = 1;
    seal["identifier"] = identifier;
    seal["teamIdentifier"] = team;
    seal["executable"] = executable;
    seal["files"] = nlohmann::ordered_json::object();
    for (const auto& [path, digest] : files) {
        seal["files"][path] = digest;
    }
    seal["signature"] = base64(sign(privateKey, canonical));
    std::ofstream out(contents / "_CodeSignature" / "seal.json", std::ios::binary | std::ios::trunc);
    out << seal.dump(2) << "\n";
    out.close();
    if (!out) {
        failWith("cannot write the seal");
    }
    return 0;
}
