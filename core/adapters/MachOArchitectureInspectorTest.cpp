/*
 * Writes crafted executable headers into a temporary file and checks the names or failure detail
 * that MachOArchitectureInspector returns. put32 and put64 write words in either byte order.
 * machHeader, universal and elfHeader assemble headers in the layouts the inspector reads, and
 * slice and manyArm64Slices make table entries carrying their header bytes. inspect() folds
 * success and failure into one string, so each case compares a single expected text.
 */
#include "core/adapters/MachOArchitectureInspector.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

enum class Order { big, little };

// Example: 0x01020304 gives bytes 01 02 03 04 in big order and 04 03 02 01 in little order.
void put32(std::string& out, std::uint32_t value, Order order) {
    for (int i = 0; i < 4; ++i) {
        const int shift = order == Order::big ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// The high word goes first only in big order, matching how the inspector combines two words.
void put64(std::string& out, std::uint64_t value, Order order) {
    const auto high = static_cast<std::uint32_t>(value >> 32);
    const auto low = static_cast<std::uint32_t>(value);
    put32(out, order == Order::big ? high : low, order);
    put32(out, order == Order::big ? low : high, order);
}

constexpr std::uint32_t kX86_64 = 0x01000007;
constexpr std::uint32_t kArm64 = 0x0100000C;

// A Mach-O header (no load commands), as a slice or a whole thin file holds it.
std::string machHeader(std::uint32_t type, std::uint32_t subtype, bool is64 = true,
                       Order order = Order::little) {
    std::string out;
    put32(out, is64 ? 0xFEEDFACFU : 0xFEEDFACEU, order);
    put32(out, type, order);
    put32(out, subtype, order);
    out.resize(is64 ? 32 : 28, '\0');
    return out;
}

struct Entry {
    std::uint32_t type;
    std::uint32_t subtype;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t alignment;
    std::string content;  // placed at `offset` unless empty
};

// A universal file: header, table of `entries` (whose count may be overridden), then each
// entry's content at its offset.
std::string universal(const std::vector<Entry>& entries, bool wide = false, Order order = Order::big,
                      std::optional<std::uint32_t> count = std::nullopt) {
    std::string out;
    const std::uint32_t magic = wide ? 0xCAFEBABFU : 0xCAFEBABEU;
    put32(out, magic, order);
    put32(out, count.value_or(static_cast<std::uint32_t>(entries.size())), order);
    for (const auto& entry : entries) {
        put32(out, entry.type, order);
        put32(out, entry.subtype, order);
        if (wide) {
            put64(out, entry.offset, order);
            put64(out, entry.size, order);
            put32(out, entry.alignment, order);
            // The last word of a wide entry is padding the inspector does not read.
            put32(out, 0, order);
        } else {
            // The narrow table cuts offset and size to 32 bits.
            put32(out, static_cast<std::uint32_t>(entry.offset), order);
            put32(out, static_cast<std::uint32_t>(entry.size), order);
            put32(out, entry.alignment, order);
        }
    }
    for (const auto& entry : entries) {
        if (entry.content.empty()) {
            continue;
        }
        // The file grows with zeros up to the content's end before the content is placed.
        if (out.size() < entry.offset + entry.content.size()) {
            out.resize(entry.offset + entry.content.size(), '\0');
        }
        out.replace(entry.offset, entry.content.size(), entry.content);
    }
    return out;
}

// A 64-bit little-endian header placed at `offset` with alignment 4, so the offset must be a
// multiple of 16. The declared size is the header's length, 32.
Entry slice(std::uint32_t type, std::uint32_t subtype, std::uint64_t offset) {
    const auto header = machHeader(type, subtype);
    return Entry{type, subtype, offset, header.size(), 4, header};
}

// The machine number goes at byte 18 in the order `data` names. `length` pads or cuts the result,
// so a short length models a truncated header.
std::string elfHeader(unsigned char elfClass, unsigned char data, std::uint16_t machine,
                      std::size_t length) {
    std::string out = "\x7f" "ELF";
    out.push_back(static_cast<char>(elfClass));
    out.push_back(static_cast<char>(data));
    out.resize(18, '\0');
    if (data == 1) {
        out.push_back(static_cast<char>(machine & 0xff));
        out.push_back(static_cast<char>(machine >> 8));
    } else {
        out.push_back(static_cast<char>(machine >> 8));
        out.push_back(static_cast<char>(machine & 0xff));
    }
    out.resize(length, '\0');
    return out;
}

// "arch,arch" on success, the failure's detail otherwise.
std::string inspect(const fs::path& path) {
    try {
        std::string names;
        for (const auto& name : MachOArchitectureInspector().architectures(path)) {
            names += (names.empty() ? "" : ",") + name;
        }
        return names;
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::architectureInspectionFailed);
        return std::get<std::string>(error.payload());
    }
}

// Offsets of 8192 + 64 * i are multiples of 16 and keep each 32-byte slice clear of the next.
std::vector<Entry> manyArm64Slices(std::uint32_t count) {
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        entries.push_back(slice(kArm64, 0, 8192 + 64 * std::uint64_t{i}));
    }
    return entries;
}

