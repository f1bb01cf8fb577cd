#include "tools/SealBundleCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/adapters/CodeSealing.h"
#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/InfoPlist.h"
#include "core/adapters/SealCryptography.h"
#include "core/foundation/Base64.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: morvanta-seal-bundle --generate-key KEY_FILE\n"
    "       morvanta-seal-bundle --anchors KEY_FILE TEAM...\n"
    "       morvanta-seal-bundle --key KEY_FILE --team TEAM BUNDLE\n"
    "       morvanta-seal-bundle --help\n";

constexpr const char* kHelp =
    "\n"
    "Morvanta launches an application only when its bundle carries a seal made with the key\n"
    "of a team that /etc/morvanta/code-signing-anchors.json trusts.\n"
    "\n"
    "  --generate-key KEY_FILE   make a new Ed25519 team key in KEY_FILE (PEM, mode 0600;\n"
    "                            an existing file is never replaced). Keep it private.\n"
    "  --anchors KEY_FILE TEAM...\n"
    "                            print the anchor file that trusts the key for each TEAM;\n"
    "                            install it as root-owned, mode 0644, at\n"
    "                            /etc/morvanta/code-signing-anchors.json\n"
    "  --key KEY_FILE --team TEAM BUNDLE\n"
    "                            seal BUNDLE as code of TEAM: lists every file under\n"
    "                            BUNDLE/Contents/ in BUNDLE/Contents/_CodeSignature/seal.json,\n"
    "                            naming the CFBundleIdentifier and MacOS/<CFBundleExecutable>\n"
    "                            of BUNDLE/Contents/Info.plist. Seal again after any change.\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed, 64 wrong usage.\n";

// Far larger than any PEM key; a bigger file is not one.
constexpr std::size_t kMaximumKeyFileSize = 64 * 1024;

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UsageError : CommandError {
    using CommandError::CommandError;
};

void generateKey(const fs::path& keyFile, std::ostream& out) {
    const auto pair = seal_crypto::ed25519Generate();
    const std::string pem = seal_crypto::ed25519PrivateKeyPem(pair.privateKey);
    const platform::UniqueFd fd(::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        throw CommandError(error == EEXIST ? keyFile.string() + " exists already; a key is never replaced"
                                           : "cannot create " + keyFile.string() + ": " + platform::systemErrorText(error));
    }
    // The mode is set outright, whatever the umask left.
    int error = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
    if (error == 0) {
        error = platform::writeAll(fd.get(), pem);
    }
    if (error == 0) {
        error = platform::syncFile(fd.get());
    }
    if (error != 0) {
        ::unlink(keyFile.c_str());
        throw CommandError("cannot write " + keyFile.string() + ": " + platform::systemErrorText(error));
    }
    out << "Wrote a new team key to " << keyFile.string() << " (mode 0600). Its public key: "
        << Base64::encode(pair.publicKey) << "\n";
}

