/*
 * Looks up user-visible texts in per-language JSON string tables and picks the language folder to
 * read them from. The constructor chooses the language once, from the available folders and the
 * preferred-language list. Every lookup then goes through table(), which loads a table file on
 * first use and caches it under a mutex (a missing or unreadable table is cached too), handing out
 * pointers into that cache. localized and localizedCount fall back from the chosen language to
 * English and then to the key itself. shared() builds one instance lazily from the compiled-in
 * resources and the environment, and setShared can replace it.
 */
#include "foundation/Localization.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "foundation/Resources.h"

namespace tallowmere {

namespace {

constexpr std::string_view kPrefix = "strings/";
constexpr const char* kEnglish = "en";

// "de_DE.UTF-8@euro" gives "de_DE", then "de".
std::vector<std::string> candidates(std::string_view locale) {
    // Cuts off the codeset and modifier: "de_DE.UTF-8@euro" becomes "de_DE". When neither
    // character is present, find_first_of gives npos and substr keeps the whole text.
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::vector<std::string> out;
    // "C" and "POSIX" name no language, so they give no candidates and chooseLanguage moves on to
    // the next preference.
    if (locale.empty() || locale == "C" || locale == "POSIX") return out;
    out.emplace_back(locale);
    // The part before "_" or "-" is the second candidate, so "pt-BR" also matches a folder named
    // "pt".
    const auto separator = locale.find_first_of("_-");
    if (separator != std::string_view::npos) out.emplace_back(locale.substr(0, separator));
    return out;
}

// Preferences are tried in order, and within each the full locale before its bare language; the
// first one found among the folders wins. For languages {"fr_CA", "de"} and folders {"de", "fr"},
// the result is "fr". The result is "en" when nothing matches, whether or not "en" is among the
// folders.
std::string chooseLanguage(const std::vector<std::string>& available, const std::vector<std::string>& languages) {
    for (const auto& language : languages) {
        for (const auto& candidate : candidates(language)) {
            if (std::find(available.begin(), available.end(), candidate) != available.end()) return candidate;
        }
    }
    return kEnglish;
}

// A language folder is the first path part after "strings/": "strings/de/Menu.json" gives "de". A
// file lying directly under the prefix has no slash and is skipped. The set removes duplicates and
// sorts the result.
std::vector<std::string> compiledInLanguages() {
    std::set<std::string> languages;
    for (const auto path : Resources::paths(kPrefix)) {
        const auto rest = path.substr(kPrefix.size());
        const auto slash = rest.find('/');
        if (slash != std::string_view::npos) languages.emplace(rest.substr(0, slash));
    }
    return {languages.begin(), languages.end()};
}

// The plural category ICU's rules give the count in the language ("one",
// "few", "other"…); "other" when the language has no rules.
std::string pluralCategory(const std::string& language, long long count) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale::createCanonical(language.c_str()), status));
    if (U_FAILURE(status) || !rules) return "other";
    std::string category;
    // ICU selects on a double, so the count is converted. In English this gives "one" for 1 and
    // "other" for 0 or 2.
    rules->select(static_cast<double>(count)).toUTF8String(category);
    return category.empty() ? "other" : category;
}

// These guard the lazily built shared instance. Callers hold a shared_ptr, so an instance replaced
// by setShared stays alive while anyone still holds it.
std::mutex sharedMutex;
std::shared_ptr<const Localization> sharedLocalization;

}  // namespace

Localization::Localization(TableSource source, std::vector<std::string> available, std::vector<std::string> languages)
    : source_(std::move(source)), language_(chooseLanguage(available, languages)) {}

std::shared_ptr<const Localization> Localization::shared() {
    std::lock_guard lock(sharedMutex);
    // Built on the first call only. After setShared(nullptr), the next call builds a fresh
    // instance from the environment.
    if (!sharedLocalization) {
        sharedLocalization = std::make_shared<Localization>(
            [](std::string_view path) { return Resources::data(path); }, compiledInLanguages(),
            languagesFromEnvironment([](const char* name) { return std::getenv(name); }));
    }
    return sharedLocalization;
}

void Localization::setShared(std::shared_ptr<const Localization> localization) {
    std::lock_guard lock(sharedMutex);
    sharedLocalization = std::move(localization);
}

