/*
 * Checks the content of the built-in catalog and the strictness of its decoder. The integrity
 * tests read each language's table through tableOf and compare it with fixed lists kept here: the
 * exact set of message templates, the counted phrases, rows whose translations are pinned,
 * required plain texts and core error messages, and terms each language must avoid. They also
 * check structural rules such as placeholder numbering and context-qualified keys. The decode
 * tests pass malformed documents and expect TranslationCatalogError. Adding or removing a template
 * in the catalog means updating kMessageTemplates and its count.
 */
#include "core/foundation/AppTranslationCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

// Every message template that render must recognise, exactly.
const std::set<std::string> kMessageTemplates = {
        "Application exited with code {0}",
        "Application is unavailable: {0}",
        "Application stopped by signal {0}",
        "Morvanta {0} is available",
        "Morvanta cannot access or verify this {0} installation.",
        "Morvanta is checking this {0} installation and version.",
        "Bundle member is not executable: {0}.",
        "Claude launch is not authorized: {0}.",
        "Codex bundle not found at {0}.",
        "Codex compatibility check failed: {0}.",
        "Codex usage protocol failed: {0}.",
        "Codex version {0} ({1}) is not verified.",
        "Codex {0}",
        "Codex {0} ({1}) is installed and launch-approved.",
        "Codex {0} ({1}) is installed and requires the compatibility check below.",
        "Codex {0} ({1}) opened. In the ChatGPT menu choose Check for Updates…, finish the official update, then recheck here.",
        "Connecting · {0}",
        "Could not configure the managed YouTrack integration: {0}.",
        "Could not create a safe launch log: {0}.",
        "Could not delete profile: {0}.",
        "Could not inspect executable architectures: {0}.",
        "Could not launch process: {0}.",
        "Could not prepare profile: {0}.",
        "Could not save Codex compatibility approval: {0}.",
        "Could not save profile catalog: {0}.",
        "Creation outcome is uncertain and the catalog could not be reloaded: {0}",
        "Edit {0} settings",
        "Environment variable {0} is duplicated in the imported file.",
        "Environment variable {0} is duplicated.",
        "Installed version: {0}",
        "Invalid Info.plist at {0}.",
        "Invalid profile catalog: {0}.",
        "Keyring create failed with status {0}.",
        "Keyring delete failed with status {0}.",
        "Keyring read failed with status {0}.",
        "Keyring self-test failed: {0}.",
        "Keyring update failed with status {0}.",
        "Keyring {0} failed with status {1}.",
        "Last successful check: {0}",
        "Last updated {0}",
        "Lifecycle service returned an unexpected {0} state.",
        "Line {0} must use KEY=VALUE format.",
        "Missing bundle executable: {0}.",
        "Missing bundle version value: {0}.",
        "Missing Codex backend: {0}.",
        "Only this managed directory will be deleted:\n{0}",
        "Present: {0}",
        "Process identity for profile {0} is no longer safe.",
        "Profile color: {0}",
        "Profile creation completed, but catalog refresh failed: {0}",
        "Profile {0} already exists or has an incomplete directory.",
        "Profile {0} already has a supervised run.",
        "Profile {0} did not stop before the timeout.",
        "Profile {0} is not supervised.",
        "Profile {0} may be visible, but catalog durability is unconfirmed.",
        "Profile {0} requires recovery before launch.",
        "Profile {0} was not found.",
        "Profile “{0}” remains open. The local proxy needs attention. Stop and relaunch the profile when you are ready to reconnect.",
        "Profile “{0}” remains open. The proxy connection is unavailable and will be checked again automatically.",
        "Profile “{0}” was not launched because the proxy could not be verified.",
        "Profile “{0}” was stopped to prevent a direct connection.",
        "Profile “{0}”. ",
        "Profile “{0}”. {1}",
        "Profiles refresh failed: {0}",
        "Proxy connection verified. External IP: {0}",
        "Proxy “{0}” disconnected",
        "Proxy “{0}” unavailable",
        "Proxy disconnected. The managed {0} profile is being stopped.",
        "Remove {0}",
        "Run {0}",
        "The profile configuration file does not exist at {0}.",
        "The profile configuration is unavailable: {0}.",
        "The proxy connection could not be verified. {0} was not launched.",
        "The {0} bundle was not found at {1}.",
        "The {0} installation changed after the launch plan was created.",
        "The {0} installation changed after it was sealed.",
        "The {0} installation is not sealed.",
        "The {0} installation is sealed by another team: {1}.",
        "The {0} installation is sealed for another application or team.",
        "The {0} installation is sealed without a team.",
        "The {0} installation was not found.",
        "The {0} installation's seal is damaged or not made with a trusted key.",
        "The {0} process is no longer running.",
        "This removes “{0}” from Morvanta.",
        "Type the profile name to confirm: {0}",
        "Unsafe bundle member: {0}.",
        "Unsafe profile base: {0}.",
        "Unsafe profile catalog: {0}.",
        "Unsafe profile path: {0}.",
        "Unsupported bundle identifier: {0}.",
        "Untrusted Codex code signature: {0}.",
        "Untrusted {0} code signature: {1}.",
        "Update check failed: {0}",
        "Usage window: {0}% remaining",
        "Version {0}",
        "Version {0} ({1})",
        "{0} / {1} tokens",
        "{0} endpoint",
        "{0} events",
        "{0} is managed by Morvanta and cannot be overridden.",
        "{0} more running profiles",
        "{0} of 50 saved",
        "{0} percent remaining",
        "{0} profile color",
        "{0} profiles",
        "{0} proxy · {1}",
        "{0} running",
        "{0} Status reconciliation failed: {1}",
        "{0} tokens",
        "{0} unsafe or malformed entries were ignored.",
        "{0} variables",
        "{0} window",
        "{0} window: {1}% remaining",
        "{0} · checking",
        "{0} · unavailable",
        "{0} · working",
        "{0}% left",
        "{0}d window",
        "{0}h window",
        "{0}m window",
        "“{0}” and its saved VLESS link will be deleted. This cannot be undone.",
        "Morvanta could not establish single-instance ownership: {0}",
        "No file manager could show {0}.",
        "No file manager on the session bus can show {0}",
        "The item cannot be shown in the file manager: {0}",
        "The item does not exist: {0}",
};

