#include <string>
#include <vector>

#include "guardian/XrayGuardian.h"
#include "platform/UnixSocket.h"

int main(int argc, char** argv) {
    // Before anything else: a write to a departed peer must fail, not end the guardian.
    morvanta::platform::ignoreBrokenPipeSignal();
    return morvanta::endGuardianProcess(morvanta::runXrayGuardian(std::vector<std::string>(argv, argv + argc)));
}
