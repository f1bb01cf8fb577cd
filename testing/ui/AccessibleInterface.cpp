/*
 * Drives the push buttons of a process under test through the AT-SPI accessibility interfaces on a
 * test session bus. The constructor starts a mock org.a11y.Bus whose GetAddress answers with the
 * session bus's own address, so an AT-SPI client asking for its accessibility bus is sent to this
 * same bus, and opens a private connection to it. Each lookup lists the bus names owned by a pid,
 * walks each one's tree breadth first from the root object, and picks the named button. press and
 * focus then call a method on it, while awaitButton only waits for it. Every D-Bus call shares one
 * caller-given deadline, and onButton repeats the whole search every 50 ms until that deadline
 * passes.
 */
#include "testing/ui/AccessibleInterface.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/usage/GLibPointers.h"

namespace morvanta::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// Every tree walk starts at this object path on the program's own connection.
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
// AT-SPI's state bits: the control takes input, and it is shown.
constexpr std::uint64_t kSensitive = 1ULL << 24;
constexpr std::uint64_t kVisible = 1ULL << 30;

// One call's reply, or none when it failed or `deadline` passed first.
glib::VariantPointer call(GDBusConnection* connection, const std::string& destination, const std::string& path,
                          const char* interface, const char* method, GVariant* parameters, const char* replyType,
                          std::chrono::steady_clock::time_point deadline) {
    // The time left is rounded down to whole milliseconds, so a deadline less than 1 ms away
    // already counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
        // No call will consume the floating parameters built by g_variant_new, so they are sunk
        // and released here; otherwise they would leak.
        if (parameters != nullptr) {
            g_variant_unref(g_variant_ref_sink(parameters));
        }
        return nullptr;
    }
    GError* rawError = nullptr;
    // Each call waits at most the time left, capped at 10 s. A non-null replyType makes GDBus
    // reject a reply of another shape, which is what lets callers read it without checking.
    // NO_AUTO_START keeps the bus from starting a service for a missing name.
    glib::VariantPointer reply(g_dbus_connection_call_sync(
        connection, destination.c_str(), path.c_str(), interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::min<std::int64_t>(left.count(), 10000)), nullptr, &rawError));
    // The error is only released; a failed or mistyped call reads as no reply.
    const glib::ErrorPointer error(rawError);
    return reply;
}

// One accessible object: the unique bus name that serves it, and its object path.
struct Node {
    std::string owner;
    std::string path;
};

// The bus names of `pid` that show an accessible tree.
std::vector<std::string> treesOf(GDBusConnection* connection, pid_t pid,
                                 std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> owners;
    // ListNames returns every name on the bus. Only unique names (leading ':') are asked for their
    // process id, one call each, all under the same deadline.
    const auto names = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListNames", nullptr, "(as)", deadline);
    if (!names) {
        return owners;
    }
    GVariantIter* iterator = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names.get(), "(as)", &iterator);
    while (g_variant_iter_next(iterator, "&s", &name)) {
        if (name[0] != ':') {
            continue;
        }
        const auto owner = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", deadline);
        guint32 ownerPid = 0;
        if (owner) {
            g_variant_get(owner.get(), "(u)", &ownerPid);
        }
        // A name whose pid query failed is skipped rather than compared as pid 0.
        if (owner && static_cast<pid_t>(ownerPid) == pid) {
            owners.emplace_back(name);
        }
    }
    g_variant_iter_free(iterator);
    return owners;
}

std::optional<std::string> textProperty(GDBusConnection* connection, const Node& node, const char* property,
                                        std::chrono::steady_clock::time_point deadline) {
    // Reads an AT-SPI property through Properties.Get. A failed call yields nullopt, and so does a
    // variant that holds anything but a string.
    const auto reply = call(connection, node.owner, node.path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kAccessible, property), "(v)", deadline);
    if (!reply) {
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    // Takes ownership of the unboxed variant so it is freed on every return path.
    const glib::VariantPointer owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        return std::nullopt;
    }
    return std::string(g_variant_get_string(value, nullptr));
}

std::optional<std::string> roleName(GDBusConnection* connection, const Node& node,
                                    std::chrono::steady_clock::time_point deadline) {
    // The reply type "(s)" is checked by GDBus, so the string read below is always present.
    const auto reply = call(connection, node.owner, node.path, kAccessible, "GetRoleName", nullptr, "(s)", deadline);
    if (!reply) {
        return std::nullopt;
    }
    const gchar* role = nullptr;
    g_variant_get(reply.get(), "(&s)", &role);
    return std::string(role);
}