// Fixed interface texts of the core that must stay translatable.
const std::vector<std::string> kRequiredPlainTexts = {
    "Morvanta",
    "System default",
    "Environment variable names must match [A-Za-z_][A-Za-z0-9_]*.",
    "Environment variable values cannot contain a null byte.",
    "Arguments cannot be empty or contain a null byte.",
    "The -- separator is not supported.",
    "Profile paths, proxy, process and security options are managed by Morvanta.",
    "Expected a JSON array of strings.",
    "The imported file exceeds 1 MiB.",
    "The imported file must be UTF-8 text.",
    "The arguments file could not be read.",
    "Proxy port must be between 1 and 65535.",
    "Proxy host must be a valid ASCII hostname or IP address.",
    "Invalid proxy configuration.",
    "All managed directories are private",
    "A managed path is missing or unsafe",
    "The profile base is unsafe",
    "Profile is not prepared",
    "Not created yet",
    "Codex home present",
    "Path is not a directory",
    "No Chromium singleton artifacts yet",
    "Unix socket present",
    "Path exists but is not a Unix socket",
    "Profile directories",
    "Codex home",
    "Browser lock",
    "Codex IPC",
    "Pass",
    "Pending",
    "Fail",
    "Launch",
    "Stop",
    "event kind|Launch",
    "event kind|Stop",
    "event kind|Recovery",
    "event kind|Proxy",
    "event kind|Error",
    "Proxy connection available",
    "Proxy connection unavailable",
    "Proxy disconnected; profile stopped",
    "Proxy unavailable; application kept open",
    "Stale launch state recovered",
    "Launch requested",
    "Stop requested",
    "Launch failed",
    "Application started",
    "Application stopped",
    "Stop timed out",
};

// One catalog key with its expected text in each of the three languages, compared exactly.
struct CatalogRow {
    std::string key;
    std::string en;
    std::string ru;
    std::string zh;
};

