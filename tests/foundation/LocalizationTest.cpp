/*
 * Tests Localization over an in-memory resource source. Lookup falls back from the chosen language
 * to English and then to the key itself, and the language is picked from the preferences and the
 * offered list. The locale variables yield those preferences, each Localizable type reads its own
 * table, counts choose plural forms by language, and format fills %@ placeholders. make() builds a
 * fresh instance for each case, so only the tests touching Localization::shared() share state.
 */
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/Localizable.h"
#include "foundation/Localization.h"
#include "foundation/Resources.h"

using namespace tallowmere;

namespace {

// German lacks some keys, has an empty quit and a same equal to its key, and its Toolbar file is
// not JSON; French has only an Other table.
std::map<std::string, std::string> files() {
    return {
        {"strings/en/Menu.json", R"({"open": "Open", "close": "Close", "quit": "Quit", "same": "Same in English"})"},
        {"strings/de/Menu.json", R"({"open": "Öffnen", "same": "same", "quit": ""})"},
        {"strings/en/Toolbar.json", R"({"open": "Open Toolbar", "broken": 5})"},
        {"strings/de/Toolbar.json", "{ not json"},
        {"strings/fr/Other.json", R"({"open": "Ouvrir"})"},
    };
}

std::shared_ptr<Localization> make(std::vector<std::string> languages) {
    // The lambda owns its map, so the string_views it returns stay valid while that lambda lives.
    // The second list gives the languages offered, the third the user's preferences.
    auto source = [table = files()](std::string_view path) -> std::optional<std::string_view> {
        const auto found = table.find(std::string(path));
        if (found == table.end()) return std::nullopt;
        return std::string_view(found->second);
    };
    return std::make_shared<Localization>(source, std::vector<std::string>{"de", "en", "fr", "pt_BR"}, std::move(languages));
}

struct LookupCase {
    std::vector<std::string> languages;
    std::string table;
    std::string key;
    std::string expected;
};

TEST(LocalizationTest, FallsBackToEnglishThenToTheKey) {
    // A German text equal to its key counts as missing and English is used, while an empty one is
    // kept. An unparsable table is skipped, and a value that is not a string falls through to the
    // key.
    const std::vector<LookupCase> cases = {
        {{"de_DE.UTF-8"}, "Menu", "open", "Öffnen"},
        {{"de_DE.UTF-8"}, "Menu", "close", "Close"},               // only in English
        {{"de_DE.UTF-8"}, "Menu", "same", "Same in English"},      // translation equal to the key
        {{"de_DE.UTF-8"}, "Menu", "quit", ""},                     // an empty translation stands
        {{"de_DE.UTF-8"}, "Menu", "missing_key", "missing_key"},   // in no table
        {{"de_DE.UTF-8"}, "Toolbar", "open", "Open Toolbar"},      // unreadable German table
        {{"de_DE.UTF-8"}, "Toolbar", "broken", "broken"},          // not a text
        {{"de_DE.UTF-8"}, "Missing", "open", "open"},              // no table at all
        {{"en_GB"}, "Menu", "open", "Open"},
        {{"ja_JP"}, "Menu", "open", "Open"},                       // unavailable language
        {{"ja", "de"}, "Menu", "open", "Öffnen"},                  // next preference
        {{"fr_FR"}, "Menu", "open", "Open"},                       // French has no Menu table
        {{}, "Menu", "open", "Open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + "/" + c.key + " " + (c.languages.empty() ? "-" : c.languages.front()));
        EXPECT_EQ(make(c.languages)->localized(c.table, c.key), c.expected);
    }
    // The encoding suffix is dropped, and a region only when the full tag is not offered: pt_BR
    // matches, pt_PT gets English, de-AT becomes de.
    EXPECT_EQ(make({"pt_BR.UTF-8"})->language(), "pt_BR");
    EXPECT_EQ(make({"pt_PT"})->language(), "en");
    EXPECT_EQ(make({"de-AT"})->language(), "de");
}

TEST(LocalizationTest, ReadsTheLocaleVariables) {
    using Env = std::map<std::string, std::string>;
    auto languages = [](const Env& env) {
        // The getter answers like getenv, with null for a name not in the map.
        return Localization::languagesFromEnvironment([&](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        });
    };
    using List = std::vector<std::string>;
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty variable counts as unset.
    // LANGUAGE's colon list comes first, skipping empty entries. A C or POSIX locale yields no
    // preferences, LANGUAGE included.
    EXPECT_EQ(languages({}), List{});
    EXPECT_EQ(languages({{"LANG", "de_DE.UTF-8"}}), List{"de_DE.UTF-8"});
    EXPECT_EQ(languages({{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}), List{"fr_FR"});
    EXPECT_EQ(languages({{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT"}}), List{"it_IT"});
    EXPECT_EQ(languages({{"LANG", "de_DE"}, {"LC_ALL", ""}}), List{"de_DE"});
    EXPECT_EQ(languages({{"LANG", "de_DE"}, {"LANGUAGE", "sv:nb::en"}}), (List{"sv", "nb", "en", "de_DE"}));
    EXPECT_EQ(languages({{"LANG", "C.UTF-8"}, {"LANGUAGE", "sv"}}), List{});
    EXPECT_EQ(languages({{"LC_ALL", "POSIX"}, {"LANGUAGE", "sv"}}), List{});
}

// tableName alone picks the table that the static localized reads from the shared instance.
struct FirstType : Localizable<FirstType> {
    static constexpr std::string_view tableName = "Menu";
};
struct SecondType : Localizable<SecondType> {
    static constexpr std::string_view tableName = "Toolbar";
};

TEST(LocalizationTest, EachTypeReadsItsOwnTable) {
    // Reset to nullptr afterwards so these fake tables do not reach later tests.
    Localization::setShared(make({"en"}));
    EXPECT_EQ(FirstType::localized("open"), "Open");
    EXPECT_EQ(SecondType::localized("open"), "Open Toolbar");
    Localization::setShared(nullptr);
}

TEST(LocalizationTest, CompiledInEnglishTables) {
    // Each key must resolve to text other than itself and contain a %@ placeholder.
    const auto shared = Localization::shared();
    for (const char* key : {"malformed_url", "already_added", "download"}) {
        SCOPED_TRACE(key);
        const std::string text = shared->localized("FeedsManagerError", key);
        EXPECT_NE(text, key);
        EXPECT_NE(text.find("%@"), std::string::npos);
    }
}

// Through the language's plural rules: French counts 0 as one, Russian has
// forms for one (1, 21), few (2) and many (0, 5, 1000).
TEST(LocalizationTest, CountsTakeTheLanguagesPluralForms) {
    const std::map<std::string, std::string> tables = {
        {"strings/en/List.json",
         R"({"articles": "%@ articles", "articles.one": "%@ article", "articles.other": "%@ articles",
             "feeds": "%@ feeds"})"},
        {"strings/fr/List.json", R"({"articles.one": "%@ article", "articles.other": "%@ articles"})"},
        {"strings/ru/List.json",
         R"({"articles.one": "%@ статья", "articles.few": "%@ статьи", "articles.many": "%@ статей",
             "articles.other": "%@ статьи"})"},
    };
    auto in = [&](const char* language) {
        return Localization(
            [&](std::string_view path) -> std::optional<std::string_view> {
                const auto found = tables.find(std::string(path));
                if (found == tables.end()) return std::nullopt;
                return std::string_view(found->second);
            },
            {"en", "fr", "ru", "de"}, {language});
    };
    const Localization english = in("en_US.UTF-8"), french = in("fr_FR"), russian = in("ru_RU"),
                       german = in("de");
    const long long counts[] = {0, 1, 2, 5, 21, 1000};
    struct Row {
        const Localization* localization;
        const char* key;
        std::array<const char*, std::size(counts)> texts;
    };
    // English prefers its .one and .other forms over the plain articles key, a key without forms
    // gives its plain text with the count filled in, and an unknown key comes back unchanged.
    const Row rows[] = {
        {&english, "articles", {"0 articles", "1 article", "2 articles", "5 articles", "21 articles", "1000 articles"}},
        {&french, "articles", {"0 article", "1 article", "2 articles", "5 articles", "21 articles", "1000 articles"}},
        {&russian, "articles", {"0 статей", "1 статья", "2 статьи", "5 статей", "21 статья", "1000 статей"}},
        // No table of the language's own: English's forms.
        {&german, "articles", {"0 articles", "1 article", "2 articles", "5 articles", "21 articles", "1000 articles"}},
        // A key without plural forms.
        {&russian, "feeds", {"0 feeds", "1 feeds", "2 feeds", "5 feeds", "21 feeds", "1000 feeds"}},
        {&english, "missing", {"missing", "missing", "missing", "missing", "missing", "missing"}},
    };
    for (const Row& row : rows) {
        for (std::size_t index = 0; index < std::size(counts); ++index) {
            EXPECT_EQ(row.localization->localizedCount("List", row.key, counts[index]), row.texts[index])
                << row.localization->language() << " " << row.key << " " << counts[index];
        }
    }
    // The compiled-in tables.
    const Localization compiledIn(Resources::data, {"en"}, {"en"});
    for (std::size_t index = 0; index < std::size(counts); ++index) {
        const std::string number = std::to_string(counts[index]);
        EXPECT_EQ(compiledIn.localizedCount("ArticlesManagementToolbar", "articles", counts[index]),
                  number + (counts[index] == 1 ? " article" : " articles"));
    }
    EXPECT_EQ(compiledIn.localizedCount("PreferencesNotificationsViewController", "cant_add_more_newsletters", 1),
              "A newsletter can hold at most 1 feed.");
}

TEST(LocalizationTest, FormatsArguments) {
    // %@ takes arguments in order, %n$@ takes argument n, and %% gives %. A %@ with no argument
    // left becomes empty, and anything else, such as %d or a lone %, stays as written.
    EXPECT_EQ(Localization::format("“%@” is bad", {"x"}), "“x” is bad");
    EXPECT_EQ(Localization::format("%@ and %@", {"a", "b"}), "a and b");
    EXPECT_EQ(Localization::format("%2$@ before %1$@", {"a", "b"}), "b before a");
    EXPECT_EQ(Localization::format("100%% %@ %@", {"sure"}), "100% sure ");
    EXPECT_EQ(Localization::format("%d %", {"x"}), "%d %");
}

}  // namespace
