/*
 * Tests the file helpers against real files, pipes and directories inside a temporary directory.
 * Each helper is checked on success and on at least one failure, by comparing the errno value it
 * returns. Table-driven cases cover the edges of readBounded and readExactlyAt and the conflicts
 * between lock modes. The write test runs a reader thread and a signal-sending thread so that
 * short writes and EINTR really occur. The permissions test replaces a directory's name with a
 * symbolic link to show that the mode change follows the descriptor and not the path.
 */
#include "platform/FileIo.h"

#include "platform/UniqueFd.h"
#include "testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace morvanta::platform {
namespace {

using morvanta::testing::TempDirectory;

UniqueFd openFile(const std::filesystem::path& path, int flags) {
    // O_CLOEXEC keeps test descriptors out of any child process, and 0600 matters only when
    // O_CREAT is passed. A failed open is recorded without stopping the test, and the empty
    // descriptor is returned anyway.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd) << path;
    return fd;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    // The temporary ofstream is flushed and closed at the end of this statement, so the content is
    // in the file before any later open.
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This handler does nothing. Installed for SIGUSR1, it makes the signal interrupt a blocked call
// instead of ending the process through the default action.
void ignoreSignal(int) {}

TEST(FileIoWriteAll, DeliversEveryByteThroughShortWritesAndInterruptions) {
    // A pipe takes 64 KiB at a time, so a large write comes back short again and again,
    // and the signals below interrupt it while it waits for room.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: a blocked write fails with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // 4 << 20 is 4 MiB, far more than the pipe holds. The pattern i * 7 gives the bytes varying
    // values, so the comparison checks their values and order, not just their count.
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    std::string received;
    // The reader drains the pipe at the same time so that the writer can finish. It stops at end
    // of file, which comes only when the write end is closed below.
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::atomic<bool> writing{true};
    const pthread_t writer = ::pthread_self();
    // Sends SIGUSR1 to the writing thread over and over while writeAll runs, so signals land while
    // write is blocked waiting for room in the pipe.
    std::thread interrupter([&] {
        while (writing.load()) {
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::yield();
        }
    });

    const int result = writeAll(writeEnd.get(), bytes);
    // The order matters. The interrupter is stopped before the write end closes, and closing the
    // write end gives the reader its end of file so that its join returns.
    writing = false;
    interrupter.join();
    writeEnd.reset();
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes";
}

TEST(FileIoWriteAll, ReportsTheErrorOfAFailedWrite) {
    const TempDirectory temp;
    writeFile(temp.path() / "file", "x");
    const UniqueFd readOnly = openFile(temp.path() / "file", O_RDONLY);
    EXPECT_EQ(writeAll(readOnly.get(), "more"), EBADF);
    // An empty view skips the loop entirely, so even a descriptor that cannot be written reports
    // success.
    EXPECT_EQ(writeAll(readOnly.get(), ""), 0);  // nothing to write is never an error
}

TEST(FileIoReadBounded, KeepsAtMostTheLimitAndSaysWhenMoreExists) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t limit;
        bool exceeded;
    };
    // The 50000-byte cases need several 16384-byte reads. Three full chunks bring 49152 bytes and
    // leave room for 848; a last read of 849 bytes keeps 848 and sets exceeded. With limit 0, a
    // single byte is enough to exceed, and the kept bytes stay empty.
    const std::vector<Case> cases = {
        {"empty file", 0, 10, false},
        {"below the limit", 9, 10, false},
        {"exactly the limit", 10, 10, false},
        {"one byte over", 11, 10, true},
        {"many chunks, exactly the limit", 50000, 50000, false},
        {"many chunks over", 50001, 50000, true},
        {"zero limit, empty file", 0, 0, false},
        {"zero limit, one byte", 1, 0, true},
    };
    const TempDirectory temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, 'a');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>('a' + i % 26);
        }
        // Every case rewrites the same file and opens a fresh descriptor, so reading starts at
        // offset 0.
        writeFile(temp.path() / "file", content);
        const UniqueFd fd = openFile(temp.path() / "file", O_RDONLY);
        const BoundedRead read = readBounded(fd.get(), c.limit);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.exceeded, c.exceeded);
        // When the content is shorter than the limit, substr returns all of it, so this one check
        // covers both a cut file and a whole one.
        EXPECT_EQ(read.bytes, content.substr(0, c.limit));
    }
}

