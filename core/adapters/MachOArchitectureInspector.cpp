/*
 * Names the architectures of an executable file by reading its headers alone. architectures()
 * opens the file without blocking, measures its size once with lseek, and wraps the descriptor and
 * size in a HeaderReader. Every later read passes through that reader and is checked against the
 * measured size and a fixed buffer. The first four bytes choose the path: ELF identification goes
 * to elfArchitecture, a universal magic to universalArchitectures, and anything else is read as
 * one thin Mach-O header. The universal path checks each table entry's bounds, alignment and
 * overlap, matches it with the slice's own header, and names it, refusing duplicates before
 * sorting.
 */
#include "core/adapters/MachOArchitectureInspector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

// kMaximumSlices caps the table at 128 entries of at most 32 bytes, the capacity the table buffer
// is sized for. kMaximumAlignment keeps the alignment shift below 64 bits. kCapabilityMask covers
// the subtype's top byte, which is dropped before a name is looked up.
constexpr std::uint32_t kMaximumSlices = 128;
constexpr std::uint32_t kMaximumAlignment = 63;
constexpr std::uint32_t kCapabilityMask = 0xff000000U;

// Every failure becomes architectureInspectionFailed, with `detail` as its payload.
[[noreturn]] void fail(std::string detail) {
    throw MorvantaCoreError::architectureInspectionFailed(std::move(detail));
}

enum class ByteOrder { big, little };

// Example: bytes 01 02 03 04 give 0x01020304 in big order and 0x04030201 in little order.
std::uint32_t word32(const unsigned char* bytes, ByteOrder order) {
    if (order == ByteOrder::big) {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    }
    return (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[1]} << 8) | std::uint32_t{bytes[0]};
}

std::uint16_t word16(const unsigned char* bytes, ByteOrder order) {
    return order == ByteOrder::big
               ? static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1])
               : static_cast<std::uint16_t>((bytes[1] << 8) | bytes[0]);
}

// A 64-bit value made of two words, the more significant first in big-endian order.
std::uint64_t word64(const unsigned char* bytes, ByteOrder order) {
    const std::uint64_t first = word32(bytes, order);
    const std::uint64_t second = word32(bytes + 4, order);
    // In little order the first word is the low half, so the halves swap places.
    return order == ByteOrder::big ? (first << 32) | second : (second << 32) | first;
}

// Holds a descriptor it does not own (the caller's UniqueFd closes it) and the size measured at
// open, which every read is checked against.
class HeaderReader {
public:
    HeaderReader(int fd, std::uint64_t size, std::string path)
        : fd_(fd), size_(size), path_(std::move(path)) {}

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

    // `count` bytes at `offset`, only when both lie within the file; `truncated` is the
    // text of a read that does not.
    template <std::size_t N>
    std::array<unsigned char, N> read(std::uint64_t offset, std::size_t count,
                                      std::string_view truncated) const {
        // The tests run in this order so that none can wrap: offset against size first, then count
        // against what remains. Example: size 10, offset 8, count 4 fails because 4 > 10 - 8. The
        // count > N test keeps the copy inside the array.
        if (count > N || offset > size_ || count > size_ - offset) {
            fail(std::string(truncated));
        }
        std::string buffer(count, '\0');
        // ENODATA from this call is treated as a short read and reported with the caller's
        // truncation text. Any other nonzero code is reported with the system's text.
        const int error = platform::readExactlyAt(fd_, offset, buffer);
        if (error == ENODATA) {
            fail(std::string(truncated));  // the file shrank under the reader
        }
        if (error != 0) {
            fail(SecureFileSystem::systemCallDetail("read", path_, error));
        }
        // Bytes past `count` stay zero. Callers only look inside the span they asked for.
        std::array<unsigned char, N> bytes{};
        std::copy(buffer.begin(), buffer.end(), bytes.begin());
        return bytes;
    }

private:
    int fd_;
    std::uint64_t size_;
    std::string path_;
};

// kTruncatedHeader is used when the file itself ends too soon. kTruncatedSlice is used when a
// slice's declared size is too small for its header, even if the file holds more bytes.
constexpr std::string_view kTruncatedHeader = "Truncated Mach-O header";
constexpr std::string_view kTruncatedSlice = "Truncated Mach-O slice";

struct CpuPair {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
};

