#include "app/Published.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace morvanta {
namespace {

enum class Field { name, counts };

struct Observable {
    ChangeObservers<Field> observers;
    Published<std::string, Field> name{observers, Field::name, "initial"};
    Published<std::map<std::string, int>, Field> counts{observers, Field::counts, {}};
};

// Observers hear which field changes before the store (reading the old value) and after it
// (reading the new one), on every store, also of an equal value.
TEST(PublishedTest, EveryStoreIsAnnouncedBeforeAndAfter) {
    Observable object;
    std::vector<std::string> heard;
    const Subscription subscription = object.observers.subscribe(
        [&](Field field) {
            heard.push_back(field == Field::name ? "will name=" + object.name() : "will counts");
        },
        [&](Field field) {
            heard.push_back(field == Field::name ? "did name=" + object.name() : "did counts");
        });
    object.name.set("initial");
    object.name.set("next");
    object.counts.modify([](auto& counts) { counts["a"] = 1; });
    EXPECT_EQ(heard, (std::vector<std::string>{"will name=initial", "did name=initial",
                                               "will name=initial", "did name=next",
                                               "will counts", "did counts"}));
    EXPECT_EQ(object.counts().at("a"), 1);
}

TEST(PublishedTest, ObserversMayLeaveDuringANoticeAndOutliveTheObject) {
    auto object = std::make_unique<Observable>();
    int first = 0;
    int second = 0;
    Subscription secondSubscription;
    Subscription firstSubscription = object->observers.subscribe([&](Field) {
        ++first;
        secondSubscription.reset();  // leaves before its turn in this notice
    });
    secondSubscription = object->observers.subscribe([&](Field) { ++second; });
    object->name.set("x");
    object->name.set("y");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    object.reset();
    firstSubscription.reset();  // the object is gone: nothing to leave
}

}  // namespace
}  // namespace morvanta