// All 27 counted phrases, nine kinds by three forms; Chinese uses the same text for every form of
// a kind, and English repeats the plural for few and many, so only Russian tells all three forms
// apart.
const std::vector<CatalogRow> kCatalogRows = {
    {"count.profiles.one", "{0} profile", "{0} профиль", "{0} 个配置"},
    {"count.profiles.few", "{0} profiles", "{0} профиля", "{0} 个配置"},
    {"count.profiles.many", "{0} profiles", "{0} профилей", "{0} 个配置"},
    {"count.applications.one", "{0} app", "{0} приложение", "{0} 个应用"},
    {"count.applications.few", "{0} apps", "{0} приложения", "{0} 个应用"},
    {"count.applications.many", "{0} apps", "{0} приложений", "{0} 个应用"},
    {"count.running.one", "{0} running profile", "{0} работающий профиль", "{0} 个运行中的配置"},
    {"count.running.few", "{0} running profiles", "{0} работающих профиля", "{0} 个运行中的配置"},
    {"count.running.many", "{0} running profiles", "{0} работающих профилей", "{0} 个运行中的配置"},
    {"count.events.one", "{0} event", "{0} событие", "{0} 个事件"},
    {"count.events.few", "{0} events", "{0} события", "{0} 个事件"},
    {"count.events.many", "{0} events", "{0} событий", "{0} 个事件"},
    {"count.variables.one", "{0} variable", "{0} переменная", "{0} 个变量"},
    {"count.variables.few", "{0} variables", "{0} переменные", "{0} 个变量"},
    {"count.variables.many", "{0} variables", "{0} переменных", "{0} 个变量"},
    {"count.tokens.one", "{0} token", "{0} токен", "{0} 个令牌"},
    {"count.tokens.few", "{0} tokens", "{0} токена", "{0} 个令牌"},
    {"count.tokens.many", "{0} tokens", "{0} токенов", "{0} 个令牌"},
    {"count.days.one", "{0} day", "{0} день", "{0} 天"},
    {"count.days.few", "{0} days", "{0} дня", "{0} 天"},
    {"count.days.many", "{0} days", "{0} дней", "{0} 天"},
    {"count.hours.one", "{0} hour", "{0} час", "{0} 小时"},
    {"count.hours.few", "{0} hours", "{0} часа", "{0} 小时"},
    {"count.hours.many", "{0} hours", "{0} часов", "{0} 小时"},
    {"count.minutes.one", "{0} minute", "{0} минута", "{0} 分钟"},
    {"count.minutes.few", "{0} minutes", "{0} минуты", "{0} 分钟"},
    {"count.minutes.many", "{0} minutes", "{0} минут", "{0} 分钟"},
};

// Rows whose translations are fixed, as (key, en, ru, zh-Hans).
const std::vector<CatalogRow> kFixedRows = {
    {"{0} window", "Window ({0})", "Окно ({0})", "{0}窗口"},
    {"{0} window: {1}% remaining", "Window ({0}): {1}% remaining", "Окно ({0}): осталось {1}%",
     "{0}窗口：剩余 {1}%"},
    {"Morvanta", "Morvanta", "Morvanta", "Morvanta"},
    {"System default", "System default", "Как в системе", "跟随系统"},
    {"Line {0} must use KEY=VALUE format.", "Line {0} must use KEY=VALUE format.",
     "Строка {0} должна иметь формат KEY=VALUE.", "第 {0} 行必须使用 KEY=VALUE 格式。"},
    {"{0} is managed by Morvanta and cannot be overridden.",
     "{0} is managed by Morvanta and cannot be overridden.",
     "Параметр {0} управляется Morvanta, переопределить его нельзя.",
     "{0} 由 Morvanta 管理，无法覆盖。"},
    {"Profile {0} was not found.", "Profile {0} was not found.", "Профиль {0} не найден.",
     "未找到配置 {0}。"},
    {"Codex limits reset", "Codex limits reset", "Лимиты Codex восстановлены", "Codex 额度已恢复"},
    {"Profile “{0}”. {1}", "Profile “{0}”. {1}", "Профиль «{0}». {1}", "配置“{0}”。{1}"},
    {"Usage window: {0}% remaining", "Usage window: {0}% remaining", "Окно лимитов: осталось {0}%",
     "额度窗口：剩余 {0}%"},
    {"Test: limit reset alert", "Test: limit reset alert", "Тестовое уведомление о восстановлении лимитов",
     "测试：额度恢复提醒"},
    {"This is a test. No limits were reset.", "This is a test. No limits were reset.",
     "Это проверка. Лимиты не изменялись.", "这是测试。未恢复任何额度。"},
    // One English word, two meanings: the command and the kind of event.
    {"Launch", "Launch", "Запустить", "启动"},
    {"event kind|Launch", "Launch", "Запуск", "启动"},
    {"Stop", "Stop", "Остановить", "停止"},
    {"event kind|Stop", "Stop", "Остановка", "停止"},
    {"OK", "OK", "ОК", "确定"},
    {"Run ID", "Run ID", "ID сеанса", "运行实例 ID"},
    {"Review", "Review", "Подтверждение", "确认"},
    {"Tray usage", "Tray usage", "Использование в системном трее", "托盘用量"},
};

