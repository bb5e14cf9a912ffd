/*
 * Builds the context menu for one article in the list. It has entries that flip the article's read
 * and starred flags through the articles source, a share submenu, and an entry that opens the
 * article in the default browser. The titles of the read and starred entries are fixed from the
 * article's flags when the menu is built, while each toggle reads its flag again when chosen.
 * Stored values are read through readUnlessGone with a fallback, here false or no link.
 */
#include "menus/ArticlesTableViewMenu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariant>
#include <utility>

#include "menus/ArticlesTableViewMenuSharingInfo.h"
#include "menus/StoredObjectReading.h"
#include "sources/ArticlesSource.h"
#include "window/Action.h"
#include "window/ActionRouter.h"
#include "window/TintedImage.h"

namespace tallowmere {

ArticlesTableViewMenu::ArticlesTableViewMenu(Article article, ArticlesSource& source, QWidget* parent)
    : TableViewMenu(parent), article_(std::move(article)), source_(source) {
    // With the fallback, an article that is gone reads as unread and unstarred, so the menu then
    // offers "mark_as_read" and "mark_as_starred".
    const bool read = readUnlessGone(article_, false, [&] { return article_.isRead(); });
    const bool starred = readUnlessGone(article_, false, [&] { return article_.isStarred(); });
    connect(addItem(read ? "mark_as_unread" : "mark_as_read"), &QAction::triggered, this,
            &ArticlesTableViewMenu::toggleRead);
    connect(addItem(starred ? "remove_from_starred" : "mark_as_starred"), &QAction::triggered, this,
            &ArticlesTableViewMenu::toggleStarred);
    addSeparator();
    QAction* share = addItem("share");
    // shareMenu returns null when the article has no absolute link, and the entry is then left
    // without a submenu.
    if (QMenu* submenu = shareMenu()) {
        share->setMenu(submenu);
    } else {
        // An entry that neither acts nor opens a submenu cannot be chosen.
        share->setEnabled(false);
    }
    addSeparator();
    connect(addItem("view_in_default_browser"), &QAction::triggered, this,
            &ArticlesTableViewMenu::viewInDefaultBrowser);
}

QAction* ArticlesTableViewMenu::addItem(std::string_view key) {
    return addAction(QString::fromStdString(localized(key)));
}

void ArticlesTableViewMenu::toggleRead() {
    // Nothing is sent for an article that is no longer present. The flag is read again here rather
    // than taken from construction, so the entry flips whatever the state is now.
    if (!isPresent(article_)) return;
    const bool read = readUnlessGone(article_, false, [&] { return article_.isRead(); });
    // Queued on the article's context; the read date is taken now, at the choice.
    source_.setRead(article_, !read, ignoreCompletion);
}

void ArticlesTableViewMenu::toggleStarred() {
    if (!isPresent(article_)) return;
    const bool starred = readUnlessGone(article_, false, [&] { return article_.isStarred(); });
    // Done before it returns; the source then tells the list, which redraws the row.
    source_.setStarred(article_, !starred, ignoreCompletion);
}

void ArticlesTableViewMenu::viewInDefaultBrowser() { sendActionToTarget<Action::viewArticleInDefaultBrowser>(article_); }

std::shared_ptr<ShareService> ArticlesTableViewMenu::copyArticleURLService(const std::string& link) const {
    // The icon is tinted with the palette's text colour, so it matches the menu's text.
    const QIcon image(tinted(bundleImage(copyArticleURLImage), palette().color(QPalette::Text)));
    return std::make_shared<ShareService>(QString::fromStdString(localized("copy_article_url")), image,
                                          [text = QString::fromStdString(link)](const std::vector<URL>&) {
                                              QGuiApplication::clipboard()->setText(text);
                                          });
}

QMenu* ArticlesTableViewMenu::shareMenu() {
    const std::optional<std::string> link =
        readUnlessGone(article_, std::optional<std::string>(), [&] { return article_.link(); });
    // A link that fails to parse, or a relative one such as "/post/1", leaves the article with no
    // share menu at all.
    const std::optional<URL> url = link ? URL::parse(*link) : std::nullopt;
    if (!url || !url->isAbsolute()) return nullptr;
    const std::vector<URL> items{*url};
    // Copying the URL always comes first, followed by the sharing services offered for this one
    // URL; this replaces any earlier list in shareServices_.
    shareServices_ = {copyArticleURLService(*link)};
    for (auto& service : ShareService::sharingServices(items)) shareServices_.push_back(std::move(service));

    auto* submenu = new QMenu(this);
    for (const auto& service : shareServices_) {
        QAction* entry = submenu->addAction(service->image(), service->menuItemTitle());
        // Each entry carries its service and the URL list, and performShare reads them back when
        // the entry is chosen.
        entry->setData(QVariant::fromValue(ArticlesTableViewMenuSharingInfo{service, items}));
        connect(entry, &QAction::triggered, this, [this, entry] { performShare(entry); });
    }
    return submenu;
}

void ArticlesTableViewMenu::performShare(QAction* sender) {
    if (!sender) return;
    const QVariant data = sender->data();
    // A null sender, or data of any other type, shares nothing.
    if (data.metaType() != QMetaType::fromType<ArticlesTableViewMenuSharingInfo>()) return;
    const auto info = data.value<ArticlesTableViewMenuSharingInfo>();
    if (info.service) info.service->perform(info.items);
}

}  // namespace tallowmere
