/*
 * Turns the backing setting's text into a Configuration and notes in the standard user defaults
 * which local cloud files this device has opened. parse tries the PostgreSQL forms first and reads
 * anything else as a file path with an optional account. resolve lets the environment variable
 * override the setting. current then turns off makesMissingFile for a file that noteFileUsed has
 * noted.
 */
#include "platform/cloud/Configuration.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/defaults/UserDefaults.h"
#include "platform/xdg/BaseDirectories.h"

namespace tallowmere::cloud {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Example: "  none\n" gives "none"; text of blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "host=db.example.org dbname=news": libpq's keyword form. A path never
// starts with a lower-case keyword and an equals sign.
bool isKeywordForm(std::string_view text) {
    const auto equals = text.find('=');
    // Example: "dbname = news" passes with the keyword "dbname", and "/srv/a=b.sqlite" fails on
    // the slash. Text starting with "file:" is always a path.
    if (equals == std::string_view::npos || equals == 0 || startsWith(text, "file:")) return false;
    const auto keyword = trimmed(text.substr(0, equals));
    return !keyword.empty() && keyword.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

}  // namespace

Configuration Configuration::none() { return Configuration(); }

Configuration Configuration::localFile(std::filesystem::path file, std::optional<std::string> account) {
    Configuration configuration;
    configuration.kind = Kind::localFile;
    configuration.file = std::move(file);
    configuration.account = account && !account->empty() ? *account : loginName();
    configuration.assetCacheDirectory = defaultAssetCacheDirectory();
    return configuration;
}

Configuration Configuration::postgres(std::string connectionString) {
    Configuration configuration;
    configuration.kind = Kind::postgres;
    configuration.connectionString = std::move(connectionString);
    configuration.assetCacheDirectory = defaultAssetCacheDirectory();
    return configuration;
}

Configuration Configuration::parse(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || text == "none") return none();
    // The PostgreSQL checks come before the path rules, so a keyword string is never read as a
    // file name.
    if (startsWith(text, "postgresql://") || startsWith(text, "postgres://")) return postgres(std::string(text));
    if (isKeywordForm(text)) return postgres(std::string(text));
    if (startsWith(text, "file:")) text.remove_prefix(5);
    std::optional<std::string> account;
    // rfind takes the last "?account=". Example: "file:/x/c.sqlite?account=alice" gives the file
    // "/x/c.sqlite" and the account "alice". An empty account falls back to the login name in
    // localFile.
    if (const auto query = text.rfind("?account="); query != std::string_view::npos) {
        account = std::string(text.substr(query + 9));
        text = text.substr(0, query);
    }
    // Only a bare prefix, or an account query with no path such as "file:?account=a", ends here.
    if (text.empty()) return none();
    return localFile(std::filesystem::path(std::string(text)), account);
}

Configuration Configuration::resolve(const std::optional<std::string>& settingText) {
    // A variable that is set but empty still wins and parses to no backing.
    if (const char* environment = std::getenv(environmentVariable)) return parse(environment);
    return parse(settingText.value_or(""));
}

namespace {

std::set<std::string> usedFiles(const defaults::UserDefaults& defaults) {
    std::set<std::string> files;
    std::istringstream lines(defaults.string(Configuration::usedFilesKey).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) files.insert(std::move(line));
    }
    return files;
}

// The same file however the setting names it; the name as given when the
// working folder cannot be read.
std::string usedName(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    // Example: "./c/../cloud.sqlite" run in /home/u gives "/home/u/cloud.sqlite".
    return (error ? file : absolute).lexically_normal().string();
}

}  // namespace

Configuration Configuration::current() {
    const auto defaults = defaults::UserDefaults::standard();
    Configuration configuration = resolve(defaults->string(settingKey));
    if (configuration.kind == Kind::localFile) {
        configuration.makesMissingFile = !usedFiles(*defaults).contains(usedName(configuration.file));
    }
    return configuration;
}

void Configuration::noteFileUsed(const std::filesystem::path& file) {
    const auto defaults = defaults::UserDefaults::standard();
    std::set<std::string> files = usedFiles(*defaults);
    // A file already noted is not written again.
    if (!files.insert(usedName(file)).second) return;
    std::string text;
    // The set keeps the names sorted and unique, and the whole list is written back.
    for (const std::string& name : files) text += name + "\n";
    defaults->set(usedFilesKey, defaults::Value(std::move(text)));
    defaults->synchronize();
}

std::string Configuration::loginName() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
    return "user";
}

std::filesystem::path Configuration::defaultAssetCacheDirectory() {
    std::filesystem::path base;
    // XDG_CACHE_HOME counts only as an absolute path; when it is unset, empty or relative,
    // ~/.cache is used.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        base = cache;
    } else {
        base = xdg::BaseDirectories::home() / ".cache";
    }
    return base / "Tallowmere" / "CloudAssets";
}

}  // namespace tallowmere::cloud