// The placeholders "{digits}" of a text, in order of appearance.
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            continue;
        }
        std::size_t j = i + 1;
        // Reads the digits right after the brace; at least one digit followed by a closing brace
        // makes a placeholder, so "{}" and "{x}" are skipped.
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            ++j;
        }
        if (j > i + 1 && j < text.size() && text[j] == '}') {
            found.push_back(text.substr(i, j + 1 - i));
            // Resumes after the closing brace. In "{{0}}" the first brace is followed by another
            // brace and skipped, then "{0}" is found at the second.
            i = j;
        }
    }
    return found;
}

// rfind starting at 0 only looks at position 0, so this is a prefix test for counted-phrase keys.
bool isCatalogRowKey(const std::string& key) { return key.rfind("count.", 0) == 0; }

// A separator anywhere in the key marks it as qualified.
bool isQualifiedKey(const std::string& key) {
    return key.find(AppLocalization::kContextSeparator) != std::string::npos;
}

const TranslationTable& tableOf(AppLanguage language) {
    const TranslationTable* table = AppTranslationCatalog::table(language);
    // A missing table records a failure, but the test goes on with an empty table instead of
    // dereferencing null; the empty table is static so the returned reference stays valid.
    EXPECT_NE(table, nullptr) << toRaw(language);
    static const TranslationTable empty;
    return table == nullptr ? empty : *table;
}

std::set<std::string> keysOf(const TranslationTable& table) {
    // Copies the keys into an ordered set so two tables compare regardless of hash order.
    std::set<std::string> keys;
    for (const auto& entry : table) {
        keys.insert(entry.first);
    }
    return keys;
}

TEST(AppTranslationCatalogIntegrity, HoldsTheThreeLanguagesWithIdenticalKeys) {
    const TranslationCatalogValues& values = AppTranslationCatalog::values();
    // Exactly three languages, each with the same key set as English.
    ASSERT_EQ(values.size(), 3U);
    const std::set<std::string> english = keysOf(tableOf(AppLanguage::english));
    for (const AppLanguage language : kAppLanguageAllCases) {
        ASSERT_TRUE(values.contains(toRaw(language))) << toRaw(language);
        EXPECT_EQ(keysOf(tableOf(language)), english) << toRaw(language);
    }
}

// Compared with the fixed set exactly, so an extra template in the catalog fails as well as a
// missing one.
TEST(AppTranslationCatalogIntegrity, HasExactlyTheMessageTemplates) {
    std::set<std::string> templates;
    for (const auto& [key, text] : tableOf(AppLanguage::english)) {
        // A template is any key with at least one numbered placeholder; counted-phrase keys have
        // none and are left out.
        if (!placeholders(key).empty()) {
            templates.insert(key);
        }
    }
    // Duplicates in the list above would collapse in the set, so this count catches a repeated
    // entry as well as a dropped one.
    EXPECT_EQ(kMessageTemplates.size(), 126U);
    EXPECT_EQ(templates, kMessageTemplates);
}

