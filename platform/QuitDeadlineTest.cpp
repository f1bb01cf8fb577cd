#include "platform/QuitDeadline.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/UniqueFd.h"
#include "testing/ChildProcess.h"

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

void sayFirst() noexcept {
    (void)!::write(STDERR_FILENO, "first\n", 6);
    ::_exit(0);
}
void sayLater() noexcept {
    (void)!::write(STDERR_FILENO, "later\n", 6);
    ::_exit(3);
}

// At the first deadline armed, the first action runs and ends the process, while its main
// thread is held in a call that does not return in time (a display server that stopped
// answering); a later, farther deadline changes nothing.
TEST(QuitDeadline, RunsTheFirstActionAtTheFirstDeadline) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const auto outcome = testing::runInChild([&] {
        ::dup2(writing.get(), STDERR_FILENO);
        const auto armed = std::chrono::steady_clock::now();
        armQuitDeadline(armed + 100ms, &sayFirst);
        armQuitDeadline(armed + 1h, &sayLater);
        // Held: only the deadline ends this.
        std::this_thread::sleep_for(5s);
        ADD_FAILURE() << "the deadline did not end the process";
    });
    writing.reset();
    EXPECT_TRUE(outcome.passed());
    EXPECT_TRUE(WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0) << outcome.waitStatus;
    std::string said(64, '\0');
    const ssize_t length = ::read(reading.get(), said.data(), said.size());
    said.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    EXPECT_EQ(said, "first\n");
}

}  // namespace
}  // namespace morvanta::platform