std::string readKey(const fs::path& keyFile) {
    const platform::UniqueFd fd(::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        throw CommandError("cannot open the key " + keyFile.string() + ": " + platform::systemErrorText(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw CommandError("the key " + keyFile.string() + " is not a regular file");
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw CommandError("the key " + keyFile.string() + " has mode " + mode +
                           "; a private key must be readable by its owner alone (chmod 600)");
    }
    const auto read = platform::readBounded(fd.get(), kMaximumKeyFileSize);
    if (read.error != 0) {
        throw CommandError("cannot read the key " + keyFile.string() + ": " + platform::systemErrorText(read.error));
    }
    auto key = read.exceeded ? std::nullopt : seal_crypto::ed25519PrivateKeyFromPem(read.bytes);
    if (!key) {
        throw CommandError(keyFile.string() + " is not an Ed25519 private key in PEM form");
    }
    return std::move(*key);
}

void printAnchors(const fs::path& keyFile, const std::vector<std::string>& teams, std::ostream& out) {
    const std::string publicKey = Base64::encode(seal_crypto::ed25519PublicKey(readKey(keyFile)));
    nlohmann::ordered_json document;
    document["teams"] = nlohmann::ordered_json::object();
    for (const std::string& team : teams) {
        document["teams"][team] = publicKey;
    }
    const std::string text = document.dump(2);
    // Whatever is printed must be an anchor file Morvanta reads.
    if (!CodeSigningAnchors::parse(text)) {
        throw CommandError("the anchor file could not be made");
    }
    out << text << "\n";
}

void seal(const fs::path& keyFile, const std::string& team, const fs::path& bundle, std::ostream& out) {
    const std::string key = readKey(keyFile);
    const fs::path plistPath = bundle / "Contents" / "Info.plist";
    std::optional<InfoPlist> plist;
    try {
        plist = InfoPlist::read(plistPath);
    } catch (const std::exception&) {
        throw CommandError("cannot read " + plistPath.string() + " (an XML or binary property list)");
    }
    const auto required = [&](const char* name) {
        const auto value = plist->string(name);
        if (!value || value->empty()) {
            throw CommandError(plistPath.string() + " names no " + name);
        }
        return *value;
    };
    const SealIdentity identity{.identifier = required("CFBundleIdentifier"),
                                .teamIdentifier = team,
                                .executable = "MacOS/" + required("CFBundleExecutable")};
    try {
        const CodeSeal made = sealBundle(bundle, identity, key);
        out << "Sealed " << bundle.string() << ": " << made.files.size() << " files, identifier "
            << made.identifier << ", team " << made.teamIdentifier << ", executable " << made.executable << "\n";
    } catch (const SealingError& error) {
        throw CommandError(error.what());
    }
}

// The value after the option at `index`, which moves past it.
const std::string& valueOf(const std::vector<std::string>& arguments, std::size_t& index) {
    if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
        throw UsageError(arguments[index] + " needs a value");
    }
    return arguments[++index];
}

int run(const std::vector<std::string>& arguments, std::ostream& out) {
    std::optional<std::string> generate;
    std::optional<std::string> anchors;
    std::optional<std::string> key;
    std::optional<std::string> team;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            out << kUsage << kHelp;
            return 0;
        }
        if (argument == "--generate-key") {
            generate = valueOf(arguments, i);
        } else if (argument == "--anchors") {
            anchors = valueOf(arguments, i);
        } else if (argument == "--key") {
            key = valueOf(arguments, i);
        } else if (argument == "--team") {
            team = valueOf(arguments, i);
        } else if (argument.starts_with("-")) {
            throw UsageError("unknown option " + argument);
        } else {
            operands.push_back(argument);
        }
    }
    const int modes = int(generate.has_value()) + int(anchors.has_value()) + int(key.has_value() || team.has_value());
    if (modes != 1) {
        throw UsageError(modes == 0 ? "nothing to do" : "--generate-key, --anchors and --key go alone");
    }
    if (generate) {
        if (!operands.empty()) {
            throw UsageError("--generate-key takes no other argument");
        }
        generateKey(*generate, out);
    } else if (anchors) {
        if (operands.empty()) {
            throw UsageError("--anchors needs at least one team");
        }
        printAnchors(*anchors, operands, out);
    } else {
        if (!key || !team || operands.size() != 1) {
            throw UsageError("sealing needs --key KEY_FILE, --team TEAM and one BUNDLE");
        }
        seal(*key, *team, operands.front(), out);
    }
    return 0;
}

}  // namespace

int runSealBundleCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    try {
        return run(arguments, out);
    } catch (const UsageError& error) {
        err << "morvanta-seal-bundle: " << error.what() << "\n" << kUsage;
        return kSealBundleUsage;
    } catch (const std::exception& error) {
        err << "morvanta-seal-bundle: " << error.what() << "\n";
        return kSealBundleFailed;
    }
}

}  // namespace morvanta
