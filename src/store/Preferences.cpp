/*
 * Keeps the program's settings over a local UserDefaults and a SyncedStore. The constructor
 * registers fallback values, subscribes to external synced changes and seeds local keys the device
 * lacks; shared() lazily builds one process-wide instance under a mutex. Setters compare with the
 * current value, write locally and, for synced settings, to the synced store, then notify
 * observers of the six observable key paths. Synced changes are routed through the same public
 * setters, so they get the same comparison and notifications. The feed-list bookkeeping keys are
 * newline-separated string sets that are never copied from or to the synced store.
 */
#include "store/Preferences.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "store/DefaultConfig.h"
#include "store/SettingsIssueLog.h"

namespace tallowmere {
namespace {

using defaults::Value;

// Both never destroyed, as the services' slots: a cloud manager's retry may
// still read the settings while the process exits.
std::mutex& sharedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<Preferences>& sharedSlot() {
    static auto* preferences = new std::shared_ptr<Preferences>;
    return *preferences;
}

// observe() accepts only these paths; any other yields an inactive token and is never notified.
const std::set<std::string>& observableKeyPaths() {
    static const std::set<std::string> keyPaths = {
        Preferences::KeyPath::feedsRefreshInterval,
        Preferences::KeyPath::showUnreadArticlesCountBadge,
        Preferences::KeyPath::showOldestUnreadArticlesFirst,
        Preferences::KeyPath::groupArticlesByFeed,
        Preferences::KeyPath::cloudEnabled,
        Preferences::KeyPath::themeType,
    };
    return keyPaths;
}

// These are what reads return while nothing is stored, e.g. alwaysShowFullArticle reads false on a
// fresh installation; unlisted keys such as ThemeType read 0.
std::map<std::string, Value> registeredDefaults() {
    using Key = Preferences::Key;
    return {
        {Key::selectedFeedAtLaunch, Value(rawValue(DefaultConfig::selectedFeedAtLaunch))},
        {Key::feedsRefreshInterval, Value(rawValue(DefaultConfig::feedsRefreshInterval))},
        {Key::showUnreadArticlesCountBadge, Value(true)},
        {Key::alwaysShowFullArticle, Value(false)},
        {Key::showNewArticleNotification, Value(true)},
        {Key::openArticleInSafari, Value(false)},
        {Key::openSafariInReaderMode, Value(true)},
        {Key::showOldestUnreadArticlesFirst, Value(false)},
        {Key::groupArticlesByFeed, Value(false)},
        {Key::cloudEnabled, Value(true)},
    };
}

}  // namespace

Preferences::Preferences(std::shared_ptr<defaults::UserDefaults> defaults,
                         std::shared_ptr<defaults::SyncedStore> cloudStore)
    : defaults_(std::move(defaults)), cloudStore_(std::move(cloudStore)) {
    SettingsIssueLog::install(*defaults_);
    defaults_->registerDefaults(registeredDefaults());
    // The callback captures `this` without owning it; the returned token is kept in
    // externalChangeToken_.
    externalChangeToken_ = cloudStore_->addExternalChangeObserver(
        [this](const defaults::SyncedStoreChange& change) { cloudStoreDidChange(change); });
    cloudStore_->synchronize();
    // Only keys that are neither stored nor registered locally: for those the
    // synced value is the best there is.
    for (const auto& [key, value] : cloudStore_->dictionaryRepresentation()) {
        // Another device's date and sightings, see setGuidSyncDate.
        if (key == Key::guidSyncDate || key == Key::guidListedFeeds || key == Key::olderGuidListedFeeds ||
            key == Key::guidRemovedFeeds) {
            continue;
        }
        // object() sees registered values too, so e.g. a synced ShowUnreadArticlesCountBadge of
        // false is not copied, because true is registered locally.
        if (!defaults_->object(key)) defaults_->set(key, value);
    }
}

std::shared_ptr<Preferences> Preferences::shared() {
    std::lock_guard lock(sharedMutex());
    auto& preferences = sharedSlot();
    // The lock makes concurrent first calls build one instance, not two.
    if (!preferences) {
        preferences = std::make_shared<Preferences>(defaults::UserDefaults::standard(),
                                                    defaults::SyncedStore::defaultStore());
    }
    // Callers hold their own reference, so a later replaceShared does not destroy an instance
    // still in use.
    return preferences;
}

void Preferences::replaceShared(std::shared_ptr<Preferences> preferences) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(preferences);
}

SelectedFeedAtLaunch Preferences::selectedFeedAtLaunch() const {
    // A stored raw value matching no known case falls back to the configured default.
    return selectedFeedAtLaunchFromRaw(defaults_->integer(Key::selectedFeedAtLaunch))
        .value_or(DefaultConfig::selectedFeedAtLaunch);
}