// The CPU type and subtype of the Mach-O header of one slice.
CpuPair sliceHeader(const HeaderReader& reader, std::uint64_t offset, std::uint64_t size) {
    // Checked against the slice's declared size, not the file's, so a slice declared as 3 bytes
    // fails here even when later bytes exist.
    if (size < 4) {
        fail(std::string(kTruncatedSlice));
    }
    const auto magicBytes = reader.read<4>(offset, 4, kTruncatedHeader);
    std::size_t headerSize = 0;
    ByteOrder order = ByteOrder::big;
    // The magic is read big-endian. A byte-swapped magic means the rest of the header is
    // little-endian.
    switch (word32(magicBytes.data(), ByteOrder::big)) {
        case 0xFEEDFACEU:
            headerSize = 28;
            break;
        case 0xFEEDFACFU:
            headerSize = 32;
            break;
        case 0xCEFAEDFEU:
            headerSize = 28;
            order = ByteOrder::little;
            break;
        case 0xCFFAEDFEU:
            headerSize = 32;
            order = ByteOrder::little;
            break;
        default:
            fail("Unsupported Mach-O magic");
    }
    // A 64-bit slice declared as 31 bytes fails here, even though its 4-byte magic read passed.
    if (size < headerSize) {
        fail(std::string(kTruncatedSlice));
    }
    const auto header = reader.read<32>(offset, headerSize, kTruncatedHeader);
    // The CPU type is at byte 4 and the subtype at byte 8, both in the header's own byte order.
    return CpuPair{word32(header.data() + 4, order), word32(header.data() + 8, order)};
}

// Looks up the type and subtype pair in a fixed table. Subtypes 0 and 1 of the arm64 type both
// give "arm64", so in a universal file they count as duplicates.
std::string architectureName(CpuPair cpu) {
    struct Row {
        std::uint32_t type;
        std::uint32_t subtype;
        std::string_view name;
    };
    static constexpr Row kNames[] = {
        {7, 3, "i386"},          {0x01000007, 3, "x86_64"}, {0x01000007, 8, "x86_64h"},
        {12, 0, "arm"},          {12, 9, "armv7"},          {12, 11, "armv7s"},
        {12, 12, "armv7k"},      {0x0100000C, 0, "arm64"},  {0x0100000C, 1, "arm64"},
        {0x0100000C, 2, "arm64e"}, {0x0200000C, 1, "arm64_32"},
    };
    // The capability byte is dropped for the lookup, so subtype 0x80000002 under the arm64 type
    // names "arm64e". The failure text below still prints the subtype unmasked.
    const std::uint32_t subtype = cpu.subtype & ~kCapabilityMask;
    for (const auto& row : kNames) {
        if (row.type == cpu.type && row.subtype == subtype) {
            return std::string(row.name);
        }
    }
    fail(fmt::format("Unsupported Mach-O CPU type/subtype: {}/{}", cpu.type, cpu.subtype));
}

// entrySize is 20 for a table with 32-bit offsets and sizes, and 32 for one with 64-bit fields.
struct FatLayout {
    std::size_t entrySize;
    ByteOrder order;
};

// Takes the magic as read big-endian; a byte-swapped value means a little-endian table. Any other
// value gives nullopt, and the caller then reads a thin header.
std::optional<FatLayout> fatLayout(std::uint32_t magic) {
    switch (magic) {
        case 0xCAFEBABEU:
            return FatLayout{20, ByteOrder::big};
        case 0xCAFEBABFU:
            return FatLayout{32, ByteOrder::big};
        case 0xBEBAFECAU:
            return FatLayout{20, ByteOrder::little};
        case 0xBFBAFECAU:
            return FatLayout{32, ByteOrder::little};
        default:
            return std::nullopt;
    }
}

