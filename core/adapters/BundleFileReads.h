#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The file reads of the bundle checks, in one place until the shared platform file layer
// offers the same: chunked and bounded reads and an exact positioned read.
namespace morvanta::bundle_io {

// Reads `fd` to its end, handing each chunk to `consume`. Returns 0 or the errno.
int readInChunks(int fd, const std::function<void(std::string_view)>& consume);

// The whole content of `fd`; absent with errno set when a read fails, or with E2BIG when
// there are more than `limit` bytes (whatever size the file reports).
std::optional<std::string> readBounded(int fd, std::size_t limit);

enum class ExactRead { complete, endOfFile, failed };
// Exactly `count` bytes at `offset`; `error` gets the errno of a failed read.
ExactRead readExactlyAt(int fd, std::uint64_t offset, void* buffer, std::size_t count,
                        int& error);

}  // namespace morvanta::bundle_io