TEST(MachOArchitectureInspectorTest, NamesSlicesOrRefusesWithItsFixedTexts) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // Slices at 4096 and 8192, with x86_64 listed first, so the sorted result reverses the table's
    // order.
    const auto x86 = slice(kX86_64, 3, 4096);
    const auto arm = slice(kArm64, 0, 8192);
    // 4096 + 32 starts exactly where a 32-byte slice at 4096 ends. Alignment 0 accepts any offset,
    // and 4096 + 31 shares one byte with that slice.
    auto adjacentArm = slice(kArm64, 0, 4096 + 32);
    adjacentArm.alignment = 0;
    auto overlapping = slice(kArm64, 0, 4096 + 31);
    overlapping.alignment = 0;
    // Bounds cases worked through: "table past the end" claims two 20-byte entries (48 header
    // bytes) in a 38-byte file. "slice inside the table" starts at 16, before headerEnd 28. "slice
    // end past the file" ends at 4160 in a 4124-byte file. "misaligned slice" gives 4100 % 16 = 4.
    // The PowerPC case with a capability bit prints the subtype 0x80000000 unmasked, as
    // 2147483648.
    const std::vector<Case> cases = {
        {"universal, x86_64 listed first", universal({x86, arm}), "arm64,x86_64"},
        {"64-bit table, little-endian", universal({arm, x86}, true, Order::little), "arm64,x86_64"},
        {"thin 64-bit", machHeader(kArm64, 0), "arm64"},
        {"thin 32-bit big-endian", machHeader(7, 3, false, Order::big), "i386"},
        {"arm64e with capability bits", machHeader(kArm64, 0x80000002), "arm64e"},
        {"x86_64h", machHeader(kX86_64, 8), "x86_64h"},
        {"empty file", "", "Truncated Mach-O header"},
        {"under 4 bytes", "\xca\xfe\xba", "Truncated Mach-O header"},
        {"no slices", universal({}), "Invalid Mach-O slice count"},
        {"129 slices", universal(manyArm64Slices(129)), "Invalid Mach-O slice count"},
        {"one slice", universal({arm}), "arm64"},
        // 128 passes the count test; the second entry then fails as a duplicate.
        {"128 slices", universal(manyArm64Slices(128)), "Duplicate Mach-O architecture"},
        {"table past the end", universal({x86}, false, Order::big, 2).substr(0, 8 + 20 + 10),
         "Truncated Mach-O header"},
        {"slice inside the table", universal({Entry{kArm64, 0, 16, 8, 4, ""}}) + std::string(64, '\0'),
         "Invalid Mach-O slice bounds or alignment"},
        {"slice end past the file", universal({Entry{kArm64, 0, 4096, 64, 4, ""}}) + std::string(4096, '\0'),
         "Invalid Mach-O slice bounds or alignment"},
        {"misaligned slice", universal({Entry{kArm64, 0, 4100, 32, 4, machHeader(kArm64, 0)}}),
         "Invalid Mach-O slice bounds or alignment"},
        {"alignment 64", universal({Entry{kArm64, 0, 4096, 32, 64, machHeader(kArm64, 0)}}),
         "Invalid Mach-O slice bounds or alignment"},
        // offset + size would wrap to a small number; size <= fileSize - offset refuses it.
        {"offset plus size wraps", universal({Entry{kArm64, 0, 4096, ~std::uint64_t{0} - 100, 0, machHeader(kArm64, 0)}}, true),
         "Invalid Mach-O slice bounds or alignment"},
        {"overlapping by one byte", universal({slice(kX86_64, 3, 4096), overlapping}),
         "Overlapping Mach-O slices"},
        {"adjacent slices", universal({slice(kX86_64, 3, 4096), adjacentArm}), "arm64,x86_64"},
        {"3-byte slice", universal({Entry{kArm64, 0, 4096, 3, 0, "\xcf\xfa\xed"}}), "Truncated Mach-O slice"},
        {"31-byte 64-bit slice",
         universal({Entry{kArm64, 0, 4096, 31, 0, machHeader(kArm64, 0).substr(0, 31)}}) + "x",
         "Truncated Mach-O slice"},
        {"table disagrees with slice",
         universal({Entry{kX86_64, 3, 4096, 32, 4, machHeader(kArm64, 0)}}),
         "Mach-O slice architecture does not match FAT table"},
        {"arm64 subtypes 0 and 1", universal({slice(kArm64, 0, 4096), slice(kArm64, 1, 8192)}),
         "Duplicate Mach-O architecture"},
        {"PowerPC", machHeader(18, 0), "Unsupported Mach-O CPU type/subtype: 18/0"},
        {"PowerPC with capability bit", machHeader(18, 0x80000000),
         "Unsupported Mach-O CPU type/subtype: 18/2147483648"},
        {"unknown magic", "not an executable", "Unsupported Mach-O magic"},
        {"ELF 64-bit arm64", elfHeader(2, 1, 183, 64), "arm64"},
        {"ELF 32-bit big-endian i386", elfHeader(1, 2, 3, 52), "i386"},
        {"ELF x86_64", elfHeader(2, 1, 62, 64), "x86_64"},
        {"ELF machine unknown", elfHeader(2, 1, 40, 64), "Unsupported ELF machine: 40"},
        {"ELF header cut short", elfHeader(2, 1, 62, 40), "Truncated ELF header"},
        {"ELF identification cut short", elfHeader(2, 1, 62, 64).substr(0, 10), "Truncated ELF header"},
        {"ELF bad class", elfHeader(3, 1, 62, 64), "Invalid ELF identification"},
    };
    // One path is rewritten for every case, and trunc drops the previous case's bytes.
    const testing::TempDirectory directory;
    for (const auto& c : cases) {
        const auto path = directory.path() / "executable";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(inspect(path), c.expected) << c.name;
    }
}

