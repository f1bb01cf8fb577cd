/*
 * Provides descriptor reads for the bundle checks. readInChunks drains a descriptor through a 64
 * KiB buffer and retries reads interrupted by a signal. readBounded builds on it to collect a
 * whole file up to a byte limit. readExactlyAt fills a buffer from a fixed offset with positioned
 * reads until the count is met or the file ends.
 */
#include "core/adapters/BundleFileReads.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace morvanta::bundle_io {

int readInChunks(int fd, const std::function<void(std::string_view)>& consume) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

std::optional<std::string> readBounded(int fd, std::size_t limit) {
    std::string content;
    bool tooLarge = false;
    const int error = readInChunks(fd, [&](std::string_view chunk) {
        // The test is written as limit minus size so it cannot overflow. Once over, later chunks
        // are still read but dropped, so the descriptor is drained to its end; for example, a
        // limit of 10 with 8 bytes held rejects a 3-byte chunk because 3 > 2.
        if (tooLarge || chunk.size() > limit - content.size()) {
            tooLarge = true;
            return;
        }
        content.append(chunk);
    });
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    if (tooLarge) {
        errno = E2BIG;
        return std::nullopt;
    }
    return content;
}

ExactRead readExactlyAt(int fd, std::uint64_t offset, void* buffer, std::size_t count,
                        int& error) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t position = offset + done;
        // A position past INT64_MAX cannot be expressed as an off_t, so it is reported as the end
        // of the file instead of reaching pread as a negative offset.
        if (position > static_cast<std::uint64_t>(INT64_MAX)) {
            return ExactRead::endOfFile;
        }
        const ssize_t got =
            ::pread(fd, bytes + done, count - done, static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return ExactRead::failed;
        }
        if (got == 0) {
            return ExactRead::endOfFile;
        }
        // pread may return fewer bytes than asked, so the loop resumes where it stopped.
        done += static_cast<std::size_t>(got);
    }
    return ExactRead::complete;
}

}  // namespace morvanta::bundle_io
