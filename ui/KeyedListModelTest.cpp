/*
 * Checks the keyed model and its filter. A table of cases fills a model with a before list,
 * records persistent indexes and signal spies, and applies an after list. It then checks the key
 * order, that no reset occurred, the counts of inserted and removed rows, which rows were
 * announced changed and in which role, and that persistent indexes survive exactly for the keys
 * that remain. A second test checks that the filter keeps the source's order, forwards a value
 * change in place, and absorbs key and source changes without a reset.
 */
#include "ui/KeyedListModel.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace morvanta {
namespace {

struct Entry {
    const char* key;
    const char* title;
};

std::vector<KeyedRow> rowsOf(const std::vector<Entry>& entries) {
    std::vector<KeyedRow> rows;
    for (const Entry& entry : entries) {
        // Each row has a title and the lowered key, and only titles differ between lists, so any
        // change touches the role Qt::UserRole + 2 alone.
        rows.push_back({entry.key, {QString(entry.title), QString(entry.key).toLower()}});
    }
    return rows;
}

std::vector<std::string> keysOf(const KeyedListModel& model) {
    std::vector<std::string> keys;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Qt::UserRole + 1 is the model's key role.
        keys.push_back(model.data(model.index(row), Qt::UserRole + 1).toString().toStdString());
    }
    return keys;
}

// Every update reaches the new list by removing, moving and inserting rows by key, never
// by a reset: a row that stays keeps its persistent index (its delegate), and only rows
// whose values changed are announced as changed.
TEST(KeyedListModelTest, UpdatesKeepEveryRowThatStays) {
    struct Case {
        const char* name;
        std::vector<Entry> before;
        std::vector<Entry> after;
        int inserted;
        int removed;
        std::vector<std::string> changed;
    };
    // One signal is expected per row. Going from A,B,C to C!,N,A removes B, moves C to the front,
    // changes its title and inserts N, which gives one insert, one removal and one change.
    const std::vector<Case> cases = {
        {"one value changes", {{"A", "a"}, {"B", "b"}, {"C", "c"}},
         {{"A", "a"}, {"B", "b2"}, {"C", "c"}}, 0, 0, {"B"}},
        {"nothing changes", {{"A", "a"}, {"B", "b"}}, {{"A", "a"}, {"B", "b"}}, 0, 0, {}},
        {"insert in the middle and at the end", {{"A", "a"}, {"C", "c"}},
         {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}}, 2, 0, {}},
        {"remove first and last", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}},
         {{"B", "b"}, {"C", "c"}}, 0, 2, {}},
        {"reverse", {{"A", "a"}, {"B", "b"}, {"C", "c"}}, {{"C", "c"}, {"B", "b"}, {"A", "a"}},
         0, 0, {}},
        {"move, remove, insert and change at once", {{"A", "a"}, {"B", "b"}, {"C", "c"}},
         {{"C", "c!"}, {"N", "n"}, {"A", "a"}}, 1, 1, {"C"}},
        {"from empty", {}, {{"A", "a"}}, 1, 0, {}},
        {"to empty", {{"A", "a"}, {"B", "b"}}, {}, 0, 2, {}},
        {"a repeated key keeps its first row", {{"A", "a"}},
         {{"A", "a"}, {"B", "b"}, {"A", "other"}}, 1, 0, {}},
    };
    for (const Case& c : cases) {
        KeyedListModel model({"title", "lower"});
        model.update(rowsOf(c.before));
        std::map<std::string, QPersistentModelIndex> persistent;
        for (const Entry& entry : c.before) {
            persistent[entry.key] = QPersistentModelIndex(model.index(model.indexOf(entry.key)));
        }
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.update(rowsOf(c.after));

        // Drops later repeats the way update() does, so the first row of a key is the one
        // expected.
        std::vector<std::string> expectedKeys;
        for (const Entry& entry : c.after) {
            if (std::find(expectedKeys.begin(), expectedKeys.end(), entry.key) ==
                expectedKeys.end()) {
                expectedKeys.emplace_back(entry.key);
            }
        }
        EXPECT_EQ(keysOf(model), expectedKeys) << c.name;
        EXPECT_EQ(resets.count(), 0) << c.name;
        EXPECT_EQ(inserts.count(), c.inserted) << c.name;
        EXPECT_EQ(removes.count(), c.removed) << c.name;
        std::vector<std::string> changed;
        for (const QList<QVariant>& signal : changes) {
            const auto index = signal.at(0).value<QModelIndex>();
            changed.push_back(model.data(index, Qt::UserRole + 1).toString().toStdString());
            // Only the role whose value differs.
            EXPECT_EQ(signal.at(2).value<QList<int>>(), QList<int>{Qt::UserRole + 2}) << c.name;
        }
        EXPECT_EQ(changed, c.changed) << c.name;
        for (const auto& [key, index] : persistent) {
            const bool stays =
                std::find(expectedKeys.begin(), expectedKeys.end(), key) != expectedKeys.end();
            // ASSERT_EQ returns from the whole test on failure, so the remaining cases would not
            // run.
            ASSERT_EQ(index.isValid(), stays) << c.name << " " << key;
            if (stays) {
                EXPECT_EQ(model.data(index, Qt::UserRole + 1).toString().toStdString(), key)
                    << c.name;
            }
        }
        for (const Entry& entry : c.after) {
            const int row = model.indexOf(entry.key);
            // "other" is the title of the dropped repeat of A, so the kept row shows A's first
            // title instead.
            if (std::string(entry.title) != "other") {
                EXPECT_EQ(model.value(row, "title").toString(), entry.title) << c.name;
            }
        }
    }
}

// A filter shows the source's rows of its keys in the source's order; a change of a shown
// row reaches it in place, and other keys move rows in and out without a reset.
TEST(KeyedListModelTest, AFilterShowsItsKeysRowsInTheSourcesOrder) {
    KeyedListModel source({"title", "lower"});
    source.update(rowsOf({{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}}));
    KeyedListFilter filter;
    // Z matches no source row, and the keys are set before any source exists.
    filter.setKeys({"D", "B", "Z"});
    filter.setSource(&source);
    const auto shown = [&] {
        std::vector<std::string> keys;
        for (int row = 0; row < filter.rowCount(); ++row) {
            keys.push_back(filter.data(filter.index(row, 0), Qt::UserRole + 1).toString().toStdString());
        }
        return keys;
    };
    // D comes first in the keys yet shows second, because the filter keeps the source's order.
    EXPECT_EQ(shown(), (std::vector<std::string>{"B", "D"}));
    // This persistent index of D must survive both a value change and a reorder of the source.
    const QPersistentModelIndex d(filter.index(1, 0));

    QSignalSpy resets(&filter, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&filter, &QAbstractItemModel::dataChanged);
    source.update(rowsOf({{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d2"}}));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(filter.data(d, Qt::UserRole + 2).toString(), "d2");

    // The new keys swap B out for A. The source then moves D to the front and drops B and C, while
    // D's index stays valid.
    filter.setKeys({"D", "A"});
    source.update(rowsOf({{"D", "d2"}, {"C", "c"}, {"A", "a"}}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"D", "A"}));
    EXPECT_TRUE(d.isValid());
    EXPECT_EQ(resets.count(), 0);
}

}  // namespace
}  // namespace morvanta
