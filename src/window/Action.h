#pragma once

#include <cstddef>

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

}  // namespace tallowmere
