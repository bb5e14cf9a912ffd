/*
 * Builds the Articles menu's rows and maps key presses and item-targeted commands to actions.
 * menuRows gives each row its title key, selector, action and shortcut. The constructor adds these
 * rows with the current preference states and keeps the actions of the next, previous and search
 * rows. menuHasKeyEquivalent uses these kept actions to answer the bracket and backslash keys,
 * through actionOf, which finds a row by the position of its action.
 */
#include "menus/ArticlesMenuItem.h"

#include <QAction>
#include <QKeyEvent>

#include "reader/ReaderReadMode.h"
#include "store/Preferences.h"
#include "window/ActionRouter.h"

namespace tallowmere {

ArticlesMenuItem::ArticlesMenuItem() : MenuItem(tableName, "articles") {
    const auto preferences = Preferences::shared();
    addRows(menuRows(preferences->showOldestUnreadArticlesFirst(), preferences->groupArticlesByFeed()));
    // These are kept for menuHasKeyEquivalent; actionOf treats a null one as no action.
    nextArticleMenuItem_ = actionForSelector("showNextArticle");
    previousArticleMenuItem_ = actionForSelector("showPreviousArticle");
    searchArticlesMenuItem_ = actionForSelector("showArticlesSearchField");
}

std::vector<MenuRow> ArticlesMenuItem::menuRows(bool showOldestUnreadFirst, bool groupByFeed) {
    using enum KeyModifier;
    const std::vector<KeyModifier> bare;
    // Read-mode rows target the item itself, so performItemCommand receives them. Each carries its
    // mode in representedObject, which setReaderReadMode reads back.
    auto readMode = [&](const char* titleKey, const char* key, ReaderReadMode mode) {
        auto row = menuEntry(titleKey, "setReaderReadMode:", Action::setReaderReadMode, key, bare);
        row.target = MenuTarget::item;
        row.representedObject = QVariant::fromValue(mode);
        return row;
    };
    // A marked row shows a check: on is its initial state, and state reads the current preference
    // again.
    auto marked = [](MenuRow row, bool on, std::function<bool()> state) {
        row.hasState = true;
        row.on = on;
        row.state = std::move(state);
        return row;
    };
    // The newest-first row uses the negation of this, so exactly one of the pair is checked.
    auto oldestFirst = [] { return Preferences::shared()->showOldestUnreadArticlesFirst(); };
    auto markListedRead = menuEntry("mark_listed_articles_as_read", "articlesMarkAsRead", Action::articlesMarkAsRead,
                                    "a", std::vector{control});
    // The Super key is often the desktop's own; the same key with Alt+Shift is free.
    markListedRead.alternateModifiers = std::vector{option, shift};
    // actionOf pairs rows and their actions by index, so both must keep this order.
    return {
        menuEntry("next_article", "showNextArticle", Action::showNextArticle, "j", bare),
        menuEntry("previous_article", "showPreviousArticle", Action::showPreviousArticle, "k", bare),
        MenuRow::separatorRow(),
        menuEntry("mark_as_unread", "markSelectedArticleAsUnread", Action::markSelectedArticleAsUnread, "u", bare),
        menuEntry("mark_as_starred", "markSelectedArticleAsStarred", Action::markSelectedArticleAsStarred, "s", bare),
        MenuRow::separatorRow(),
        readMode("view_in_preview_mode", "1", ReaderReadMode::preview),
        readMode("view_in_web_mode", "2", ReaderReadMode::web),
        menuEntry("view_in_default_browser", "viewSelectedArticleInDefaultBrowser",
                  Action::viewSelectedArticleInDefaultBrowser, "3", bare),
        MenuRow::separatorRow(),
        menuEntry("show_full_article", "showFullArticle", Action::showFullArticle, "f", bare),
        MenuRow::separatorRow(),
        marked(menuEntry("show_oldest_unread_first", "showOldestUnreadArticlesFirst",
                         Action::showOldestUnreadArticlesFirst, "a", std::vector{command, shift}),
               showOldestUnreadFirst, oldestFirst),
        marked(menuEntry("show_newest_unread_first", "showNewestUnreadArticlesFirst",
                         Action::showNewestUnreadArticlesFirst, "s", std::vector{command, shift}),
               !showOldestUnreadFirst, [oldestFirst] { return !oldestFirst(); }),
        MenuRow::separatorRow(),
        marked(menuEntry("group_by_feed", "toggleGroupArticlesByFeed", Action::toggleGroupArticlesByFeed, "g",
                         std::vector{command, shift}),
               groupByFeed, [] { return Preferences::shared()->groupArticlesByFeed(); }),
        MenuRow::separatorRow(),
        markListedRead,
        menuEntry("search_articles", "showArticlesSearchField", Action::showArticlesSearchField, "f",
                  std::vector{command, option}),
    };
}

void ArticlesMenuItem::setReaderReadMode(QAction* sender) {
    bool refused = false;
    // The action is sent only when the sender carries a ReaderReadMode; otherwise nothing happens.
    if (const auto mode = carriedObject<ReaderReadMode>(sender, refused))
        sendActionToTarget<Action::setReaderReadMode>(*mode);
}

void ArticlesMenuItem::performItemCommand(const MenuRow& row, QAction* sender) {
    // Only the read-mode selector is handled; other item-targeted rows do nothing here.
    if (row.selector == "setReaderReadMode:") setReaderReadMode(sender);
}

std::optional<Action> ArticlesMenuItem::menuHasKeyEquivalent(const QKeyEvent& event) const {
    // With Control or Alt held, no shortcut applies, so these keys work bare or with Shift.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return std::nullopt;
    const QString text = event.text();
    // Keys that produce no text, such as arrows or bare modifiers, end here.
    if (text.isEmpty()) return std::nullopt;
    if (text == QLatin1String("[")) return actionOf(previousArticleMenuItem_);
    if (text == QLatin1String("]")) return actionOf(nextArticleMenuItem_);
    if (text == QLatin1String("\\")) return actionOf(searchArticlesMenuItem_);
    return std::nullopt;
}

std::optional<Action> ArticlesMenuItem::actionOf(const QAction* entry) const {
    if (!entry) return std::nullopt;
    // A linear scan comparing action pointers. It gives nothing when the action is not among the
    // menu's rows.
    for (std::size_t index = 0; index < rowActions().size(); ++index) {
        if (rowActions()[index] == entry) return rows()[index].action;
    }
    return std::nullopt;
}

}  // namespace tallowmere
