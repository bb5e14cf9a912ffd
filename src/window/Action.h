#pragma once

#include <cstddef>
#include <string_view>

namespace tallowmere {

// Commands sent to whichever object of the window carries them out, named
// after the operation that receives them. What each one carries is declared
// once, in ActionPayload.h.
enum class Action {
    addFeed,
    addFeedFromFolder,
    refreshFeeds,
    importOPML,
    exportOPML,
    showNextFeed,
    showPreviousFeed,
    showSmartGroup,
    setArticlesFilter,
    showNextArticle,
    showPreviousArticle,
    markSelectedArticleAsUnread,
    markSelectedArticleAsStarred,
    showArticlesSearchField,
    setReaderReadMode,
    showFullArticle,
    viewSelectedArticleInDefaultBrowser,
    viewArticleInDefaultBrowser,
    copyArticleURL,
    showOldestUnreadArticlesFirst,
    showNewestUnreadArticlesFirst,
    toggleGroupArticlesByFeed,
    articlesMarkAsRead,
    searchTextDidChangeWithText,
    renameFolderAt,
    resetFeedsSorting,
    reloadArticlesWithForce,  // stays last: it ends the count below
};

inline constexpr std::size_t actionCount = static_cast<std::size_t>(Action::reloadArticlesWithForce) + 1;

namespace action_detail {

// Whether `value` is one of Action's enumerators: the compiler names an
// enumerator in the function's signature, and prints any other value as a
// cast of its number.
template <Action value>
constexpr bool isEnumerator() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view cast = "(tallowmere::Action)";
    return signature.find(cast) == std::string_view::npos;
}

}  // namespace action_detail

// A command added after the last one would lie outside every table sized by
// actionCount (the payloads, the senders' lookups).
static_assert(!action_detail::isEnumerator<static_cast<Action>(actionCount)>(),
              "a new Action goes before reloadArticlesWithForce, which stays last");
static_assert(action_detail::isEnumerator<Action::reloadArticlesWithForce>());

}  // namespace tallowmere
