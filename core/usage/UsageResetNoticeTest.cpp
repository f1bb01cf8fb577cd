/*
 * Checks a reset notice's English message and its localized forms: window lengths in their largest
 * whole unit, one phrase per distinct window in byte order, and the test notice whose fixed texts
 * are translated as a whole.
 */
#include "core/usage/UsageResetNotice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

using Windows = std::vector<CodexUsageResetWindow>;

TEST(UsageResetNotice, EnglishMessageNamesEachDistinctWindowInOrder) {
    struct Case {
        Windows windows;
        std::string message;
    };
    // The first two cases differ only in input order yet expect the same text, which shows the
    // sort; {0, 100} shows zero minutes read as 0 days, and the empty list keeps the trailing
    // space.
    const std::vector<Case> cases{
        {{{300, 97}, {10080, 99}}, "Profile “Work”. 5-hour window: 97% remaining; 7-day window: 99% remaining"},
        {{{10080, 99}, {300, 97}}, "Profile “Work”. 5-hour window: 97% remaining; 7-day window: 99% remaining"},
        {{{1440, 100}}, "Profile “Work”. 1-day window: 100% remaining"},
        {{{90, 96}}, "Profile “Work”. 90-minute window: 96% remaining"},
        {{{120, 96}}, "Profile “Work”. 2-hour window: 96% remaining"},
        {{{0, 100}}, "Profile “Work”. 0-day window: 100% remaining"},
        {{{std::nullopt, 98}}, "Profile “Work”. Usage window: 98% remaining"},
        {{{300, 100}, {300, 100}}, "Profile “Work”. 5-hour window: 100% remaining"},
        {{}, "Profile “Work”. "},
    };
    for (const Case& c : cases) {
        const UsageResetNotice notice("Work", c.windows);
        EXPECT_EQ(notice.message, c.message);
        EXPECT_EQ(notice.title, "Codex limits reset");
        EXPECT_EQ(notice.profileName, "Work");
        EXPECT_EQ(notice.windows, c.windows);
    }
    // Equal content still gives different ids, since each construction draws a random one.
    EXPECT_NE(UsageResetNotice("Work", {}).id, UsageResetNotice("Work", {}).id);
}

TEST(UsageResetNotice, LocalizedMessageUsesTheCatalogInEveryLanguage) {
    struct Case {
        Windows windows;
        AppLanguage language;
        std::string message;
    };
    // English here expects "Window (5 hours)", not the message's "5-hour window": localizedMessage
    // goes through the catalog even for English. The Chinese case still joins with "; ", the fixed
    // separator of the join.
    const std::vector<Case> cases{
        {{{300, 97}, {10080, 99}}, AppLanguage::english,
         "Profile “Work”. Window (5 hours): 97% remaining; Window (7 days): 99% remaining"},
        {{{300, 97}, {10080, 99}}, AppLanguage::russian,
         "Профиль «Work». Окно (5 часов): осталось 97%; Окно (7 дней): осталось 99%"},
        {{{300, 97}, {10080, 99}}, AppLanguage::chinese,
         "配置“Work”。5 小时窗口：剩余 97%; 7 天窗口：剩余 99%"},
        {{{1440, 100}}, AppLanguage::english, "Profile “Work”. Window (1 day): 100% remaining"},
        {{{1440, 100}}, AppLanguage::russian, "Профиль «Work». Окно (1 день): осталось 100%"},
        {{{90, 96}}, AppLanguage::russian, "Профиль «Work». Окно (90 минут): осталось 96%"},
        {{{120, 96}}, AppLanguage::russian, "Профиль «Work». Окно (2 часа): осталось 96%"},
        {{{std::nullopt, 98}}, AppLanguage::russian, "Профиль «Work». Окно лимитов: осталось 98%"},
        {{{std::nullopt, 98}}, AppLanguage::chinese, "配置“Work”。额度窗口：剩余 98%"},
        {{{300, 100}, {300, 100}}, AppLanguage::english, "Profile “Work”. Window (5 hours): 100% remaining"},
    };
    for (const Case& c : cases) {
        // toRaw names the language when a case fails.
        EXPECT_EQ(UsageResetNotice("Work", c.windows).localizedMessage(c.language), c.message)
            << toRaw(c.language);
    }
}

TEST(UsageResetNotice, TestNoticeTranslatesItsFinishedTexts) {
    const UsageResetNotice notice = UsageResetNotice::test();
    EXPECT_EQ(notice.title, "Test: limit reset alert");
    EXPECT_EQ(notice.message, "This is a test. No limits were reset.");
    EXPECT_EQ(notice.profileName, std::nullopt);
    EXPECT_TRUE(notice.windows.empty());
    // Without a profile, each language's text comes from rendering the stored English message as
    // one piece.
    EXPECT_EQ(notice.localizedMessage(AppLanguage::english), "This is a test. No limits were reset.");
    EXPECT_EQ(notice.localizedMessage(AppLanguage::russian), "Это проверка. Лимиты не изменялись.");
    EXPECT_EQ(notice.localizedMessage(AppLanguage::chinese), "这是测试。未恢复任何额度。");
}

}  // namespace
}  // namespace morvanta