TEST(FileIoReadBounded, ReportsAReadError) {
    const TempDirectory temp;
    // read on a directory descriptor fails with EISDIR, which gives a read error before any byte
    // is read.
    const UniqueFd directory = openFile(temp.path(), O_RDONLY | O_DIRECTORY);
    const BoundedRead read = readBounded(directory.get(), 10);
    EXPECT_EQ(read.error, EISDIR);
    EXPECT_TRUE(read.bytes.empty());
}

TEST(FileIoWriteAllAt, WritesAtTheOffsetAndLeavesTheFileOffsetAlone) {
    const TempDirectory temp;
    writeFile(temp.path() / "file", "0123456789");
    const UniqueFd fd = openFile(temp.path() / "file", O_RDWR);
    EXPECT_EQ(writeAllAt(fd.get(), 3, "abc"), 0);
    // The file is 10 bytes long, so bytes 10 and 11 become zeros before the z at offset 12, and
    // the file grows to 13 bytes.
    EXPECT_EQ(writeAllAt(fd.get(), 12, "z"), 0);  // past the end: the gap reads as zeros
    // The descriptor's own offset is still 0 after both pwrite calls.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(readFile(temp.path() / "file"), std::string("012abc6789\0\0z", 13));
    const UniqueFd readOnly = openFile(temp.path() / "file", O_RDONLY);
    EXPECT_EQ(writeAllAt(readOnly.get(), 0, "x"), EBADF);
}

TEST(FileIoReadInChunks, HandsOverEveryByteFromTheCurrentOffsetOrTheReadError) {
    const TempDirectory directory;
    const auto path = directory.path() / "file";
    std::string content;
    // More than 200000 bytes is more than three 65536-byte chunks, so the content must arrive in
    // more than one piece.
    for (int i = 0; content.size() < 200000; ++i) {
        content += std::to_string(i) + ",";
    }
    writeFile(path, content);
    const UniqueFd fd = openFile(path, O_RDONLY);
    // Starting at offset 7 shows that reading begins at the current offset and not at the start of
    // the file.
    ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
    std::string seen;
    int pieces = 0;
    EXPECT_EQ(readInChunks(fd.get(), [&](std::string_view piece) {
                  seen.append(piece);
                  ++pieces;
              }),
              0);
    EXPECT_EQ(seen, content.substr(7));
    EXPECT_GT(pieces, 1);

    const UniqueFd folder = openFile(directory.path(), O_RDONLY | O_DIRECTORY);
    // The consumer fails the test if it is ever called. The first read already fails, so no piece
    // may be handed over.
    EXPECT_EQ(readInChunks(folder.get(), [](std::string_view) { ADD_FAILURE(); }), EISDIR);
}

TEST(FileIoReadExactlyAt, FillsTheBufferOrSaysTheFileEndedFirst) {
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
        int error;
        std::string expected;
    };
    // Past the end, pread returns the 4 bytes that remain and then 0, which gives ENODATA. A
    // zero-length buffer returns 0 without reading, even at an offset beyond the file.
    const std::vector<Case> cases = {
        {"whole file", 0, 10, 0, "0123456789"},
        {"middle", 3, 4, 0, "3456"},
        {"up to the end", 6, 4, 0, "6789"},
        {"one byte past the end", 6, 5, ENODATA, ""},
        {"starting past the end", 20, 1, ENODATA, ""},
        {"nothing asked", 20, 0, 0, ""},
    };
    const TempDirectory temp;
    writeFile(temp.path() / "file", "0123456789");
    const UniqueFd fd = openFile(temp.path() / "file", O_RDONLY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(c.length, '\0');
        EXPECT_EQ(readExactlyAt(fd.get(), c.offset, buffer), c.error);
        // After ENODATA the buffer holds a partial read, so contents are compared only for the
        // cases that succeed.
        if (c.error == 0) {
            EXPECT_EQ(buffer, c.expected);
        }
    }
}

