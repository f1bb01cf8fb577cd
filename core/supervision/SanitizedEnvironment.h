#pragma once

#include <map>
#include <string>

namespace morvanta {

using EnvironmentMap = std::map<std::string, std::string>;

// The environment every managed application gets: of `host`, only LANG, LC_ALL,
// LC_CTYPE, LOGNAME, PATH, SHELL, TERM, TMPDIR, TZ and USER, and the variables of the
// user's graphical session (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, XMODIFIERS,
// GTK_IM_MODULE, QT_IM_MODULE); PATH = "/usr/bin:/bin:/usr/sbin:/sbin" when the host has
// none; then every override, replacing a kept value of the same name. Nothing else of the
// host (HOME, proxies, loader variables) reaches the application unless an override sets it.
[[nodiscard]] EnvironmentMap sanitizedEnvironment(const EnvironmentMap& host,
                                                  const EnvironmentMap& overrides);

// This process's environment as a map. An entry without '=' is skipped; of repeated
// names the first one counts, as getenv would see it.
[[nodiscard]] EnvironmentMap currentHostEnvironment();

}  // namespace morvanta
