/*
 * Implements a list model whose update() diffs a new row list against the current one without a
 * reset. It first drops repeated keys, then removes rows whose keys are gone. A left-to-right pass
 * then inserts, moves up or updates the row for each position. Roles are the key role followed by
 * one role per value column, so role keyRole+1+i reads values[i]. KeyedListFilter narrows any
 * model with a "key" role to the rows whose keys are in a set, in the source's order.
 */
#include "ui/KeyedListModel.h"

#include <QSet>

#include <utility>

namespace morvanta {

KeyedListModel::KeyedListModel(QByteArrayList roleNames, QObject* parent)
    : QAbstractListModel(parent), roleNames_(std::move(roleNames)) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const KeyedRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == keyRole) {
        return row.key;
    }
    // With roles title and lower, keyRole+1 maps to column 0 and keyRole+2 to column 1. Any other
    // role gives an empty variant.
    const int column = role - keyRole - 1;
    if (column < 0 || column >= row.values.size()) {
        return {};
    }
    return row.values[column];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> names{{keyRole, "key"}};
    for (int i = 0; i < roleNames_.size(); ++i) {
        names.insert(keyRole + 1 + i, roleNames_[i]);
    }
    return names;
}

int KeyedListModel::indexOf(const QString& key) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QVariant KeyedListModel::value(int row, const QString& roleName) const {
    const int column = static_cast<int>(roleNames_.indexOf(roleName.toUtf8()));
    if (row < 0 || row >= count() || column < 0) {
        return {};
    }
    // QList::value yields an empty variant when this row has fewer values than there are role
    // names.
    return rows_[static_cast<std::size_t>(row)].values.value(column);
}

void KeyedListModel::update(std::vector<KeyedRow> rows) {
    // Drop repeated keys first, so every step below can find a row by its key.
    QSet<QString> wanted;
    std::vector<KeyedRow> target;
    target.reserve(rows.size());
    for (KeyedRow& row : rows) {
        if (!wanted.contains(row.key)) {
            wanted.insert(row.key);
            target.push_back(std::move(row));
        }
    }
    const int countBefore = count();

    // 1. Rows whose key is gone, from the end so earlier indexes stay valid.
    for (int i = count() - 1; i >= 0; --i) {
        if (!wanted.contains(rows_[static_cast<std::size_t>(i)].key)) {
            beginRemoveRows({}, i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    }
    // 2. Position by position: the row that belongs here stays, moves up, or is new.
    for (std::size_t position = 0; position < target.size(); ++position) {
        const int here = static_cast<int>(position);
        const int found = indexOf(target[position].key);
        if (found == -1) {
            beginInsertRows({}, here, here);
            rows_.insert(rows_.begin() + here, std::move(target[position]));
            endInsertRows();
            continue;
        }
        if (found != here) {
            // found > here: everything before `here` is already in place.
            beginMoveRows({}, found, found, {}, here);
            KeyedRow moved = std::move(rows_[static_cast<std::size_t>(found)]);
            rows_.erase(rows_.begin() + found);
            rows_.insert(rows_.begin() + here, std::move(moved));
            endMoveRows();
        }
        KeyedRow& current = rows_[position];
        QList<int> changedRoles;
        // Compares across the longer list, with QList::value padding the shorter one, so a column
        // that appears or disappears also counts as changed.
        const qsizetype columns = std::max(current.values.size(), target[position].values.size());
        for (qsizetype column = 0; column < columns; ++column) {
            if (current.values.value(column) != target[position].values.value(column)) {
                changedRoles.append(keyRole + 1 + static_cast<int>(column));
            }
        }
        if (!changedRoles.isEmpty()) {
            // Values are replaced only when some column differs, and the signal names just those
            // roles. A changed title alone emits keyRole+1.
            current.values = std::move(target[position].values);
            const QModelIndex cell = index(here);
            emit dataChanged(cell, cell, changedRoles);
        }
    }
    // Equal numbers of inserts and removals leave the count unchanged, and moves never change it,
    // so countChanged stays silent then.
    if (count() != countBefore) {
        emit countChanged();
    }
}

KeyedListFilter::KeyedListFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

void KeyedListFilter::setSource(QAbstractItemModel* source) {
    if (source == sourceModel()) {
        return;
    }
    // The key role is found by name once per source. It is -1 for a null source or one without a
    // "key" role.
    keyRole_ = source == nullptr ? -1 : source->roleNames().key("key", -1);
    setSourceModel(source);
    emit sourceChanged();
}

void KeyedListFilter::setKeys(const QStringList& keys) {
    if (keys == keys_) {
        return;
    }
    keys_ = keys;
    wanted_ = QSet<QString>(keys.begin(), keys.end());
    // Re-runs filterAcceptsRow over the source rows without a reset, so shown rows that keep their
    // key keep their proxy rows.
    invalidateRowsFilter();
    emit keysChanged();
}

bool KeyedListFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    // The proxy keeps the source's row order, not the order of `keys`.
    return wanted_.contains(sourceModel()->data(row, keyRole_).toString());
}

}  // namespace morvanta
