#pragma once

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "reader/ReaderReadMode.h"
#include "sources/ArticlesSourceFilter.h"
#include "store/Article.h"
#include "window/Action.h"
#include "window/FeedAddition.h"
#include "window/FeedsSmartGroup.h"

namespace tallowmere {

// What each action carries: the one place where its sender and its receiver
// agree on the type. An action not named here carries nothing
// (std::monostate).
template <Action>
struct ActionPayload {
    using Type = std::monostate;
};
template <>
struct ActionPayload<Action::addFeedFromFolder> {
    using Type = FeedAddition;
};
template <>
struct ActionPayload<Action::showSmartGroup> {
    using Type = FeedsSmartGroup;
};
// The filter of the chosen Filters entry; none shows all articles.
template <>
struct ActionPayload<Action::setArticlesFilter> {
    using Type = std::optional<ArticlesSourceFilter>;
};
template <>
struct ActionPayload<Action::setReaderReadMode> {
    using Type = ReaderReadMode;
};
template <>
struct ActionPayload<Action::viewArticleInDefaultBrowser> {
    using Type = std::optional<Article>;
};
template <>
struct ActionPayload<Action::searchTextDidChangeWithText> {
    using Type = std::string;
};
// The sidebar row of the folder; none when the menu was opened on no row.
template <>
struct ActionPayload<Action::renameFolderAt> {
    using Type = std::optional<int>;
};
template <>
struct ActionPayload<Action::reloadArticlesWithForce> {
    using Type = bool;
};

template <Action A>
using ActionPayloadType = typename ActionPayload<A>::Type;

template <Action A>
inline constexpr bool actionCarriesPayload = !std::is_same_v<ActionPayloadType<A>, std::monostate>;

// The same answer for an action known only at run time.
constexpr bool carriesPayload(Action action) {
    constexpr auto table = []<std::size_t... index>(std::index_sequence<index...>) {
        return std::array<bool, actionCount>{actionCarriesPayload<static_cast<Action>(index)>...};
    }(std::make_index_sequence<actionCount>());
    return table[static_cast<std::size_t>(action)];
}

}  // namespace tallowmere