std::vector<std::string> Localization::languagesFromEnvironment(
    const std::function<const char*(const char*)>& getenv) {
    auto value = [&](const char* name) -> std::string {
        const char* text = getenv(name);
        return text ? std::string(text) : std::string();
    };
    std::string locale;
    // The first non-empty variable wins: LC_ALL over LC_MESSAGES over LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = value(name);
        if (!locale.empty()) break;
    }
    std::vector<std::string> languages;
    // With a plain locale, LANGUAGE is ignored and the list stays empty, so chooseLanguage falls
    // back to English.
    const bool plainLocale = locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
    if (!plainLocale) {
        const std::string list = value("LANGUAGE");
        std::size_t start = 0;
        // Splits on colons and keeps their order; the empty items of "::" or a trailing colon are
        // dropped. "de:fr" gives "de", "fr". An unset LANGUAGE gives one empty item, which is
        // dropped.
        while (start <= list.size()) {
            const auto colon = list.find(':', start);
            const std::string item = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!item.empty()) languages.push_back(item);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // The locale itself comes last, after the LANGUAGE entries.
        languages.push_back(locale);
    }
    return languages;
}

const Localization::Table* Localization::table(const std::string& language, std::string_view name) const {
    // The path also serves as the cache key.
    const std::string path = std::string(kPrefix) + language + "/" + std::string(name) + ".json";
    // The lock is held through loading, so two threads asking for the same table load it only
    // once.
    std::lock_guard lock(mutex_);
    auto found = tables_.find(path);
    if (found == tables_.end()) {
        std::optional<Table> loaded;
        if (const auto bytes = source_(path)) {
            // A table that does not read as an object of texts counts as missing.
            const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
            if (json.is_object()) {
                loaded.emplace();
                for (const auto& [key, text] : json.items()) {
                    if (text.is_string()) loaded->emplace(key, text.get<std::string>());
                }
            }
        }
        // A missing table is stored as nullopt, so a failed load is not retried.
        found = tables_.emplace(path, std::move(loaded)).first;
    }
    // Entries are never removed, so the pointer stays valid.
    return found->second ? &*found->second : nullptr;
}

std::optional<std::string> Localization::lookup(const std::string& language, std::string_view tableName,
                                                std::string_view key) const {
    const Table* texts = table(language, tableName);
    if (!texts) return std::nullopt;
    const auto found = texts->find(key);
    if (found == texts->end()) return std::nullopt;
    return found->second;
}

std::string Localization::localized(std::string_view tableName, std::string_view key) const {
    // A missing entry also turns into the key, so a missing entry and a translation equal to its
    // key both go on to English.
    const std::string text = lookup(language_, tableName, key).value_or(std::string(key));
    if (text != key) return text;
    // A translation identical to its key is looked up once more in English.
    return lookup(kEnglish, tableName, key).value_or(std::string(key));
}

std::string Localization::localizedCount(std::string_view tableName, std::string_view key, long long count) const {
    const std::string number = std::to_string(count);
    // Each language is tried with all three forms before moving on. For "articles" and count 1,
    // the order is "articles.one", "articles.other", "articles", then the same in English. When
    // the chosen language is English, English is tried twice.
    for (const std::string& language : {language_, std::string(kEnglish)}) {
        // The category is computed per language, because plural rules differ between languages.
        const std::string forms[] = {std::string(key) + "." + pluralCategory(language, count),
                                     std::string(key) + ".other", std::string(key)};
        for (const std::string& form : forms) {
            // std::to_string gives the count without grouping separators, and as "-3" for a
            // negative count.
            if (const auto text = lookup(language, tableName, form)) return format(*text, {number});
        }
    }
    return std::string(key);
}

// A single pass over the text. next counts the "%@" placeholders met so far; numbered placeholders
// leave it unchanged. A lone "%" at the very end is copied as is.
std::string Localization::format(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // A placeholder beyond the last argument writes nothing, but next still advances, so
            // extra placeholders simply vanish.
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
        } else {
            // "%<n>$@"
            std::size_t j = i + 1;
            std::size_t number = 0;
            // Digits are read only while the number stays below 1000, which keeps it from
            // overflowing. For "%12345$@", reading stops at "5" with 1234; no "$" follows, so the
            // text is not a placeholder.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && number < 1000) {
                number = number * 10 + static_cast<std::size_t>(format[j] - '0');
                ++j;
            }
            // At least one digit must follow the "%", and then exactly "$@".
            if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                // "%0$@" or a number past the arguments writes nothing, but the placeholder is
                // still consumed.
                if (number >= 1 && number <= arguments.size()) out += arguments[number - 1];
                // This points i at the "@", and the loop's increment steps past it.
                i = j + 1;
            } else {
                // Only the "%" is written here; the characters after it are copied on the next
                // iterations, so "%d" stays "%d".
                out += '%';
            }
        }
    }
    return out;
}

}  // namespace tallowmere