// The slice count sits at byte 4, and the table starts right after it at byte 8.
std::vector<std::string> universalArchitectures(const HeaderReader& reader, FatLayout layout) {
    const auto countBytes = reader.read<4>(4, 4, kTruncatedHeader);
    const std::uint32_t count = word32(countBytes.data(), layout.order);
    // Zero slices and more than kMaximumSlices both fail before any table read.
    if (count < 1 || count > kMaximumSlices) {
        fail("Invalid Mach-O slice count");
    }
    // At most 128 * 32 = 4096 bytes, the buffer's size. Example: two 20-byte entries give a
    // 40-byte table, so headerEnd is 48 and no slice may start before byte 48.
    const std::size_t tableSize = count * layout.entrySize;
    const auto table = reader.read<kMaximumSlices * 32>(8, tableSize, kTruncatedHeader);
    const std::uint64_t headerEnd = 8 + tableSize;

    struct Range {
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<Range> ranges;
    std::vector<std::string> names;
    for (std::uint32_t index = 0; index < count; ++index) {
        const unsigned char* entry = table.data() + index * layout.entrySize;
        const CpuPair cpu{word32(entry, layout.order), word32(entry + 4, layout.order)};
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t alignment = 0;
        // A 20-byte entry holds a 32-bit offset, size and alignment at bytes 8, 12 and 16. A
        // 32-byte entry holds a 64-bit offset and size at bytes 8 and 16, a 32-bit alignment at
        // byte 24, and 4 trailing bytes that are not read.
        if (layout.entrySize == 20) {
            offset = word32(entry + 8, layout.order);
            size = word32(entry + 12, layout.order);
            alignment = word32(entry + 16, layout.order);
        } else {
            offset = word64(entry + 8, layout.order);
            size = word64(entry + 16, layout.order);
            alignment = word32(entry + 24, layout.order);
        }
        // size <= fileSize - offset (after offset <= fileSize), so offset + size never wraps.
        if (offset < headerEnd || offset > reader.size() || size > reader.size() - offset ||
            alignment > kMaximumAlignment || offset % (std::uint64_t{1} << alignment) != 0) {
            fail("Invalid Mach-O slice bounds or alignment");
        }
        const Range range{offset, offset + size};
        for (const auto& earlier : ranges) {
            // Ranges are half-open, so a slice ending at 4128 and one starting at 4128 are
            // adjacent, not overlapping. An empty slice never overlaps anything.
            const bool bothNonEmpty = range.start < range.end && earlier.start < earlier.end;
            if (bothNonEmpty && range.start < earlier.end && earlier.start < range.end) {
                fail("Overlapping Mach-O slices");
            }
        }
        // The slice's own header must match the table entry exactly, capability bits included,
        // because both pairs are compared before masking.
        const CpuPair own = sliceHeader(reader, offset, size);
        if (own.type != cpu.type || own.subtype != cpu.subtype) {
            fail("Mach-O slice architecture does not match FAT table");
        }
        auto name = architectureName(cpu);
        // Duplicates are judged by name, so two entries with different pairs but the same name are
        // refused.
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            fail("Duplicate Mach-O architecture");
        }
        names.push_back(std::move(name));
        ranges.push_back(range);
    }
    // Sorted so the result does not depend on the order of the table.
    std::sort(names.begin(), names.end());
    return names;
}

// The one machine of an ELF executable.
std::string elfArchitecture(const HeaderReader& reader) {
    constexpr std::string_view kTruncatedElf = "Truncated ELF header";
    const auto identification = reader.read<16>(0, 16, kTruncatedElf);
    // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding. The code
    // reads an encoding of 1 as little-endian and 2 as big-endian.
    const unsigned char elfClass = identification[4];
    const unsigned char data = identification[5];
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) {
        fail("Invalid ELF identification");
    }
    // The whole header of its class must be there: 52 bytes for 32-bit, 64 for 64-bit.
    const auto header = reader.read<64>(0, elfClass == 1 ? 52 : 64, kTruncatedElf);
    // The machine field sits at byte 18 in both classes.
    const std::uint16_t machine =
        word16(header.data() + 18, data == 1 ? ByteOrder::little : ByteOrder::big);
    switch (machine) {
        case 62:
            return "x86_64";
        case 183:
            return "arm64";
        case 3:
            return "i386";
        default:
            fail(fmt::format("Unsupported ELF machine: {}", machine));
    }
}

}  // namespace

std::vector<std::string> MachOArchitectureInspector::architectures(
    const std::filesystem::path& url) const {
    const std::string path = url.native();
    // O_NONBLOCK: a FIFO in the executable's place must fail, not hang the inspection.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        fail(SecureFileSystem::systemCallDetail("open", path, errno));
    }
    // Measures the size once. A FIFO, opened without blocking, fails here because lseek cannot
    // seek it.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        fail(SecureFileSystem::systemCallDetail("lseek", path, errno));
    }
    // Every read below goes through this one reader, so every bound is checked against this
    // measured size.
    const HeaderReader reader(fd.get(), static_cast<std::uint64_t>(end), path);

    const auto magicBytes = reader.read<4>(0, 4, kTruncatedHeader);
    // The ELF identification is compared byte by byte, before any Mach-O magic is tried.
    if (magicBytes == std::array<unsigned char, 4>{0x7f, 'E', 'L', 'F'}) {
        return {elfArchitecture(reader)};
    }
    if (const auto layout = fatLayout(word32(magicBytes.data(), ByteOrder::big))) {
        return universalArchitectures(reader, *layout);
    }
    // A thin file is treated as one slice spanning the whole file.
    return {architectureName(sliceHeader(reader, 0, reader.size()))};
}

}  // namespace morvanta
