#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

#include "app/Published.h"
#include "ui/FieldNoticeCoalescer.h"
#include "ui/KeyedListModel.h"

namespace morvanta::testing {

enum class FakeModelField { flag, name, profiles, statuses, rows };

struct FakeProfile {
    std::string id;
    std::string name;
};

struct FakeRow {
    std::string id;
    std::string value;
};

// Stands in for the application model: a few published fields of the kinds the real one
// has (a switch, a text, a list keyed by UUID, a per-profile map, editable rows), and a
// switch whose changes it can refuse.
struct FakeModel {
    ChangeObservers<FakeModelField> observers;
    Published<bool, FakeModelField> flag{observers, FakeModelField::flag, false};
    Published<std::string, FakeModelField> name{observers, FakeModelField::name, ""};
    Published<std::vector<FakeProfile>, FakeModelField> profiles{observers,
                                                                 FakeModelField::profiles, {}};
    Published<std::map<std::string, std::string>, FakeModelField> statuses{
        observers, FakeModelField::statuses, {}};
    Published<std::vector<FakeRow>, FakeModelField> rows{observers, FakeModelField::rows, {}};

    bool refusesFlagChanges = false;
};

// The facade over FakeModel, built with the same machinery as the real one: change signals
// after the store, coalesced per turn; keyed list models whose rows carry the per-profile
// map as a role; rows written field by field. It records every call a view makes.
class RecordingFacade final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool flag READ flag NOTIFY flagChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QObject* profiles READ profiles CONSTANT)
    Q_PROPERTY(QObject* rows READ rows CONSTANT)

public:
    explicit RecordingFacade(FakeModel& model, QObject* parent = nullptr);

    [[nodiscard]] bool flag() const { return model_.flag(); }
    [[nodiscard]] QString name() const { return QString::fromStdString(model_.name()); }
    [[nodiscard]] KeyedListModel* profiles() noexcept { return &profiles_; }
    [[nodiscard]] KeyedListModel* rows() noexcept { return &rows_; }

    Q_INVOKABLE void setFlag(bool value);
    Q_INVOKABLE void setRowValue(const QString& rowID, const QString& value);

    // "setFlag(true)", "setRowValue(<id>, <value>)", ... in the order the views called.
    [[nodiscard]] const QStringList& calls() const noexcept { return calls_; }
    // How often each change signal fired.
    [[nodiscard]] int signalsOf(FakeModelField field) const;

signals:
    void flagChanged();
    void nameChanged();

private:
    void emitChanged(int field);
    void rebuildProfiles();
    void rebuildRows();

    FakeModel& model_;
    KeyedListModel profiles_{{"name", "status"}};
    KeyedListModel rows_{{"value"}};
    QStringList calls_;
    std::map<FakeModelField, int> signals_;
    FieldNoticeCoalescer notices_;
};

}  // namespace morvanta::testing