// what() wraps the payload in a fixed prefix and a closing period.
TEST(MachOArchitectureInspectorTest, MessageCarriesTheDetail) {
    const testing::TempDirectory directory;
    const auto path = directory.path() / "ppc";
    std::ofstream(path, std::ios::binary) << machHeader(18, 0);
    try {
        (void)MachOArchitectureInspector().architectures(path);
        ADD_FAILURE() << "a PowerPC executable was named";
    } catch (const MorvantaCoreError& error) {
        EXPECT_STREQ(error.what(),
                     "Could not inspect executable architectures: Unsupported Mach-O CPU "
                     "type/subtype: 18/0.");
    }
}

// The helper executable is built for the running machine, so its single name follows from the
// compiler's target macros.
TEST(MachOArchitectureInspectorTest, ReadsTheRealExecutablesOfThisBuild) {
#if defined(__x86_64__)
    const std::string expected = "x86_64";
#elif defined(__aarch64__)
    const std::string expected = "arm64";
#else
    GTEST_SKIP() << "no name for this machine";
#endif
    EXPECT_EQ(inspect(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app"), expected);
}

// A missing file fails at open. A FIFO opens without blocking and then fails at lseek. Both texts
// carry the path and the system's message.
TEST(MachOArchitectureInspectorTest, FileErrorsCarryTheSystemText) {
    const testing::TempDirectory directory;
    const auto missing = directory.path() / "missing";
    EXPECT_EQ(inspect(missing), "open failed for " + missing.string() + ": No such file or directory");
    // A FIFO must fail at once rather than wait for a writer.
    const auto fifo = directory.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(inspect(fifo), "lseek failed for " + fifo.string() + ": Illegal seek");
}

}  // namespace
}  // namespace morvanta
