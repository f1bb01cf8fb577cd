#include "core/profiles/ImportedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

ImportedFile failed(ImportedFile::Outcome outcome, int errorNumber = 0) {
    ImportedFile result;
    result.outcome = outcome;
    result.errorNumber = errorNumber;
    return result;
}

}  // namespace

ImportedFile ImportedFile::read(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer or a device. The
    // type is checked on the opened descriptor, so it is the file that is then read.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return failed(Outcome::unreadable, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return failed(Outcome::unreadable, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(Outcome::notRegularFile);
    }

    // The reported size is only a hint (a file may grow while it is read), so the read
    // itself stops at limit + 1 bytes (saturating, so the largest limit cannot wrap to 0).
    const std::size_t ceiling = limit == SIZE_MAX ? limit : limit + 1;
    ImportedFile result;
    result.outcome = Outcome::read;
    result.bytes.reserve(std::min<std::size_t>(ceiling, static_cast<std::size_t>(
                                                            std::max<off_t>(status.st_size, 0))));
    char buffer[16384];
    while (result.bytes.size() < ceiling) {
        const std::size_t wanted = std::min(sizeof buffer, ceiling - result.bytes.size());
        const ssize_t count = ::read(fd.get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(Outcome::unreadable, errno);
        }
        if (count == 0) {
            break;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (result.bytes.size() > limit) {
        return failed(Outcome::tooLarge);
    }
    return result;
}

}  // namespace morvanta
