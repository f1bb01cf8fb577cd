#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ProxyIncident.h"
#include "core/usage/UsageResetNotifier.h"

namespace morvanta::testing {

// Every call the two notifiers of a model received, in the order they came, across both.
struct NotifierCallLog {
    std::vector<std::string> calls;
};

// Records each item handed over and counts the withdrawals; with a log, also writes
// "<kind> notify" and "<kind> cancel" there.
template <typename Notifying, typename Item>
class RecordingNotifier : public Notifying {
public:
    RecordingNotifier(std::shared_ptr<NotifierCallLog> log, std::string kind)
        : log_(std::move(log)), kind_(std::move(kind)) {}
    void notify(const Item& item) override {
        notified.push_back(item);
        record(" notify");
    }
    void cancel() override {
        ++cancels;
        record(" cancel");
    }
    std::vector<Item> notified;
    int cancels = 0;

private:
    void record(const char* call) {
        if (log_) {
            log_->calls.push_back(kind_ + call);
        }
    }
    std::shared_ptr<NotifierCallLog> log_;
    std::string kind_;
};

class RecordingIncidentNotifier final : public RecordingNotifier<ProxyIncidentNotifying, ProxyIncident> {
public:
    explicit RecordingIncidentNotifier(std::shared_ptr<NotifierCallLog> log = nullptr)
        : RecordingNotifier(std::move(log), "incident") {}
};

class RecordingResetNotifier final : public RecordingNotifier<UsageResetNotifying, UsageResetNotice> {
public:
    explicit RecordingResetNotifier(std::shared_ptr<NotifierCallLog> log = nullptr)
        : RecordingNotifier(std::move(log), "reset") {}
};

}  // namespace morvanta::testing
