#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace morvanta {

// The exit statuses of morvanta-seal-bundle.
inline constexpr int kSealBundleFailed = 1;
inline constexpr int kSealBundleUsage = 64;

// The command line of morvanta-seal-bundle, `arguments` without the program's name:
//   --generate-key KEY_FILE          a new Ed25519 team key, PEM, created with mode 0600
//                                    (an existing file is never replaced)
//   --anchors KEY_FILE TEAM...       prints the anchor file that trusts the key for each team
//   --key KEY_FILE --team TEAM BUNDLE
//                                    seals BUNDLE as code of TEAM, naming the identifier and
//                                    main executable its Info.plist gives
//   --help
// Results go to `out`, failures to `err` in one line each; returns the exit status.
int runSealBundleCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace morvanta
