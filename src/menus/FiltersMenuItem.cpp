/*
 * Declares the four rows of the Filters submenu and turns a chosen row into the setArticlesFilter
 * command. Each row's key is its position, held with Command and Option. The all-articles row
 * carries no object; each other row carries its ArticlesSourceFilter.
 */
#include "menus/FiltersMenuItem.h"

#include <QAction>

#include "sources/ArticlesSourceFilter.h"

namespace tallowmere {

FiltersMenuItem::FiltersMenuItem() : MenuItem(tableName, "filters") { addRows(menuRows()); }

std::vector<MenuRow> FiltersMenuItem::menuRows() {
    using enum KeyModifier;
    const std::pair<const char*, std::optional<ArticlesSourceFilter>> filters[] = {
        {"all_articles", std::nullopt},
        {"unread_articles", ArticlesSourceFilter::unread},
        {"today_articles", ArticlesSourceFilter::today},
        {"starred_articles", ArticlesSourceFilter::starred},
    };
    std::vector<MenuRow> rows;
    for (const auto& [titleKey, filter] : filters) {
        // rows.size() + 1 numbers the keys from 1, so the third row, today's articles, gets "3".
        auto row = menuEntry(titleKey, "setArticlesFilter:", Action::setArticlesFilter, std::to_string(rows.size() + 1),
                             std::vector{command, option});
        if (filter) row.representedObject = QVariant::fromValue(*filter);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<ActionArguments> FiltersMenuItem::routedArguments(const MenuRow&, QAction* sender) const {
    // No filter shows all articles; an object of another type shows nothing else.
    bool refused = false;
    // With mayCarryNothing set, an entry without data yields an empty filter and is not refused.
    const auto filter = carriedObject<ArticlesSourceFilter>(sender, refused, true);
    if (refused) return std::nullopt;
    return ActionArguments::of<Action::setArticlesFilter>(filter);
}

}  // namespace tallowmere
