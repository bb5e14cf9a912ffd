/*
 * Builds the View menu's rows: one per smart group, in the order of the local table, then a
 * separator. Each row targets the item and carries its group as the represented object.
 * performItemCommand ignores the row and calls showSmartGroup, which reads the group back from the
 * sender and sends it to the target.
 */
#include "menus/ViewMenuItem.h"

#include <QAction>

#include "window/ActionRouter.h"
#include "window/FeedsSmartGroup.h"

namespace tallowmere {

ViewMenuItem::ViewMenuItem() : MenuItem(tableName, "view") { addRows(menuRows()); }

std::vector<MenuRow> ViewMenuItem::menuRows() {
    const std::pair<const char*, FeedsSmartGroup> groups[] = {
        {"all_articles", FeedsSmartGroup::all},
        {"unread_articles", FeedsSmartGroup::unread},
        {"today_articles", FeedsSmartGroup::today},
        {"starred_articles", FeedsSmartGroup::starred},
    };
    std::vector<MenuRow> rows;
    for (const auto& [titleKey, group] : groups) {
        // The fourth argument is the group's raw value plus one, as text; raw value 0 gives "1".
        auto row = menuEntry(titleKey, "showSmartGroup:", Action::showSmartGroup, std::to_string(rawValue(group) + 1));
        row.target = MenuTarget::item;
        row.representedObject = QVariant::fromValue(group);
        rows.push_back(std::move(row));
    }
    rows.push_back(MenuRow::separatorRow());
    return rows;
}

void ViewMenuItem::showSmartGroup(QAction* sender) {
    bool refused = false;
    if (const auto group = carriedObject<FeedsSmartGroup>(sender, refused))
        sendActionToTarget<Action::showSmartGroup>(*group);
}

void ViewMenuItem::performItemCommand(const MenuRow&, QAction* sender) { showSmartGroup(sender); }

}  // namespace tallowmere
