#include "ui/FieldNoticeCoalescer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/EventLoopSettling.h"

namespace morvanta {
namespace {

enum class Field { first, second };

struct Observable {
    ChangeObservers<Field> observers;
    Published<int, Field> first{observers, Field::first, 0};
    Published<int, Field> second{observers, Field::second, 0};
};

// Stores in one turn give one notice per field in the next turn, each reading the value
// stored last; a store made while notices go out is signalled again in the turn after, not
// lost; a coalescer that is gone hears nothing.
TEST(FieldNoticeCoalescerTest, SignalsEachChangedFieldOncePerTurn) {
    Observable model;
    std::vector<std::string> heard;
    auto coalescer = std::make_unique<FieldNoticeCoalescer>([&](int field) {
        if (static_cast<Field>(field) == Field::first) {
            heard.push_back("first=" + std::to_string(model.first()));
            if (model.first() == 2) {
                model.second.set(7);
            }
        } else {
            heard.push_back("second=" + std::to_string(model.second()));
        }
    });
    coalescer->observe(model.observers);

    model.second.set(1);
    model.first.set(1);
    model.first.set(2);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(coalescer->pending());

    QCoreApplication::sendPostedEvents();
    // In field order, each reading what is stored now (the handler's own store included);
    // that store is signalled once more in the next turn.
    EXPECT_EQ(heard, (std::vector<std::string>{"first=2", "second=7"}));
    EXPECT_TRUE(coalescer->pending());
    settleEventLoop();
    EXPECT_EQ(heard, (std::vector<std::string>{"first=2", "second=7", "second=7"}));
    EXPECT_FALSE(coalescer->pending());

    // What depends on several fields runs once, after all of a turn's signals; a turn
    // without a change runs nothing.
    coalescer->onFlushed([&] { heard.push_back("flushed"); });
    model.second.set(8);
    model.first.set(5);
    settleEventLoop();
    coalescer->flush();
    EXPECT_EQ(heard, (std::vector<std::string>{"first=2", "second=7", "second=7", "first=5", "second=8",
                                               "flushed"}));
    heard.resize(3);

    model.first.set(3);
    coalescer.reset();
    settleEventLoop();
    model.first.set(4);
    settleEventLoop();
    EXPECT_EQ(heard.size(), 3U);
}

}  // namespace
}  // namespace morvanta
