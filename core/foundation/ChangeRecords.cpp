/*
 * Writes, finds and removes change records, the JSON files a multi-file change leaves before it
 * starts. write encodes and size-checks the record, creates a private temporary under a random id,
 * writes and syncs it through the given FileWriter, publishes it with a no-replace rename and
 * syncs the folder. Any failure withdraws the file it made and throws the caller's error. find
 * lists the folder in name order, deletes this user's unpublished temporaries, and reads each
 * record name with owner, type and mode checks, a size bound and strict decoding. It reports each
 * unreadable record rather than throwing.
 */
#include "core/foundation/ChangeRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/StrictJson.h"
#include "platform/DirectoryStream.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using Json = nlohmann::json;
using platform::UniqueFd;

// Written into every record; decode refuses any other value, so a record of another version is
// reported, not acted on.
constexpr int kSchemaVersion = 1;

// True only for an object with exactly these keys: the size comparison excludes extra keys and
// contains excludes missing ones, given that the listed keys are distinct.
bool hasExactKeys(const Json& object, std::initializer_list<const char*> keys) {
    return object.is_object() && object.size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&](const char* key) { return object.contains(key); });
}

// Each time becomes a two-element array of seconds and nanoseconds, the shape that decodeVersion
// requires.
Json encodeVersion(const FileVersion& version) {
    return {{"device", version.device},
            {"inode", version.inode},
            {"size", version.size},
            {"modified", {version.modifiedSeconds, version.modifiedNanoseconds}},
            {"changed", {version.changedSeconds, version.changedNanoseconds}}};
}

std::optional<FileVersion> decodeVersion(const Json& json) {
    if (!hasExactKeys(json, {"device", "inode", "size", "modified", "changed"}) ||
        !json["device"].is_number_unsigned() || !json["inode"].is_number_unsigned() ||
        !json["size"].is_number_integer()) {
        return std::nullopt;
    }
    // Fills both outputs only after confirming an array of exactly two integers.
    const auto pair = [](const Json& value, std::int64_t& first, std::int64_t& second) {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
            !value[1].is_number_integer()) {
            return false;
        }
        first = value[0].get<std::int64_t>();
        second = value[1].get<std::int64_t>();
        return true;
    };
    FileVersion version;
    version.device = json["device"].get<std::uint64_t>();
    version.inode = json["inode"].get<std::uint64_t>();
    version.size = json["size"].get<std::int64_t>();
    if (!pair(json["modified"], version.modifiedSeconds, version.modifiedNanoseconds) ||
        !pair(json["changed"], version.changedSeconds, version.changedNanoseconds)) {
        return std::nullopt;
    }
    return version;
}

// The names in the folder; none when it cannot be listed.
std::vector<std::string> namesIn(int directoryFD) {
    std::vector<std::string> names;
    auto stream = platform::DirectoryStream::openAt(directoryFD, ".");
    // A listing that fails part-way is discarded whole, so find then sees no names rather than a
    // partial set.
    if (!stream || stream->readAllNames(names) != 0) {
        names.clear();
    }
    // The sort gives find its name order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

FileVersion FileVersion::of(const struct stat& info) {
    return FileVersion{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::int64_t>(info.st_size),
        .modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
        .modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec),
        .changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
        .changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec),
    };
}

Json ChangeRecords::encode(const ChangeRecord& record) {
    // The subject is written through upperString and read back through Uuid::parse.
    return {{"schemaVersion", kSchemaVersion},
            {"change", record.change},
            {"subject", record.subject.upperString()},
            {"list", encodeVersion(record.list)},
            {"details", record.details}};
}

std::optional<ChangeRecord> ChangeRecords::decode(const Json& json, std::string& problem) {
    // Cleared first, so problem is empty whenever a record is returned.
    problem.clear();
    if (!hasExactKeys(json, {"schemaVersion", "change", "subject", "list", "details"}) ||
        !json["schemaVersion"].is_number_integer() || json["schemaVersion"] != kSchemaVersion ||
        !json["change"].is_string() || !json["subject"].is_string() || !json["details"].is_object()) {
        problem = "unexpected record fields";
        return std::nullopt;
    }
    const auto subject = Uuid::parse(json["subject"].get<std::string>());
    const auto list = decodeVersion(json["list"]);
    if (!subject || !list) {
        problem = "unexpected record fields";
        return std::nullopt;
    }
    return ChangeRecord{json["change"].get<std::string>(), *subject, *list, json["details"]};
}

