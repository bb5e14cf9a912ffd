/*
 * Chooses the work for a push by the subscription ID its payload carries: a new-article push
 * fetches the record's pushed fields and stores the converted article, an identity push updates
 * the verified flag and pulls the other devices' feeds, and a sync push downloads the sync record.
 * A shown alert's click feeds its user info back through handleRemoteNotification, then removes
 * the notification and has the delegate show the article on the main queue.
 */
#include "cloud/CloudRemoteNotificationHandler.h"

#include <utility>

#include "cloud/BackgroundCompletion.h"
#include "cloud/CloudArticleRecord.h"
#include "cloud/CloudNotificationsManager.h"
#include "cloud/CloudNotificationsManagerDelegate.h"
#include "cloud/ServiceSlot.h"
#include "feeds/FeedsManager.h"
#include "foundation/Logger.h"
#include "platform/cloud/QueryNotification.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"

namespace tallowmere {

using cloud::QueryNotification;

namespace {

// One process-wide handler, made by the factory with every collaborator left to its process
// default until setShared replaces it.
ServiceSlot<CloudRemoteNotificationHandler>& slot() {
    static ServiceSlot<CloudRemoteNotificationHandler> instance(
        [] { return std::make_shared<CloudRemoteNotificationHandler>(); });
    return instance;
}

// Each default is a function that looks up the shared instance when called, not when the handler
// is built, so a later setShared on those managers is seen.
CloudRemoteNotificationHandler::Collaborators withDefaults(CloudRemoteNotificationHandler::Collaborators c) {
    if (!c.storeArticle) {
        c.storeArticle = [](const CloudArticle& article, CloudRemoteNotificationHandler::StoredCompletion completion) {
            FeedsManager::shared().addArticle(article, std::move(completion));
        };
    }
    if (!c.articles) c.articles = []() -> ArticlesSource& { return ArticlesSource::shared(); };
    if (!c.user) c.user = [] { return CloudUserManager::shared(); };
    if (!c.sync) c.sync = [] { return CloudSyncManager::shared(); };
    if (!c.delegate) {
        c.delegate = []() -> std::shared_ptr<NotificationsManagerDelegate> {
            return CloudNotificationsManager::shared()->delegate();
        };
    }
    if (!c.center) c.center = [] { return notifications::UserNotificationCenter::shared(); };
    return c;
}

void complete(const CloudRemoteNotificationHandler::Completion& completion) {
    completeInBackground(completion, std::optional<CloudArticle>{}, std::optional<Article>{});
}

}  // namespace

// Bases are built before members, so CloudManager copies the container source before c_'s
// initializer moves the collaborators away.
CloudRemoteNotificationHandler::CloudRemoteNotificationHandler(Collaborators collaborators)
    : CloudManager(collaborators.container), c_(withDefaults(std::move(collaborators))) {}

void CloudRemoteNotificationHandler::handleRemoteNotification(const Payload& payload, Completion completion) {
    if (payload.is_null()) {
        complete(completion);
        return;
    }
    const QueryNotification notification = QueryNotification::fromPayload(payload);
    // A payload with no subscription ID becomes the empty string, which matches none of the three
    // IDs and so falls to the last branch.
    const std::string id = notification.subscriptionID.value_or("");
    if (id == newArticleID) {
        handleNewArticle(notification.recordID, std::move(completion));
    } else if (id == guidUpdateID) {
        // The flag is nothing when the push does not carry it; handleGUIDUpdate then leaves the
        // stored value alone.
        handleGUIDUpdate(notification.field<bool>(verifiedKey), std::move(completion));
    } else if (id == syncUpdateID) {
        // The sync completion carries no values, so the push is answered with nothing once the
        // download has ended.
        c_.sync()->downloadSyncInfo([completion = std::move(completion)] { complete(completion); });
    } else {
        // A push of no subscription of this program asks for nothing, but
        // whoever waits on it is answered.
        complete(completion);
    }
}

void CloudRemoteNotificationHandler::handleNewArticle(const std::optional<cloud::RecordID>& recordID,
                                                      Completion completion) {
    // shared_from_this keeps the handler alive until the fetch answers; the handler must already
    // be owned by a shared_ptr.
    fetchArticleRecord(recordID, [self = shared_from_this(), completion = std::move(completion)](
                                     std::optional<CloudArticle> article) {
        self->storePushedArticle(std::move(article), completion);
    });
}

void CloudRemoteNotificationHandler::fetchPushedArticle(const Payload& payload, ArticleCompletion completion) {
    fetchArticleRecord(QueryNotification::fromPayload(payload).recordID, std::move(completion));
}

void CloudRemoteNotificationHandler::fetchArticleRecord(const std::optional<cloud::RecordID>& recordID,
                                                        ArticleCompletion completion) {
    if (!recordID) {
        completeInBackground(std::move(completion), std::optional<CloudArticle>{});
        return;
    }
    publicDB()->fetchRecords(
        {*recordID}, CloudArticleRecord::pushedKeys(),
        [recordID = *recordID, completion = std::move(completion)](std::map<cloud::RecordID, cloud::Record> records,
                                                                   std::optional<cloud::Error> error) {
            if (error) {
                // A failed fetch is logged and answered with nothing; it is not passed to
                // handleError, so it is not retried.
                Logger::error([&] { return "fetchRecordsOperation error: " + error->textualDescription(); });
                completion(std::nullopt);
                return;
            }
            const auto found = records.find(recordID);
            if (found == records.end()) {
                completion(std::nullopt);
                return;
            }
            completion(CloudArticleRecord::article(found->second, CloudArticleRecord::Content::textOnly));
        });
}

void CloudRemoteNotificationHandler::storePushedArticle(std::optional<CloudArticle> article, Completion completion) {
    // No article: the completion, when given, hears nothing for both values and nothing is stored.
    if (!article) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    // The pushed article is copied into the callback so the completion gets it together with the
    // stored one.
    c_.storeArticle(*article, [article, completion = std::move(completion)](std::optional<Article> stored) {
        if (completion) completion(article, std::move(stored));
    });
}

void CloudRemoteNotificationHandler::handleGUIDUpdate(std::optional<bool> verified, Completion completion) {
    if (verified) c_.user()->setEmailVerified(*verified);
    // Feeds added on another device arrive now, not at this device's next
    // full reconciliation; the delegate's sync then finds them here.
    c_.user()->addCloudFeeds([self = shared_from_this(), completion = std::move(completion)] {
        // The delegate is looked up after the feeds are added; when there is none or it is not a
        // CloudNotificationsManagerDelegate, the completion still runs.
        if (auto delegate = std::dynamic_pointer_cast<CloudNotificationsManagerDelegate>(self->c_.delegate())) {
            delegate->userRecordDidChange();
        }
        complete(completion);
    });
}

CloudRemoteNotificationHandler::NotificationLink CloudRemoteNotificationHandler::notificationLink(const Payload& payload) {
    const QueryNotification notification = QueryNotification::fromPayload(payload);
    return NotificationLink{notification.field<std::string>(CloudArticleRecord::linkKey),
                            notification.field<std::string>(CloudArticleRecord::feedURLKey),
                            notification.field<std::string>(CloudArticleRecord::topImageURLKey)};
}

std::optional<Article> CloudRemoteNotificationHandler::article(const std::optional<CloudArticle>& pushed,
                                                              const Payload& payload) {
    std::optional<std::string> link;
    std::optional<std::string> feedURL;
    // A fetched article's values win over the push's own fields, which are read only when nothing
    // was fetched.
    if (pushed) {
        link = pushed->link();
        feedURL = pushed->feedURL();
    } else {
        auto links = notificationLink(payload);
        link = std::move(links.link);
        feedURL = std::move(links.feedURL);
    }
    // An empty prefix would begin every link: such a push names no article.
    if (!link || !feedURL || link->empty() || feedURL->empty()) return std::nullopt;
    ArticlesSource& articles = c_.articles();
    // E.g. a push link "abc" finds a stored "abc" exactly, and otherwise the first stored link
    // beginning with "abc", such as "abcd", whose feed URL also begins with the push's.
    if (auto exact = articles.articleMatching(*link, *feedURL)) return exact;
    return articles.article(*link, *feedURL);
}

void CloudRemoteNotificationHandler::didReceiveRemoteNotification(const cloud::Notification& notification) {
    const Payload payload = QueryNotification::payload(notification);
    shared()->presentAlert(payload);
    CloudNotificationsManager::shared()->handleRemoteNotification(payload, ignoreCompletion);
}

void CloudRemoteNotificationHandler::presentAlert(const Payload& payload) {
    const QueryNotification notification = QueryNotification::fromPayload(payload);
    // A push with neither title nor body is not shown, even when it names a sound.
    if (!notification.alertTitle && !notification.alertBody) return;
    notifications::UserNotification shown;
    shown.title = notification.alertTitle;
    shown.informativeText = notification.alertBody;
    shown.userInfo = payload;
    shown.soundName = notification.soundName;
    // Held weakly so a delivered notification does not keep the handler alive; a click after the
    // handler is gone does nothing.
    std::weak_ptr<CloudRemoteNotificationHandler> weak = weak_from_this();
    c_.center()->deliver(std::move(shown), [weak](notifications::NotificationID id, const Payload& userInfo) {
        if (auto self = weak.lock()) self->didActivate(id, userInfo);
    });
}

void CloudRemoteNotificationHandler::didActivate(notifications::NotificationID id, const Payload& userInfo) {
    // Only a dictionary can be read as a push, so anything else is ignored.
    if (!userInfo.is_object()) return;
    Payload payload = Payload::object();
    for (auto& [key, value] : userInfoForCloudKit(userInfo)) payload[key] = std::move(value);
    // The push runs again, so a new-article click fetches and stores its article once more; the
    // stored article is preferred, else one is looked up by link and feed URL.
    handleRemoteNotification(payload, [self = shared_from_this(), id, payload](std::optional<CloudArticle> pushed,
                                                                              std::optional<Article> stored) {
        std::optional<Article> shown = stored ? std::move(stored) : self->article(pushed, payload);
        // With no article found the notification stays and nothing is shown.
        if (!shown) return;
        // Removal and the delegate's showArticle run on the main queue, the notification removed
        // before the article is shown.
        dispatch::MainQueue::shared().async([self, id, shown = std::move(*shown)] {
            self->c_.center()->remove(id);
            if (auto delegate = self->c_.delegate()) delegate->showArticle(shown);
        });
    });
}

std::map<std::string, nlohmann::json> CloudRemoteNotificationHandler::userInfoForCloudKit(const Payload& userInfo) {
    std::map<std::string, nlohmann::json> dictionary;
    if (!userInfo.is_object()) return dictionary;
    for (const auto& [key, value] : userInfo.items()) dictionary.emplace(key, value);
    return dictionary;
}

std::shared_ptr<CloudRemoteNotificationHandler> CloudRemoteNotificationHandler::shared() { return slot().get(); }

void CloudRemoteNotificationHandler::setShared(std::shared_ptr<CloudRemoteNotificationHandler> handler) {
    slot().set(std::move(handler));
}

}  // namespace tallowmere
