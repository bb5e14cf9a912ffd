/*
 * Turns newly stored articles into desktop notifications and, when one is clicked, finds the
 * article again and hands it to the delegate. notifyNewArticle checks the preference and moves
 * onto the article's context, where deliver builds the notification (title, plain text, the
 * article's URI under uriKey, a default action) and gives it to the center with a click callback.
 * didActivate reads the URI back, storedArticle looks it up on the data controller's main context,
 * and only a found article removes the notification and reaches the delegate.
 */
#include "cloud/CenterLocalNotificationsManager.h"

#include <utility>

#include "foundation/AppUtils.h"
#include "foundation/HTMLText.h"
#include "store/Article.h"
#include "store/Preferences.h"

namespace tallowmere {

namespace {

// Each unset collaborator becomes a lambda that reads the shared instance when called, not at
// construction, so a shared instance set later is still used. icon gets no default: without it
// notifications carry no image.
CenterLocalNotificationsManager::Collaborators withDefaults(CenterLocalNotificationsManager::Collaborators c) {
    if (!c.center) c.center = [] { return notifications::UserNotificationCenter::shared(); };
    if (!c.dataController) c.dataController = [] { return DataController::shared(); };
    if (!c.showNewArticleNotification) {
        c.showNewArticleNotification = [] { return Preferences::shared()->showNewArticleNotification(); };
    }
    return c;
}

}  // namespace

CenterLocalNotificationsManager::CenterLocalNotificationsManager(Collaborators collaborators)
    : c_(withDefaults(std::move(collaborators))) {}

void CenterLocalNotificationsManager::notifyNewArticle(const Article& article) {
    if (!c_.showNewArticleNotification()) return;
    graph::Context* context = article.context();
    if (!context) return;
    // shared_from_this keeps the manager alive until the context runs the block, and requires the
    // manager to be owned by a shared_ptr before this is called.
    context->perform([self = shared_from_this(), article] { self->deliver(article); });
}

void CenterLocalNotificationsManager::deliver(const Article& article) {
    // The article may have been deleted before the context ran this; an article without a feed, or
    // with a feed not set to notify, also sends nothing.
    if (article.isDeleted()) return;
    const std::optional<Feed> feed = article.feed();
    if (!feed || !feed->notifyUpdates()) return;
    notifications::UserNotification notification;
    notification.title = article.title();
    // The stored text keeps its links; a notification shows plain text only.
    if (std::optional<std::string> text = article.textContent()) {
        notification.informativeText = strippingHTML(*text, false);
    }
    notification.userInfo = {{uriKey, article.objectID().uriRepresentation()}};
    // Where the desktop hands clicks to the program itself, even to one that has ended.
    notification.defaultAction =
        notifications::NotificationAction{std::string(AppUtils::showArticleIdentifier()), article.objectID().uriRepresentation()};
    if (c_.icon) notification.contentImage = c_.icon(*feed, iconSize);
    // Only a weak reference goes into the click callback, so a notification left on screen does
    // not keep the manager alive; a click after it is gone does nothing.
    std::weak_ptr<CenterLocalNotificationsManager> weak = weak_from_this();
    c_.center()->deliver(std::move(notification), [weak](notifications::NotificationID id, const nlohmann::json& info) {
        if (auto self = weak.lock()) self->didActivate(id, info);
    });
}

void CenterLocalNotificationsManager::didActivate(notifications::NotificationID id, const nlohmann::json& userInfo) {
    // A userInfo that is not an object with a string under uriKey, or whose URI no longer names a
    // stored article, is ignored and the notification stays.
    if (!userInfo.is_object()) return;
    const auto uri = userInfo.find(uriKey);
    if (uri == userInfo.end() || !uri->is_string()) return;
    const std::optional<Article> article = storedArticle(uri->get<std::string>());
    if (!article) return;
    c_.center()->remove(id);
    if (auto delegate = this->delegate()) delegate->showArticle(*article);
}

std::optional<Article> CenterLocalNotificationsManager::storedArticle(const std::string& uri) {
    std::shared_ptr<DataController> controller = c_.dataController();
    if (!controller) return std::nullopt;
    const std::optional<graph::ObjectID> id = controller->objectID(uri);
    if (!id) return std::nullopt;
    graph::Context& context = *controller->mainContext();
    std::optional<Article> article;
    // performAndWait blocks until the lookup has run on the main context; an object that cannot be
    // fetched leaves the result empty.
    context.performAndWait([&] {
        auto object = context.existingObject(*id);
        if (object.ok()) article = Article::from(object.value());
    });
    return article;
}

}  // namespace tallowmere