std::uint64_t state(GDBusConnection* connection, const Node& node, std::chrono::steady_clock::time_point deadline) {
    const auto reply = call(connection, node.owner, node.path, kAccessible, "GetState", nullptr, "(au)", deadline);
    // A state set is an array of 32-bit words: the first gives bits 0–31, the second bits 32–63,
    // and later words are ignored. For example, {0x40000000, 0} gives bit 30, kVisible. A failed
    // call gives 0, which reads as neither shown nor sensitive.
    std::uint64_t bits = 0;
    if (!reply) {
        return bits;
    }
    GVariantIter* iterator = nullptr;
    guint32 word = 0;
    int index = 0;
    g_variant_get(reply.get(), "(au)", &iterator);
    while (g_variant_iter_next(iterator, "u", &word) && index < 2) {
        bits |= static_cast<std::uint64_t>(word) << (32 * index++);
    }
    g_variant_iter_free(iterator);
    return bits;
}

std::vector<Node> children(GDBusConnection* connection, const Node& node,
                           std::chrono::steady_clock::time_point deadline) {
    std::vector<Node> found;
    // A failed call gives no children, which simply ends that branch of the walk.
    const auto reply = call(connection, node.owner, node.path, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
    if (!reply) {
        return found;
    }
    GVariantIter* iterator = nullptr;
    const gchar* owner = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iterator);
    while (g_variant_iter_next(iterator, "(&s&o)", &owner, &path)) {
        // A child names its owner; an empty one is the parent's own connection.
        found.push_back({owner[0] != '\0' ? owner : node.owner, path});
    }
    g_variant_iter_free(iterator);
    return found;
}

// Visits each push button in the tree of `owner` (its name and state) until `visit` says it
// is done.
void forEachButton(GDBusConnection* connection, const std::string& owner,
                   std::chrono::steady_clock::time_point deadline,
                   const std::function<bool(const Node&, const std::optional<std::string>&, std::uint64_t)>& visit) {
    // The walk is breadth first from the root. It handles at most 4999 nodes, because visited is
    // incremented before the check, so a cyclic or huge tree still ends.
    std::deque<Node> pending{{owner, kRoot}};
    std::size_t visited = 0;
    while (!pending.empty() && ++visited < 5000) {
        const Node node = pending.front();
        pending.pop_front();
        // A failed role query compares unequal, and the && skips the name and state calls for
        // anything that is not a push button.
        if (roleName(connection, node, deadline) == "push button" &&
            visit(node, textProperty(connection, node, "Name", deadline), state(connection, node, deadline))) {
            return;
        }
        // The children of a matching button that was not accepted are still queued.
        for (Node& child : children(connection, node, deadline)) {
            // The tree stays within the program's own connection.
            if (child.owner == owner) {
                pending.push_back(std::move(child));
            }
        }
    }
}

// The button named `name` that takes a press in the tree of `owner`: the first one shown, or
// else the first one not shown. Qt reads a control scrolled out of its view (the lower
// buttons of the inspector) as not shown, exactly like one on a page that is not open, and
// a screen reader still reaches the first; so a test names a button only the screen it
// expects has. Adds the names of the buttons shown that it passed to `shown`.
std::optional<Node> findButton(GDBusConnection* connection, const std::string& owner, const std::string& name,
                               std::chrono::steady_clock::time_point deadline, std::set<std::string>& shown) {
    // found holds the first shown match, which ends the walk. outOfSight holds the first sensitive
    // match that is not shown, kept as a fallback.
    std::optional<Node> found;
    std::optional<Node> outOfSight;
    forEachButton(connection, owner, deadline,
                  [&](const Node& node, const std::optional<std::string>& buttonName, std::uint64_t bits) {
                      // A button with the right name that is not sensitive is never chosen, though
                      // it may still be listed as shown.
                      if (buttonName == name && (bits & kSensitive) != 0) {
                          if ((bits & kVisible) != 0) {
                              found = node;
                              return true;
                          }
                          if (!outOfSight) {
                              outOfSight = node;
                          }
                      }
                      // The chosen shown button returns before this step, so `shown` holds only
                      // the buttons passed before it.
                      if (buttonName && (bits & kVisible) != 0) {
                          shown.insert(*buttonName);
                      }
                      return false;
                  });
    return found ? found : outOfSight;
}

}  // namespace