std::string ChangeRecords::write(int directoryFD, const ChangeRecord& record,
                                 const platform::FileWriter& files,
                                 const SecureFileSystem::ErrorBuilder& error) {
    // Strict error handling makes dump throw on invalid UTF-8 instead of replacing it.
    const std::string bytes = encode(record).dump(2, ' ', false, Json::error_handler_t::strict);
    // The limit is checked before anything is created, and find refuses larger files, so every
    // record written can be read back.
    if (bytes.size() > maximumBytes) {
        throw error("a change record is too large");
    }
    // A fresh id for each write keeps records apart, and if a name is already taken the no-replace
    // rename refuses.
    const Uuid id = Uuid::random();
    const std::string temporary = ProfilePaths::temporaryChangeRecordFileName(id);
    const std::string name = ProfilePaths::changeRecordFileName(id);
    // Named without its random part, so a failure reads the same every time.
    const std::string display = "a change record";
    const auto failed = [&](std::string_view step, int code) {
        return error(SecureFileSystem::systemCallDetail(step, display, code));
    };
    // Creation and fchmod failures carry the errno text in the same wording as the later steps,
    // and an owner, type or mode refusal gives a fixed text.
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [&](int code) { throw failed("create", code); },
        .aclClearFailed = error,
        .modeFailed = [&](int code) { throw failed("fchmod", code); },
        .rejected = [&](const SecureFileSystem::PrivateFileRejection&) {
            throw error(display + " failed owner/type/mode validation");
        },
        .aclCheckFailed = error,
    };
    UniqueFd fd = SecureFileSystem::createPrivateFileInPlace(directoryFD, temporary, display,
                                                             O_WRONLY, errors);
    struct stat created {};
    // The identity of the created file is kept, so cleanup removes only that file and not another
    // that has since taken its name; if fstat failed, cleanup is skipped.
    const bool identified = ::fstat(fd.get(), &created) == 0;
    // The steps run as write, fsync, rename, and step names the first one that fails, for example
    // "write failed for a change record: No space left on device".
    int code = files.write(fd.get(), bytes);
    std::string_view step = "write";
    if (code == 0) {
        step = "fsync";
        code = files.sync(fd.get());
    }
    if (code == 0) {
        step = "rename";
        code = platform::renameNoReplace(directoryFD, temporary, directoryFD, name);
    }
    // Closed before any withdrawal or throw.
    fd.reset();
    if (code != 0) {
        // The rename failed or never ran, so the file is still under its temporary name.
        if (identified) {
            SecureFileSystem::withdrawIfSameFile(directoryFD, temporary, SecureFileSystem::identityOf(created));
        }
        throw failed(step, code);
    }
    // The change may touch nothing before its record is known to survive a crash.
    if (const int syncError = files.sync(directoryFD); syncError != 0) {
        // After the rename the file is under its record name, so that name is withdrawn rather
        // than left as a record whose publication is not known to be durable.
        if (identified) {
            SecureFileSystem::withdrawIfSameFile(directoryFD, name, SecureFileSystem::identityOf(created));
        }
        throw error(SecureFileSystem::systemCallDetail("fsync of the folder of", display, syncError));
    }
    // remove takes this name once the change is done.
    return name;
}

int ChangeRecords::remove(int directoryFD, const std::string& name) noexcept {
    // Returns the errno, so ENOENT tells that the record was already gone.
    return ::unlinkat(directoryFD, name.c_str(), 0) == 0 ? 0 : errno;
}

std::vector<ChangeRecords::Found> ChangeRecords::find(int directoryFD) {
    std::vector<Found> found;
    for (const std::string& name : namesIn(directoryFD)) {
        struct stat info {};
        // Only a regular file owned by this user is deleted; anything else under a temporary name
        // is left alone and not reported.
        if (ProfilePaths::isTemporaryChangeRecordFileName(name)) {
            // Only a writer holding the store's lock makes one, and it publishes it before its
            // change begins: one still here was never acted on.
            if (::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
                (void)::unlinkat(directoryFD, name.c_str(), 0);
            }
            continue;
        }
        // Names that are neither a temporary nor a record are ignored entirely.
        if (!ProfilePaths::isChangeRecordFileName(name)) {
            continue;
        }
        Found entry{name, std::nullopt, {}};
        // O_NOFOLLOW refuses a link under the record's name, and O_NONBLOCK keeps a FIFO from
        // blocking the open.
        const UniqueFd fd(::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        // An open failure becomes the entry's problem and the entry is still returned.
        if (!fd) {
            entry.problem = SecureFileSystem::systemCallDetail("open", name, errno);
            found.push_back(std::move(entry));
            continue;
        }
        try {
            // Turns an owner, type or mode refusal into an exception that the catch below handles
            // with the rest.
            const auto reject = [](const SecureFileSystem::PrivateFileRejection&) {
                throw std::runtime_error("failed owner/type/mode validation");
            };
            (void)SecureFileSystem::requirePrivateRegularFile(
                fd.get(), name, SecureFileSystem::LinkCountRule::notExamined, reject,
                [](std::string detail) { return MorvantaCoreError::unsafeProfilePath(std::move(detail)); });
            // Reads at most maximumBytes; exceeded marks a longer file, which is reported instead
            // of being parsed truncated.
            platform::BoundedRead read = platform::readBounded(fd.get(), maximumBytes);
            if (read.error != 0) {
                entry.problem = SecureFileSystem::systemCallDetail("read", name, read.error);
            } else if (read.exceeded) {
                entry.problem = name + " is too large";
            } else {
                std::string problem;
                // Parsing refuses duplicate keys, then decode applies the exact-shape checks.
                entry.record = decode(parseJsonRejectingDuplicateKeys(read.bytes), problem);
                if (!entry.record) {
                    entry.problem = name + ": " + problem;
                }
            }
        } catch (const std::exception& failure) {
            // An entry with a problem never carries a record.
            entry.record.reset();
            entry.problem = name + ": " + failure.what();
        }
        found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace morvanta