TEST(AppTranslationCatalogIntegrity, HasExactlyTheCountedPhrases) {
    std::set<std::string> counted;
    for (const auto& [key, text] : tableOf(AppLanguage::english)) {
        if (isCatalogRowKey(key)) {
            counted.insert(key);
        }
    }
    // Counted phrases are the keys starting with "count."; 27 is nine kinds by three forms.
    EXPECT_EQ(counted.size(), 27U);
    for (const CatalogRow& row : kCatalogRows) {
        EXPECT_EQ(tableOf(AppLanguage::english).at(row.key), row.en) << row.key;
        EXPECT_EQ(tableOf(AppLanguage::russian).at(row.key), row.ru) << row.key;
        EXPECT_EQ(tableOf(AppLanguage::chinese).at(row.key), row.zh) << row.key;
    }
    // Every kind and form that count can ask for exists.
    for (const auto kind : AppLocalization::kCountKindAllCases) {
        for (const char* form : {"one", "few", "many"}) {
            // Builds each key as "count.<kind>.<form>" from toRaw of every kind.
            const std::string key = "count." + std::string(toRaw(kind)) + "." + form;
            EXPECT_TRUE(counted.contains(key)) << key;
        }
    }
}

TEST(AppTranslationCatalogIntegrity, KeepsTheFixedRows) {
    for (const CatalogRow& row : kFixedRows) {
        // These rows pin exact texts, including the two English rewrites and both meanings of
        // "Launch" and "Stop".
        EXPECT_EQ(tableOf(AppLanguage::english).at(row.key), row.en) << row.key;
        EXPECT_EQ(tableOf(AppLanguage::russian).at(row.key), row.ru) << row.key;
        EXPECT_EQ(tableOf(AppLanguage::chinese).at(row.key), row.zh) << row.key;
    }
}

TEST(AppTranslationCatalogIntegrity, NumbersPlaceholdersInOrderAndTranslationsKeepThem) {
    for (const auto& [key, english] : tableOf(AppLanguage::english)) {
        const std::vector<std::string> inKey = placeholders(key);
        for (std::size_t i = 0; i < inKey.size(); ++i) {
            // Placeholders in a key must read {0}, {1}, ... in order of appearance, so a key
            // cannot use one placeholder twice or skip a number.
            EXPECT_EQ(inKey[i], "{" + std::to_string(i) + "}") << key;
        }
        // Counted phrases have no placeholder in their key but exactly {0} in every text.
        const std::set<std::string> expected =
            isCatalogRowKey(key) ? std::set<std::string>{"{0}"}
                                    : std::set<std::string>(inKey.begin(), inKey.end());
        for (const AppLanguage language : kAppLanguageAllCases) {
            const std::vector<std::string> used = placeholders(tableOf(language).at(key));
            EXPECT_EQ(std::set<std::string>(used.begin(), used.end()), expected)
                << toRaw(language) << ": " << key;
        }
    }
}

TEST(AppTranslationCatalogIntegrity, KeepsTheProductNameUntranslated) {
    for (const auto& [key, english] : tableOf(AppLanguage::english)) {
        // Any key containing the product name must keep that name in every language, untranslated.
        if (key.find("Morvanta") == std::string::npos) {
            continue;
        }
        for (const AppLanguage language : kAppLanguageAllCases) {
            EXPECT_NE(tableOf(language).at(key).find("Morvanta"), std::string::npos)
                << toRaw(language) << ": " << key;
        }
    }
}

TEST(AppTranslationCatalogIntegrity, EnglishEqualsTheKeyExceptTheTwoRewrites) {
    // These two keys are the only ones whose English differs from the key; counted phrases are
    // skipped below because their keys are not texts.
    const std::map<std::string, std::string> rewrites = {
        {"{0} window", "Window ({0})"},
        {"{0} window: {1}% remaining", "Window ({0}): {1}% remaining"},
    };
    for (const auto& [key, english] : tableOf(AppLanguage::english)) {
        if (isCatalogRowKey(key)) {
            continue;
        }
        // A qualified key's English is its text, the context left out.
        const auto rewrite = rewrites.find(key);
        EXPECT_EQ(english, rewrite != rewrites.end() ? rewrite->second
                                                     : std::string(AppLocalization::textOfKey(key)))
            << key;
    }
}

