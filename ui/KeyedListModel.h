#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace morvanta {

// One row of a KeyedListModel: its stable key (a UUID, a row identifier) and one value per
// role, in the order of the model's role names.
struct KeyedRow {
    QString key;
    QVariantList values;
};

// A list model whose rows keep their identity across updates. update() turns the old list
// into the new one by removing, moving and inserting rows by key and announcing changed
// values of the rows that stay, so a delegate of a row that stays is never rebuilt: its
// bindings re-run, its focus and cursor survive. Per-row values that the model keeps in
// maps keyed by the same identifier (a profile's lifecycle state, its traffic) become roles
// here, so delegates bind to roles instead of calling lookups that no signal re-runs.
class KeyedListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Role names in the order of every row's values; "key" is added as the first role.
    explicit KeyedListModel(QByteArrayList roleNames, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
    // The row of a key, or -1.
    [[nodiscard]] Q_INVOKABLE int indexOf(const QString& key) const;
    [[nodiscard]] Q_INVOKABLE QVariant value(int row, const QString& roleName) const;

    // Keys must be unique within `rows` (a repeated key keeps its first row).
    void update(std::vector<KeyedRow> rows);

signals:
    void countChanged();

private:
    static constexpr int keyRole = Qt::UserRole + 1;

    QByteArrayList roleNames_;
    std::vector<KeyedRow> rows_;
};

// The rows of a keyed list (any list model with a "key" role) whose keys are in `keys`, in
// the list's order: one group's profiles out of all of them. The rows stay the source's, so
// a delegate of a row that stays is never rebuilt while the source changes underneath.
// Not final: QML derives from the types it creates.
class KeyedListFilter : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* source READ sourceModel WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QStringList keys READ keys WRITE setKeys NOTIFY keysChanged)

public:
    explicit KeyedListFilter(QObject* parent = nullptr);

    void setSource(QAbstractItemModel* source);
    [[nodiscard]] QStringList keys() const { return keys_; }
    void setKeys(const QStringList& keys);

signals:
    void sourceChanged();
    void keysChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList keys_;
    QSet<QString> wanted_;
    int keyRole_ = -1;
};

}  // namespace morvanta
