#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ProxyIncident.h"
#include "core/usage/UsageResetNotifier.h"

namespace morvanta::testing {

// Every call the two notifiers of a model received, in the order they came, across both.
struct NotifierCallLog {
    std::vector<std::string> calls;
};

// Records each incident handed over and counts the withdrawals; with a log, also writes
// "incident notify" and "incident cancel" there.
class RecordingIncidentNotifier final : public ProxyIncidentNotifying {
public:
    explicit RecordingIncidentNotifier(std::shared_ptr<NotifierCallLog> log = nullptr) : log_(std::move(log)) {}
    void notify(const ProxyIncident& incident) override {
        notified.push_back(incident);
        record("incident notify");
    }
    void cancel() override {
        ++cancels;
        record("incident cancel");
    }
    std::vector<ProxyIncident> notified;
    int cancels = 0;

private:
    void record(const char* call) {
        if (log_) {
            log_->calls.emplace_back(call);
        }
    }
    std::shared_ptr<NotifierCallLog> log_;
};

// The same for limit-reset notices: "reset notify" and "reset cancel".
class RecordingResetNotifier final : public UsageResetNotifying {
public:
    explicit RecordingResetNotifier(std::shared_ptr<NotifierCallLog> log = nullptr) : log_(std::move(log)) {}
    void notify(const UsageResetNotice& notice) override {
        notified.push_back(notice);
        record("reset notify");
    }
    void cancel() override {
        ++cancels;
        record("reset cancel");
    }
    std::vector<UsageResetNotice> notified;
    int cancels = 0;

private:
    void record(const char* call) {
        if (log_) {
            log_->calls.emplace_back(call);
        }
    }
    std::shared_ptr<NotifierCallLog> log_;
};

}  // namespace morvanta::testing