TEST(FileIoSync, SucceedsOnFilesAndDirectoriesAndReportsOtherErrors) {
    const TempDirectory temp;
    writeFile(temp.path() / "file", "x");
    const UniqueFd file = openFile(temp.path() / "file", O_WRONLY);
    const UniqueFd directory = openFile(temp.path(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(syncFile(file.get()), 0);
    EXPECT_EQ(syncFile(directory.get()), 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    // fsync on a pipe fails with EINVAL. That error is not EINTR, so it is returned as it is.
    EXPECT_EQ(syncFile(writeEnd.get()), EINVAL);
}

TEST(FileIoRename, NoReplaceNeverOverwritesAndExchangeSwaps) {
    const TempDirectory temp;
    const UniqueFd dir = openFile(temp.path(), O_RDONLY | O_DIRECTORY);
    writeFile(temp.path() / "a", "A");
    writeFile(temp.path() / "b", "B");

    // The refused no-replace leaves both files unchanged. The exchange then swaps which content
    // each name shows, and a no-replace onto a free name moves a to c.
    EXPECT_EQ(renameNoReplace(dir.get(), "a", dir.get(), "b"), EEXIST);
    EXPECT_EQ(readFile(temp.path() / "a"), "A");
    EXPECT_EQ(readFile(temp.path() / "b"), "B");

    EXPECT_EQ(renameExchange(dir.get(), "a", dir.get(), "b"), 0);
    EXPECT_EQ(readFile(temp.path() / "a"), "B");
    EXPECT_EQ(readFile(temp.path() / "b"), "A");

    EXPECT_EQ(renameNoReplace(dir.get(), "a", dir.get(), "c"), 0);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "a"));
    EXPECT_EQ(readFile(temp.path() / "c"), "B");

    EXPECT_EQ(renameExchange(dir.get(), "missing", dir.get(), "c"), ENOENT);
    EXPECT_EQ(renameNoReplace(dir.get(), "missing", dir.get(), "d"), ENOENT);
}

TEST(FileIoSetPermissions, ChangesTheInodeOfAPathDescriptorEvenAfterItsNameBecameALink) {
    const TempDirectory temp;
    // Mode 0 leaves the directory unreadable and unsearchable, because the umask can only clear
    // bits. The canary is chmod-ed explicitly since the umask may have reduced mkdir's 0755.
    ASSERT_EQ(::mkdir((temp.path() / "new").c_str(), 0), 0);
    ASSERT_EQ(::mkdir((temp.path() / "canary").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((temp.path() / "canary").c_str(), 0755), 0);
    // O_PATH opens the directory without needing read or search permission. O_NOFOLLOW ensures the
    // descriptor refers to new itself.
    const UniqueFd pathFd(
        ::open((temp.path() / "new").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(pathFd);
    // The name now leads somewhere else; the descriptor still holds the new directory.
    ASSERT_EQ(::rename((temp.path() / "new").c_str(), (temp.path() / "moved").c_str()), 0);
    // new is now a relative symbolic link to canary, so a chmod through that name would change
    // canary. Canary keeping 0755 shows that the descriptor's inode was changed.
    ASSERT_EQ(::symlink("canary", (temp.path() / "new").c_str()), 0);

    EXPECT_EQ(setPermissions(pathFd.get(), 0700), 0);
    struct stat moved {};
    struct stat canary {};
    ASSERT_EQ(::stat((temp.path() / "moved").c_str(), &moved), 0);
    ASSERT_EQ(::stat((temp.path() / "canary").c_str(), &canary), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0700u);
    EXPECT_EQ(canary.st_mode & 07777, 0755u);

    // The file is created and opened inside an immediately invoked lambda so that the descriptor
    // can be const. A regular descriptor takes the plain fchmod path.
    const UniqueFd file = [&] {
        writeFile(temp.path() / "file", "x");
        return openFile(temp.path() / "file", O_RDONLY);
    }();
    EXPECT_EQ(setPermissions(file.get(), 0640), 0);
    EXPECT_EQ(std::filesystem::status(temp.path() / "file").permissions(),
              std::filesystem::perms(0640));
    // -1 makes fchmod fail with EBADF and then makes fcntl fail too, so EBADF comes back.
    EXPECT_EQ(setPermissions(-1, 0600), EBADF);
}

TEST(FileIoLock, ConflictsFollowTheModesAndEndWithTheHolder) {
    struct Case {
        const char* name;
        LockMode first;
        LockMode second;
        int expected;
    };
    const std::vector<Case> cases = {
        {"shared and shared", LockMode::shared, LockMode::shared, 0},
        {"shared then exclusive", LockMode::shared, LockMode::exclusive, EWOULDBLOCK},
        {"exclusive then shared", LockMode::exclusive, LockMode::shared, EWOULDBLOCK},
        {"exclusive and exclusive", LockMode::exclusive, LockMode::exclusive, EWOULDBLOCK},
    };
    const TempDirectory temp;
    writeFile(temp.path() / "lock", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two opens are two open file descriptions, so they compete like two processes.
        const UniqueFd one = openFile(temp.path() / "lock", O_RDWR);
        const UniqueFd two = openFile(temp.path() / "lock", O_RDWR);
        {
            FileLock first;
            ASSERT_EQ(first.lock(one.get(), c.first, LockWait::untilGranted), 0);
            EXPECT_TRUE(first.held());
            FileLock second;
            // failIfHeld makes a conflicting flock return EWOULDBLOCK at once instead of blocking
            // the test.
            EXPECT_EQ(second.lock(two.get(), c.second, LockWait::failIfHeld), c.expected);
            EXPECT_EQ(second.held(), c.expected == 0);
        }
        // Both holders ended with the block above. An exclusive lock on the second description
        // succeeding shows that the lock taken through the first one was released.
        FileLock after;
        EXPECT_EQ(after.lock(two.get(), LockMode::exclusive, LockWait::failIfHeld), 0);
    }
}

TEST(FileIoLock, AMovedHolderReleasesOnceAndABlockedWaiterGetsTheLock) {
    const TempDirectory temp;
    writeFile(temp.path() / "lock", "");
    const UniqueFd one = openFile(temp.path() / "lock", O_RDWR);
    const UniqueFd two = openFile(temp.path() / "lock", O_RDWR);

    FileLock moved;
    {
        FileLock original;
        ASSERT_EQ(original.lock(one.get(), LockMode::exclusive, LockWait::untilGranted), 0);
        // Move assignment takes the descriptor, so original's destructor at the end of the block
        // finds -1 and unlocks nothing.
        moved = std::move(original);
    }
    // The moved-from holder released nothing.
    FileLock probe;
    EXPECT_EQ(probe.lock(two.get(), LockMode::shared, LockWait::failIfHeld), EWOULDBLOCK);

    std::atomic<bool> granted{false};
    // The waiter blocks in flock while moved holds the exclusive lock, unless the unlock below
    // runs first. In either case the lock must be granted once moved lets go.
    std::thread waiter([&] {
        FileLock waiting;
        granted = waiting.lock(two.get(), LockMode::exclusive, LockWait::untilGranted) == 0;
    });
    moved.unlock();
    waiter.join();
    EXPECT_TRUE(granted.load());

    FileLock bad;
    // flock fails on -1, and since fd_ is set only after success, the holder stays not held.
    EXPECT_EQ(bad.lock(-1, LockMode::shared, LockWait::failIfHeld), EBADF);
    EXPECT_FALSE(bad.held());
}

}  // namespace
}  // namespace morvanta::platform
