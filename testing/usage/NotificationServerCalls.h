#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/usage/DesktopNotifications.h"
#include "testing/SessionBus.h"

namespace morvanta::testing {

// One call that the test bus's notification server received: the method and its arguments
// in GVariant text form.
struct NotificationServerCall {
    std::string method;
    std::string arguments;
    bool operator==(const NotificationServerCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NotificationServerCall& call);

// The calls the server (SessionBus::startNotificationServer) has recorded, in order,
// leaving out the authorisation queries (GetServerInformation).
std::vector<NotificationServerCall> recordedNotificationCalls(const SessionBus& bus);

// The calls Morvanta makes, in the recorded form: a notification with this title and body
// and nothing else set but the suppress-sound hint for `sound` none, and the withdrawal of
// the server's number.
NotificationServerCall notifyCall(const std::string& title, const std::string& body,
                                  NotificationSound sound = NotificationSound::serverDefault);
NotificationServerCall closeCall(std::uint32_t serverID);

}  // namespace morvanta::testing