void Preferences::setSelectedFeedAtLaunch(SelectedFeedAtLaunch value) {
    // Returns before writing when equal; this setting has no observers, so nothing is notified
    // either way.
    if (value == selectedFeedAtLaunch()) return;
    writeInteger(Key::selectedFeedAtLaunch, rawValue(value), true);
}

FeedsRefreshInterval Preferences::feedsRefreshInterval() const {
    return feedsRefreshIntervalFromRaw(defaults_->integer(Key::feedsRefreshInterval))
        .value_or(DefaultConfig::feedsRefreshInterval);
}

void Preferences::setFeedsRefreshInterval(FeedsRefreshInterval value) {
    // Writes only on a change but always notifies, so observers hear equal assignments too.
    if (value != feedsRefreshInterval()) writeInteger(Key::feedsRefreshInterval, rawValue(value), true);
    notify(KeyPath::feedsRefreshInterval);
}

bool Preferences::showUnreadArticlesCountBadge() const {
    return readBoolean(Key::showUnreadArticlesCountBadge);
}

void Preferences::setShowUnreadArticlesCountBadge(bool value) {
    writeBoolean(Key::showUnreadArticlesCountBadge, value, true);
    notify(KeyPath::showUnreadArticlesCountBadge);
}

bool Preferences::alwaysShowFullArticle() const { return readBoolean(Key::alwaysShowFullArticle); }

void Preferences::setAlwaysShowFullArticle(bool value) {
    writeBoolean(Key::alwaysShowFullArticle, value, true);
}

bool Preferences::showNewArticleNotification() const { return readBoolean(Key::showNewArticleNotification); }

void Preferences::setShowNewArticleNotification(bool value) {
    writeBoolean(Key::showNewArticleNotification, value, true);
}

bool Preferences::openArticleInSafari() const { return readBoolean(Key::openArticleInSafari); }

void Preferences::setOpenArticleInSafari(bool value) { writeBoolean(Key::openArticleInSafari, value, true); }

bool Preferences::openSafariInReaderMode() const { return readBoolean(Key::openSafariInReaderMode); }

void Preferences::setOpenSafariInReaderMode(bool value) {
    writeBoolean(Key::openSafariInReaderMode, value, true);
}

bool Preferences::showOldestUnreadArticlesFirst() const {
    return readBoolean(Key::showOldestUnreadArticlesFirst);
}

void Preferences::setShowOldestUnreadArticlesFirst(bool value) {
    writeBoolean(Key::showOldestUnreadArticlesFirst, value, true);
    notify(KeyPath::showOldestUnreadArticlesFirst);
}

bool Preferences::groupArticlesByFeed() const { return readBoolean(Key::groupArticlesByFeed); }

void Preferences::setGroupArticlesByFeed(bool value) {
    writeBoolean(Key::groupArticlesByFeed, value, true);
    notify(KeyPath::groupArticlesByFeed);
}

bool Preferences::cloudEnabled() const { return readBoolean(Key::cloudEnabled); }

void Preferences::setCloudEnabled(bool value) {
    // Passing false keeps the value on this device only.
    writeBoolean(Key::cloudEnabled, value, false);
    notify(KeyPath::cloudEnabled);
}

// Not registered, so a fresh installation reads 0; only a stored value outside
// the known themes falls back to the default.
ThemeType Preferences::themeType() const {
    return themeTypeFromRaw(defaults_->integer(Key::themeType)).value_or(DefaultConfig::themeType);
}

void Preferences::setThemeType(ThemeType value) {
    // Written locally only; notification happens whether or not the value changed.
    if (value != themeType()) writeInteger(Key::themeType, rawValue(value), false);
    notify(KeyPath::themeType);
}

std::optional<defaults::Date> Preferences::guidSyncDate() const { return defaults_->date(Key::guidSyncDate); }

// The date of this device's last feed-list reconciliation. It stays on this
// device: taken over by another device, it would let that device skip its
// own first reconciliation and keep feeds the account no longer has.
void Preferences::setGuidSyncDate(std::optional<defaults::Date> value) {
    // Equal values write nothing; nullopt removes the key so the date reads as absent again.
    if (value == guidSyncDate()) return;
    if (value) {
        defaults_->set(Key::guidSyncDate, Value(*value));
    } else {
        defaults_->removeObject(Key::guidSyncDate);
    }
}

// One URL a line: a URL holds no line break.
std::set<std::string> Preferences::urlLines(const char* key) const {
    std::set<std::string> urls;
    // A missing key reads as an empty string and gives an empty set; the set drops blank lines and
    // duplicates and sorts the rest.
    std::istringstream lines(defaults_->string(key).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) urls.insert(std::move(line));
    }
    return urls;
}