// "<context>|<text>": a context of lower-case words that says where the text is meant,
// a text, and no translation that shows the context or the separator.
TEST(AppTranslationCatalogIntegrity, QualifiedKeysNameAContextAndAText) {
    for (const auto& [key, english] : tableOf(AppLanguage::english)) {
        if (!isQualifiedKey(key)) {
            continue;
        }
        // The context is everything before the first separator and textOfKey gives what follows
        // it; for "event kind|Launch" that is "event kind" and "Launch".
        const std::string context = key.substr(0, key.find(AppLocalization::kContextSeparator));
        const std::string_view text = AppLocalization::textOfKey(key);
        EXPECT_FALSE(context.empty()) << key;
        EXPECT_TRUE(std::all_of(context.begin(), context.end(),
                                [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; }))
            << key;
        EXPECT_FALSE(text.empty()) << key;
        // A second separator is not allowed in the text.
        EXPECT_EQ(text.find(AppLocalization::kContextSeparator), std::string_view::npos) << key;
        for (const AppLanguage language : kAppLanguageAllCases) {
            const std::string& shown = tableOf(language).at(key);
            EXPECT_EQ(shown.find(AppLocalization::kContextSeparator), std::string::npos)
                << toRaw(language) << ": " << key;
            // No translation may show the context words, so "event kind" never appears in an
            // interface text.
            EXPECT_EQ(shown.find(context), std::string::npos) << toRaw(language) << ": " << key;
        }
    }
}

TEST(AppTranslationCatalogIntegrity, TranslatesEveryFixedTextAndCoreErrorMessage) {
    const TranslationTable& english = tableOf(AppLanguage::english);
    for (const std::string& text : kRequiredPlainTexts) {
        // Each required plain text must be a key of the English table; since all tables share
        // keys, that makes it translatable in every language.
        EXPECT_TRUE(english.contains(text)) << text;
    }
    // Every core error case is checked by casting each index below caseCount to a case and looking
    // up its message template.
    for (std::size_t index = 0; index < MorvantaCoreError::caseCount; ++index) {
        const auto errorCase = static_cast<MorvantaCoreError::Case>(index);
        const std::string message(MorvantaCoreError::messageTemplate(errorCase));
        // The four cases whose whole message is their payload are translated by the
        // catalog entry of that message, not by a template of their own.
        if (message == "{0}") {
            continue;
        }
        // The message template itself, placeholders included, must be a catalog key; the failure
        // names the error code.
        EXPECT_TRUE(english.contains(message))
            << MorvantaCoreError::codeOf(errorCase) << ": " << message;
    }
}

// One word for one thing across the catalog: in Chinese 配置 is a profile (a setting, the
// verb "configure" and a configuration are 设置; the catalog is 配置列表, never a 目录),
// "managed" is 受管, "supervised" 受监控, the Secret Service keyring 密钥环, a limit coming
// back 额度恢复, the user 您 and this computer 此电脑; in Russian the profile catalog is a
// список (a каталог reads as a folder), a connection a подключение, the proxy endpoint a
// сервер and a limit coming back a восстановление. Usage is shown in the tray, in the
// usage panel. The Secret Service store is the keyring in English too.
TEST(AppTranslationCatalogIntegrity, KeepsEachTermConsistent) {
    // A term that must not appear in any text of one language.
    struct AvoidedTerm {
        AppLanguage language;
        std::string term;
    };
    const std::vector<AvoidedTerm> avoided = {
        {AppLanguage::chinese, "托管"},
        {AppLanguage::chinese, "受管理"},
        {AppLanguage::chinese, "配置文件"},
        {AppLanguage::chinese, "受监管"},
        {AppLanguage::chinese, "钥匙串"},
        {AppLanguage::chinese, "代理配置"},
        {AppLanguage::chinese, "源配置"},
        {AppLanguage::chinese, "配置隔离与"},
        {AppLanguage::chinese, "目录持久"},
        {AppLanguage::chinese, "重置"},
        {AppLanguage::chinese, "限额"},
        {AppLanguage::chinese, "你"},
        {AppLanguage::chinese, "计算机"},
        {AppLanguage::chinese, "软件包标识符"},
        {AppLanguage::chinese, "故障关闭"},
        {AppLanguage::chinese, "菜单栏"},
        {AppLanguage::chinese, "弹出"},
        {AppLanguage::russian, "каталог"},
        {AppLanguage::russian, "соединени"},
        {AppLanguage::russian, "наблюдени"},
        {AppLanguage::russian, "сброс"},
        {AppLanguage::russian, "узл"},
        {AppLanguage::russian, "узел"},
        {AppLanguage::russian, "Прокси-сервер"},
        {AppLanguage::russian, "Подключение прокси"},
        {AppLanguage::russian, "Скопировать"},
        {AppLanguage::russian, "строке меню"},
        {AppLanguage::russian, "всплывающ"},
        {AppLanguage::english, "menu bar"},
        {AppLanguage::english, "popover"},
        {AppLanguage::english, "Keychain"},
    };
    // Every pair of avoided term and table text is checked, so each hit is reported with its key
    // and full text.
    for (const AvoidedTerm& entry : avoided) {
        for (const auto& [key, text] : tableOf(entry.language)) {
            // Plain substring search over texts, not keys: a stem such as "соединени" or
            // "всплывающ" rules out every ending of the word.
            EXPECT_EQ(text.find(entry.term), std::string::npos)
                << toRaw(entry.language) << ": " << key << " -> " << text;
        }
    }
}

