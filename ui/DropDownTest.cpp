#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/ModelWindow.h"
#include "ui/ColourContrast.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

// How an entry of an open list reads on screen: the colour most of its pixels have (its
// background) and the contrast of the pixel that stands out most from it (its text).
struct EntryLook {
    QRgb background = 0;
    double textContrast = 1;
};

EntryLook lookOf(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xff000000U];
        }
    }
    EntryLook look;
    int most = 0;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            look.background = colour;
        }
    }
    for (const auto& [colour, count] : counts) {
        look.textContrast = std::max(look.textContrast, contrastRatio(QColor(colour), QColor(look.background)));
    }
    return look;
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Every drop-down in the program's main window over the real model, opened as a user opens
// it: each entry's text reads at a contrast of at least 4.5 on its background, and the
// entry under the pointer stands out from the others.
class DropDownTest : public testing::ModelWindowTest {
protected:
    // The open list's entries, in order.
    std::vector<QQuickItem*> entriesOf(QQuickWindow& main) {
        return window().items(
            [](QQuickItem* item) { return item->inherits("QQuickItemDelegate") && item->isVisible(); },
            main.contentItem());
    }
};

TEST_F(DropDownTest, EveryOpenListIsReadableAndShowsTheEntryUnderThePointer) {
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{testing::namedProfile("Work", 1),
                                                                      testing::namedProfile("Research", 2)});
    struct Case {
        const char* content;
        std::optional<AppSection> section;
        const char* picker;
    };
    const Case cases[] = {
        {"MorvantaRootView { anchors.fill: parent }", AppSection::settings, "settings.language"},
        {"MorvantaRootView { anchors.fill: parent }", AppSection::activity, "activity.profileFilter"},
        {"MorvantaRootView { anchors.fill: parent }", AppSection::activity, "activity.kindFilter"},
        {"Item { FormComboBox { objectName: \"form.scheme\"; x: 40; y: 40; width: 200; textRole: \"label\";"
         " valueRole: \"value\"; value: \"socks5\"; model: [{label: \"HTTP\", value: \"http\"},"
         " {label: \"HTTPS\", value: \"https\"}, {label: \"SOCKS5\", value: \"socks5\"}] } }",
         std::nullopt, "form.scheme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picker);
        if (c.section) {
            model().section.set(*c.section);
        }
        QQuickWindow* main = window().showMainWindow(c.content);
        ASSERT_NE(main, nullptr);
        const auto pickers = window().items(
            [&c](QQuickItem* item) { return item->objectName() == c.picker; }, main->contentItem());
        ASSERT_EQ(pickers.size(), 1u);
        QQuickItem* picker = pickers.front();
        const QPointF centre = picker->mapToScene(QPointF(picker->width() / 2, picker->height() / 2));
        QTest::mouseClick(main, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();

        const std::vector<QQuickItem*> entries = entriesOf(*main);
        ASSERT_GE(entries.size(), 3u);
        const auto areaOf = [](QQuickItem* entry) {
            return entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height())).toAlignedRect();
        };
        // The pointer rests on the second entry.
        QTest::mouseMove(main, areaOf(entries[1]).center());
        settle();
        EXPECT_TRUE(entries[1]->property("highlighted").toBool());
        const QImage shot = main->grabWindow();
        std::vector<EntryLook> looks;
        for (QQuickItem* entry : entries) {
            looks.push_back(lookOf(shot, areaOf(entry)));
            EXPECT_GE(looks.back().textContrast, 4.5) << entry->property("text").toString().toStdString();
        }
        EXPECT_GE(distance(looks[1].background, looks[2].background), 40) << "the pointed-at entry does not stand out";
        EXPECT_EQ(looks[0].background, looks[2].background);
        QTest::keyClick(main, Qt::Key_Escape);
        settle();
    }
}

}  // namespace
}  // namespace morvanta
