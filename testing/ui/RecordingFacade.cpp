/*
 * Records each call a view makes, forwards it to the FakeModel, and turns the model's change
 * notices into Qt signals and list rebuilds. The constructor wires notices_ to the model's
 * observers and then fills both keyed lists once. Each later notice reaches emitChanged, which
 * counts it per field and then either emits the matching property signal or rebuilds the affected
 * list from the model's current contents.
 */
#include "testing/ui/RecordingFacade.h"

namespace morvanta::testing {

RecordingFacade::RecordingFacade(FakeModel& model, QObject* parent)
    : QObject(parent), model_(model), notices_([this](int field) { emitChanged(field); }, this) {
    // The rebuilds come after observe(), so views find rows before any change notice arrives.
    notices_.observe(model_.observers);
    rebuildProfiles();
    rebuildRows();
}

void RecordingFacade::setFlag(bool value) {
    // The call is recorded before the refusal check, so calls() lists a refused setFlag as well.
    calls_.append(QStringLiteral("setFlag(%1)").arg(value ? "true" : "false"));
    if (!model_.refusesFlagChanges) {
        model_.flag.set(value);
    }
}

void RecordingFacade::setRowValue(const QString& rowID, const QString& value) {
    calls_.append(QStringLiteral("setRowValue(%1, %2)").arg(rowID, value));
    // Every row with a matching id takes the value; an unknown id changes no row.
    model_.rows.modify([&](std::vector<FakeRow>& rows) {
        for (FakeRow& row : rows) {
            if (row.id == rowID.toStdString()) {
                row.value = value.toStdString();
            }
        }
    });
}

int RecordingFacade::signalsOf(FakeModelField field) const {
    const auto found = signals_.find(field);
    return found == signals_.end() ? 0 : found->second;
}

void RecordingFacade::emitChanged(int raw) {
    const auto field = static_cast<FakeModelField>(raw);
    // The count rises for every field, including the ones that only rebuild a list.
    ++signals_[field];
    switch (field) {
        case FakeModelField::flag:
            emit flagChanged();
            break;
        case FakeModelField::name:
            emit nameChanged();
            break;
        // A profile row carries its status, so a change to either field rebuilds the whole
        // profiles list.
        case FakeModelField::profiles:
        case FakeModelField::statuses:
            rebuildProfiles();
            break;
        case FakeModelField::rows:
            rebuildRows();
            break;
    }
}

void RecordingFacade::rebuildProfiles() {
    std::vector<KeyedRow> rows;
    for (const FakeProfile& profile : model_.profiles()) {
        // A profile with no entry in statuses gets an empty status.
        const auto status = model_.statuses().find(profile.id);
        rows.push_back({QString::fromStdString(profile.id),
                        {QString::fromStdString(profile.name),
                         QString::fromStdString(
                             status == model_.statuses().end() ? "" : status->second)}});
    }
    profiles_.update(std::move(rows));
}

void RecordingFacade::rebuildRows() {
    std::vector<KeyedRow> rows;
    for (const FakeRow& row : model_.rows()) {
        rows.push_back({QString::fromStdString(row.id), {QString::fromStdString(row.value)}});
    }
    rows_.update(std::move(rows));
}

}  // namespace morvanta::testing