void Preferences::setURLLines(const char* key, const std::set<std::string>& urls) {
    // An empty set removes the key, so absence and emptiness read back alike.
    if (urls.empty()) {
        defaults_->removeObject(key);
        return;
    }
    std::string text;
    // Every entry ends with a newline, e.g. {"a","b"} gives "a\nb\n", which getline reads back as
    // exactly two lines.
    for (const std::string& url : urls) text += url + "\n";
    defaults_->set(key, Value(std::move(text)));
}

// One "record URL" pair a line, split at the last space: a listed URL comes
// from an entry of the list, which holds no space.
Preferences::ListedFeeds Preferences::guidListedFeeds() const {
    ListedFeeds listed;
    for (const std::string& line : urlLines(Key::guidListedFeeds)) {
        const auto space = line.rfind(' ');
        if (space == std::string::npos || space == 0 || space + 1 == line.size()) continue;
        listed[line.substr(0, space)].insert(line.substr(space + 1));
    }
    return listed;
}

void Preferences::setGuidListedFeeds(const ListedFeeds& listed) {
    std::set<std::string> lines;
    for (const auto& [record, urls] : listed) {
        // A record whose URL set is empty writes no line and so is gone on the next read.
        for (const std::string& url : urls) lines.insert(record + " " + url);
    }
    setURLLines(Key::guidListedFeeds, lines);
}

std::optional<std::set<std::string>> Preferences::takeOlderListedFeeds() {
    // Presence of the key, not an empty result, tells an absent list from a present but empty one.
    if (!defaults_->object(Key::olderGuidListedFeeds)) return std::nullopt;
    std::set<std::string> urls = urlLines(Key::olderGuidListedFeeds);
    // Removed after reading, so a second call returns nullopt.
    defaults_->removeObject(Key::olderGuidListedFeeds);
    return urls;
}

std::set<std::string> Preferences::guidRemovedFeeds() const { return urlLines(Key::guidRemovedFeeds); }

void Preferences::setGuidRemovedFeeds(const std::set<std::string>& urls) { setURLLines(Key::guidRemovedFeeds, urls); }

defaults::ObserverToken Preferences::observe(const std::string& keyPath, ObserverCallback callback) {
    if (!observableKeyPaths().contains(keyPath)) return {};
    return observers_.add(keyPath, std::move(callback));
}

void Preferences::cloudStoreDidChange(const defaults::SyncedStoreChange& change) {
    // A change that names no keys is ignored entirely.
    if (!change.changedKeys) return;
    for (const auto& key : *change.changedKeys) applyExternalChange(key);
    // Local settings are synchronized once after every key of the change has been applied.
    defaults_->synchronize();
}

void Preferences::applyExternalChange(const std::string& key) {
    // A synced integer that maps to no known case is ignored and the local value stays.
    if (key == Key::selectedFeedAtLaunch) {
        if (auto value = selectedFeedAtLaunchFromRaw(cloudStore_->integer(key)))
            setSelectedFeedAtLaunch(*value);
    } else if (key == Key::feedsRefreshInterval) {
        if (auto value = feedsRefreshIntervalFromRaw(cloudStore_->integer(key)))
            setFeedsRefreshInterval(*value);
    } else if (key == Key::showUnreadArticlesCountBadge) {
        // The public setter is used so observers of this key path are notified.
        setShowUnreadArticlesCountBadge(cloudStore_->boolean(key));
    } else if (key == Key::showOldestUnreadArticlesFirst) {
        setShowOldestUnreadArticlesFirst(cloudStore_->boolean(key));
    } else if (key == Key::groupArticlesByFeed) {
        setGroupArticlesByFeed(cloudStore_->boolean(key));
    } else if (key == Key::alwaysShowFullArticle || key == Key::showNewArticleNotification ||
               key == Key::openArticleInSafari || key == Key::openSafariInReaderMode) {
        // These settings have no observers, so writing both stores through writeBoolean is enough.
        applyExternalBoolean(key);
    }
    // Other keys, "CloudEnabled", "ThemeType" and "GUIDSyncDate" among them, stay local.
}

void Preferences::applyExternalBoolean(const std::string& key) {
    writeBoolean(key.c_str(), cloudStore_->boolean(key), true);
}

bool Preferences::readBoolean(const char* key) const { return defaults_->boolean(key); }

void Preferences::writeBoolean(const char* key, bool value, bool synced) {
    // An equal value writes to neither store.
    if (value == readBoolean(key)) return;
    defaults_->set(key, Value(value));
    if (synced) cloudStore_->set(key, Value(value));
}

// Unlike writeBoolean this writes unconditionally; the integer setters compare before calling it.
void Preferences::writeInteger(const char* key, int value, bool synced) {
    defaults_->set(key, Value(value));
    if (synced) cloudStore_->set(key, Value(value));
}

// The key path both selects the observers and is passed to each callback as its argument.
void Preferences::notify(const char* keyPath) const { observers_.notify(keyPath, keyPath); }

}  // namespace tallowmere