TEST(AppTranslationCatalogIntegrity, NoTranslationIsEmpty) {
    for (const AppLanguage language : kAppLanguageAllCases) {
        for (const auto& [key, text] : tableOf(language)) {
            // Every text of every language must be non-empty, English included.
            EXPECT_FALSE(text.empty()) << toRaw(language) << ": " << key;
        }
    }
}

// A malformed catalog document and a label for the failure message.
struct BadCatalog {
    const char* name;
    std::string json;
};

TEST(AppTranslationCatalogDecode, RefusesDocumentsOfTheWrongShape) {
    // Each document breaks one rule: "zh-hans" fails because codes are matched exactly; "different
    // keys of the same number" passes the size comparison and fails on the missing key; a repeated
    // language or key is refused while parsing; and the bad byte inside a string must also end in
    // TranslationCatalogError.
    const std::vector<BadCatalog> cases = {
        {"not JSON", R"({"en": )"},
        {"an array", R"([])"},
        {"a language missing", R"({"en": {}, "ru": {}})"},
        {"an extra language", R"({"en": {}, "ru": {}, "zh-Hans": {}, "fr": {}})"},
        {"a language in the wrong case", R"({"en": {}, "ru": {}, "zh-hans": {}})"},
        {"a language that is not an object", R"({"en": {}, "ru": [], "zh-Hans": {}})"},
        {"a text that is not a string", R"({"en": {"a": "a"}, "ru": {"a": 1}, "zh-Hans": {"a": "a"}})"},
        {"a key twice in one language",
         R"({"en": {"a": "a", "a": "b"}, "ru": {"a": "a"}, "zh-Hans": {"a": "a"}})"},
        {"a language twice", R"({"en": {}, "ru": {}, "zh-Hans": {}, "ru": {}})"},
        {"a key missing from one language",
         R"({"en": {"a": "a", "b": "b"}, "ru": {"a": "a", "b": "b"}, "zh-Hans": {"a": "a"}})"},
        {"different keys of the same number",
         R"({"en": {"a": "a"}, "ru": {"b": "b"}, "zh-Hans": {"a": "a"}})"},
        {"invalid UTF-8", "{\"en\": {\"a\": \"\xff\"}, \"ru\": {\"a\": \"a\"}, \"zh-Hans\": {\"a\": \"a\"}}"},
    };
    // decode runs on each document alone; the built-in catalog is not involved.
    for (const BadCatalog& bad : cases) {
        // The cast to void discards the nodiscard result; only the exception type matters.
        EXPECT_THROW((void)AppTranslationCatalog::decode(bad.json), TranslationCatalogError) << bad.name;
    }
}

TEST(AppTranslationCatalogDecode, AcceptsTheSameKeyInDifferentObjects) {
    // Duplicate keys are refused only within one object, so the same key under each language is
    // accepted.
    const TranslationCatalogValues values = AppTranslationCatalog::decode(
        R"({"en": {"Hello": "Hello"}, "ru": {"Hello": "Привет"}, "zh-Hans": {"Hello": "你好"}})");
    EXPECT_EQ(values.at("ru").at("Hello"), "Привет");
    EXPECT_EQ(values.at("zh-Hans").at("Hello"), "你好");
}

}  // namespace
}  // namespace morvanta
