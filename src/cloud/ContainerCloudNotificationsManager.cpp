/*
 * Keeps three push subscriptions on the cloud server: new articles of feeds marked for
 * notification and the user's GUID record in the public database, and the sync record in the
 * private database. Each subscribe call builds its subscription and hands it to saveSubscription.
 * That asks CloudAvailability whether the cloud may be used and fetches the database's existing
 * subscriptions. It then deletes the target ID when nothing of that ID replaces it, deletes any
 * unknown ID, saves the new one and retries through handleError. Only the new-article rebuild is
 * moved onto the serial subscription queue.
 */
#include "cloud/ContainerCloudNotificationsManager.h"

#include <utility>

#include "cloud/CloudAvailability.h"
#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/StorageRoom.h"
#include "foundation/DispatchQueueFactory.h"
#include "foundation/Logger.h"
#include "foundation/TextOperations.h"
#include "sources/NodesSource.h"
#include "store/Preferences.h"

namespace tallowmere {

namespace {

// Completions are optional; an empty one is skipped.
void complete(const CloudNotificationsManager::Completion& completion) {
    if (completion) completion();
}

// Any server subscription whose ID is not one of these three is deleted by every save, whatever ID
// is being saved.
bool isKnownSubscription(const std::string& id) {
    return id == ContainerCloudNotificationsManager::newArticleID ||
           id == ContainerCloudNotificationsManager::guidUpdateID ||
           id == ContainerCloudNotificationsManager::syncUpdateID;
}

}  // namespace

ContainerCloudNotificationsManager::ContainerCloudNotificationsManager(ContainerSource container, UserSource user,
                                                                       NodesSourceGetter nodes,
                                                                       Setting showNewArticleNotification)
    : CloudManager(std::move(container)),
      user_(user ? std::move(user) : UserSource([] { return CloudUserManager::shared(); })),
      nodes_(nodes ? std::move(nodes) : NodesSourceGetter([] { return NodesSource::shared(); })),
      showNewArticleNotification_(showNewArticleNotification
                                      ? std::move(showNewArticleNotification)
                                      : Setting([] { return Preferences::shared()->showNewArticleNotification(); })),
      subscriptionQueue_(makeDispatchQueue(subscriptionQueueLabel, QualityOfService::utility)) {}

// --- The three subscriptions ---

cloud::QuerySubscription ContainerCloudNotificationsManager::newArticleSubscription(std::vector<std::string> feedURLs) {
    cloud::QuerySubscription subscription;
    subscription.subscriptionID = newArticleID;
    subscription.recordType = "article";
    // The URLs are matched as given; the only caller passes them through notifyingFeedURLs first.
    subscription.predicate = cloud::Predicate::in("feed_url", std::move(feedURLs));
    subscription.options = cloud::firesOnRecordCreation;
    cloud::NotificationInfo& info = subscription.notificationInfo;
    info.desiredKeys = std::vector<std::string>{"link", "feed_url", "top_image_url"};
    info.soundName = "default";
    info.category = "cloudkit";
    info.shouldSendContentAvailable = true;
    // The article's title as the alert's title, its feed's title as the body.
    info.titleLocalizationKey = "%@";
    info.titleLocalizationArgs = {"title"};
    info.alertLocalizationKey = "%@";
    info.alertLocalizationArgs = {"feed_title"};
    info.shouldSendMutableContent = true;
    return subscription;
}

cloud::QuerySubscription ContainerCloudNotificationsManager::guidUpdateSubscription(const std::string& guid) {
    cloud::QuerySubscription subscription;
    subscription.subscriptionID = guidUpdateID;
    subscription.recordType = ContainerCloudUserManager::guidRecordType;
    subscription.predicate = cloud::Predicate::equals(ContainerCloudUserManager::GUIDKey::guid, guid);
    // Unlike new articles, this fires on updates too, so a change to an existing GUID record's
    // verified flag is pushed.
    subscription.options = cloud::firesOnRecordCreation | cloud::firesOnRecordUpdate;
    subscription.notificationInfo.desiredKeys =
        std::vector<std::string>{ContainerCloudUserManager::GUIDKey::guid, ContainerCloudUserManager::GUIDKey::verified};
    subscription.notificationInfo.shouldSendContentAvailable = true;
    return subscription;
}

cloud::QuerySubscription ContainerCloudNotificationsManager::syncUpdateSubscription() {
    cloud::QuerySubscription subscription;
    subscription.subscriptionID = syncUpdateID;
    subscription.recordType = ContainerCloudSyncManager::recordType;
    subscription.predicate = cloud::Predicate::recordIDEquals(cloud::RecordID(ContainerCloudSyncManager::recordName));
    subscription.options = cloud::firesOnRecordCreation | cloud::firesOnRecordUpdate;
    subscription.notificationInfo.shouldSendContentAvailable = false;
    return subscription;
}

std::vector<std::string> ContainerCloudNotificationsManager::notifyingFeedURLs(const std::vector<Feed>& feeds) {
    std::vector<std::string> urls;
    // All feeds are read inside the first feed's context, which is taken to be shared by all of
    // them; an empty list or a missing context gives no URLs.
    graph::Context* context = feeds.empty() ? nullptr : feeds.front().context();
    if (!context) return urls;
    context->performAndWait([&] {
        for (const Feed& feed : feeds) {
            if (!feed.notifyUpdates()) continue;
            if (const auto url = feed.url()) urls.push_back(lowercasedTrimmingSlashes(*url));
        }
    });
    return urls;
}

void ContainerCloudNotificationsManager::updateNewArticleSubscription(Completion completion) {
    // A nullopt means the feeds could not be read, so the existing subscription is left as it is
    // rather than cleared.
    std::optional<std::vector<Feed>> feeds = nodes_()->notifyingFeeds();
    if (!feeds) {
        complete(completion);
        return;
    }
    updateNewArticleSubscription(std::move(*feeds), std::move(completion));
}

void ContainerCloudNotificationsManager::updateNewArticleSubscription(std::vector<Feed> feeds, Completion completion) {
    // The lambda captures this, so the manager must outlive any work already queued here.
    subscriptionQueue_->async([this, feeds = std::move(feeds), completion = std::move(completion)] {
        subscribeNewArticles(feeds, completion);
    });
}

void ContainerCloudNotificationsManager::subscribeNewArticles(const std::vector<Feed>& feeds, Completion completion) {
    std::optional<cloud::QuerySubscription> subscription;
    // With the setting off the subscription goes: nothing is put in its place.
    if (showNewArticleNotification_()) subscription = newArticleSubscription(notifyingFeedURLs(feeds));
    saveSubscription(newArticleID, std::move(subscription), publicDB(), std::move(completion));
}

void ContainerCloudNotificationsManager::subscribeGUIDUpdates(const std::string& guid, Completion completion) {
    saveSubscription(guidUpdateID, guidUpdateSubscription(guid), publicDB(), std::move(completion));
}

void ContainerCloudNotificationsManager::subscribeSyncUpdates(Completion completion) {
    saveSubscription(syncUpdateID, syncUpdateSubscription(), privateDB(), std::move(completion));
}

// --- Saving ---

bool ContainerCloudNotificationsManager::deletes(const std::string& key, const std::string& targetID,
                                                 const std::optional<cloud::QuerySubscription>& subscription) {
    // Take a save of new_article with a subscription of that ID, against server IDs new_article,
    // guid_update and one other. new_article is kept because the save overwrites it, guid_update
    // is kept, and the other is deleted. With no subscription (the setting off), new_article is
    // deleted as well.
    if (key == targetID && (!subscription || subscription->subscriptionID != targetID)) return true;
    return !isKnownSubscription(key);
}

void ContainerCloudNotificationsManager::saveSubscription(const std::string& id,
                                                          std::optional<cloud::QuerySubscription> subscription,
                                                          std::shared_ptr<cloud::Database> database,
                                                          Completion completion) {
    // With the sign-in state known this decides at once, on this thread. The
    // user manager relies on that: it subscribes while its user-record
    // queue is held by the fetch that settled the state.
    CloudAvailability::decide(user_(), false,
                              [this, id, subscription = std::move(subscription), database = std::move(database),
                               completion = std::move(completion)](bool mayRun) {
                                  // When the cloud may not be used, nothing is fetched or saved
                                  // and the completion runs at once.
                                  if (!mayRun) {
                                      complete(completion);
                                      return;
                                  }
                                  fetchAndModify(id, subscription, database, completion);
                              });
}

void ContainerCloudNotificationsManager::fetchAndModify(const std::string& id,
                                                        const std::optional<cloud::QuerySubscription>& subscription,
                                                        const std::shared_ptr<cloud::Database>& database,
                                                        Completion completion) {
    // The lambda copies id, subscription and database because this call's reference parameters do
    // not outlive the asynchronous fetch.
    database->fetchAllSubscriptions([this, id, subscription, database, completion](
                                        std::map<std::string, cloud::QuerySubscription> existing,
                                        std::optional<cloud::Error> error) {
        // A failed fetch of existing subscriptions is logged and ends the save without a retry;
        // the completion still runs.
        if (error) {
            logFailure("fetchSubscriptions", *error);
            complete(completion);
            return;
        }
        std::vector<std::string> toDelete;
        for (const auto& [key, unused] : existing) {
            if (deletes(key, id, subscription)) toDelete.push_back(key);
        }
        std::vector<cloud::QuerySubscription> toSave;
        if (subscription) toSave.push_back(*subscription);
        // From here on, the name deletes means this flag rather than the static member. It records
        // whether anything is removed, so that freed space is reported only after a successful
        // modify.
        const bool deletes = !toDelete.empty();
        database->modifySubscriptions(
            std::move(toSave), std::move(toDelete),
            [this, id, subscription, database, deletes, completion](auto, auto, std::optional<cloud::Error> error) {
                if (!error) {
                    noteSaved();
                    // StorageRoom::reportFreed tells its observers, among them the sync manager,
                    // which ends its wait for room and tries its held upload.
                    if (deletes) StorageRoom::reportFreed();
                }
                // A retry goes back through saveSubscription, so it checks availability and
                // fetches the server's subscriptions again. It carries the same completion, which
                // runs only on an attempt that does not retry.
                const bool retrying = handleError(error, [this, id, subscription, database, completion] {
                    saveSubscription(id, subscription, database, completion);
                });
                if (!retrying) complete(completion);
            });
    });
}

}  // namespace tallowmere
