#include "testing/VirtualDisplay.h"

#include <chrono>
#include <stdexcept>

#include "testing/ProcessInspection.h"

namespace morvanta::testing {
namespace {

using namespace std::chrono_literals;

platform::ChildProcessOptions serverOptions() {
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/Xvfb";
    // Xvfb writes the display number it chose to its standard output once clients can
    // connect. No TCP listener: nothing outside this machine reaches it. No reset when the
    // last client leaves: a client connecting during a reset is turned away, and tests poll
    // the display with short-lived clients while a program connects.
    options.arguments = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
    options.output = platform::StandardStream::pipe();
    // SIGTERM first: Xvfb then removes its lock file and socket.
    options.terminationGrace = 5s;
    return options;
}

}  // namespace

VirtualDisplay::VirtualDisplay() : server_(serverOptions()) {
    platform::PipeReader output = server_.takeOutput();
    std::string number;
    // The line comes as soon as the server takes clients, and a server that fails ends the pipe
    // at once; the limit only stops a hung one, so it holds on the busiest machine.
    if (output.readLine(number, 16, platform::SteadyClock::now() + kEventWaitLimit) !=
            platform::PipeReader::State::data ||
        number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("Xvfb did not report a display number");
    }
    name_ = ":" + number;
}

}  // namespace morvanta::testing