AccessibleInterface::AccessibleInterface(SessionBus& bus) {
    // The last argument is the method body the mock runs, so GetAddress returns this bus's own
    // address.
    bus.startMockService("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus");
    bus.call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Mock.AddMethod",
             {"org.a11y.Bus", "GetAddress", "", "s", "ret = '" + bus.address() + "'"});
    GError* rawError = nullptr;
    // This is a separate connection, authenticated as a client and registered with the bus. The
    // constructor throws rather than leave connection_ null, because the destructor closes it
    // unconditionally.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    const glib::ErrorPointer error(rawError);
    if (connection_ == nullptr) {
        throw std::runtime_error(std::string("cannot connect to the test bus: ") +
                                 (error ? error->message : "unknown error"));
    }
}

AccessibleInterface::~AccessibleInterface() {
    // The connection is closed before the last reference is dropped.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

::testing::AssertionResult AccessibleInterface::press(pid_t pid, const std::string& name,
                                                     std::chrono::steady_clock::time_point deadline) {
    // refused ends the failure message when DoAction answers false.
    return onButton(pid, name, deadline, "org.a11y.atspi.Action", "DoAction", "took no press");
}

::testing::AssertionResult AccessibleInterface::awaitButton(pid_t pid, const std::string& name,
                                                           std::chrono::steady_clock::time_point deadline) {
    // A null method makes onButton succeed as soon as the button is found, without calling
    // anything on it.
    return onButton(pid, name, deadline, nullptr, nullptr, nullptr);
}

::testing::AssertionResult AccessibleInterface::focus(pid_t pid, const std::string& name,
                                                     std::chrono::steady_clock::time_point deadline) {
    return onButton(pid, name, deadline, "org.a11y.atspi.Component", "GrabFocus", "took no focus");
}

::testing::AssertionResult AccessibleInterface::onButton(pid_t pid, const std::string& name,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        const char* interface, const char* method,
                                                        const char* refused) {
    std::set<std::string> shown;
    // Each pass lists the owners and `shown` from scratch. A program still starting is picked up
    // on a later pass, and a failure lists only what the last pass saw.
    while (std::chrono::steady_clock::now() < deadline) {
        shown.clear();
        for (const std::string& owner : treesOf(connection_, pid, deadline)) {
            if (const auto button = findButton(connection_, owner, name, deadline, shown)) {
                if (method == nullptr) {
                    return ::testing::AssertionSuccess();
                }
                // DoAction names the button's first action, its press; GrabFocus takes none.
                GVariant* parameters = std::string_view(method) == "DoAction" ? g_variant_new("(i)", 0) : nullptr;
                // Both methods answer a boolean. A failed call leaves done FALSE and is reported
                // as refused at once, without a retry.
                const auto reply =
                    call(connection_, button->owner, button->path, interface, method, parameters, "(b)", deadline);
                gboolean done = FALSE;
                if (reply) {
                    g_variant_get(reply.get(), "(b)", &done);
                }
                return done != FALSE ? ::testing::AssertionSuccess()
                                     : ::testing::AssertionFailure() << "the button \"" << name << "\" " << refused;
            }
        }
        // This point is reached when no tree has the button; the search then waits briefly and
        // tries again.
        std::this_thread::sleep_for(50ms);
    }
    // This point is reached only when the deadline passes without a match. The listed names are
    // sorted and deduplicated by std::set.
    auto failure = ::testing::AssertionFailure();
    failure << "no button \"" << name << "\" that takes a press; shown:";
    for (const std::string& button : shown) {
        failure << " \"" << button << "\"";
    }
    return failure;
}

// A single pass without retrying. It collects the names of the shown buttons across every tree the
// pid owns, whether or not they are sensitive.
std::set<std::string> AccessibleInterface::shownButtons(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    std::set<std::string> shown;
    for (const std::string& owner : treesOf(connection_, pid, deadline)) {
        forEachButton(connection_, owner, deadline,
                      [&](const Node&, const std::optional<std::string>& name, std::uint64_t bits) {
                          if (name && (bits & kVisible) != 0) {
                              shown.insert(*name);
                          }
                          return false;
                      });
    }
    return shown;
}

}  // namespace morvanta::testing
