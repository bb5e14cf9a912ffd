/*
 * Builds a submenu from MenuRow declarations and runs its entries. Each row becomes a QAction with
 * a localized title, shortcuts taken from the row's key and modifiers, and a choice handler that
 * goes through perform. Routed rows, those with an action and no target, send their arguments
 * through the action router; other rows go to performItemCommand. Each time the menu opens, the
 * marks are read from their rows and the entries are enabled by the router's or the item's answer;
 * when it closes, all entries are enabled again. A tracker shared by the whole process remembers
 * the last focused widget outside the menus.
 */
#include "menus/MenuItem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "foundation/AppUtils.h"
#include "foundation/Localization.h"
#include "foundation/Logger.h"
#include "window/ActionRouter.h"

namespace tallowmere {

namespace {

// The widget that had the focus before the menu bar took it: the bar takes
// the keys while the user walks its menus with the arrow keys (the menus
// themselves hold the focus on the way), and gives them back when the
// menus close.
QPointer<QWidget>& focusBeforeMenuBar() {
    // Held as a QPointer, it reads null once that widget has been destroyed.
    static QPointer<QWidget> widget;
    return widget;
}

bool isMenuWidget(const QWidget* widget) {
    // Menus show as popup windows, so focus inside a popup is not recorded either.
    return qobject_cast<const QMenuBar*>(widget) || widget->window()->windowType() == Qt::Popup;
}

void followFocusIntoMenuBars() {
    // Connected once, and later constructions return at once; without an application object
    // nothing is connected, and a later construction tries again.
    static bool following = false;
    if (following || !qApp) return;
    following = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
        if (now && !isMenuWidget(now)) focusBeforeMenuBar() = now;
    });
}

}  // namespace

MenuItem::MenuItem(std::string_view tableName, std::string_view titleKey)
    : tableName_(tableName), menu_(std::make_unique<QMenu>()) {
    followFocusIntoMenuBars();
    if (!titleKey.empty()) menu_->setTitle(QString::fromStdString(localized(titleKey)));
    // On opening, the marks are set first and the enabling second, so the subclass hook sees both
    // already done.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        showCurrentStates();
        validate();
        menuWillOpen();
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        // Enabling is undone before the subclass hook runs, so keys reach the router again while
        // the menu is closed.
        restoreEnabled();
        menuDidClose();
    });
}

MenuItem::~MenuItem() = default;

std::string MenuItem::localized(std::string_view key) const {
    // Without a table the keys are the titles themselves.
    if (tableName_.empty()) return std::string(key);
    return Localization::shared()->localized(tableName_, key);
}

void MenuItem::addRows(std::vector<MenuRow> rows) {
    for (auto& row : rows) {
        // actions_ and rows_ grow together, with a null action for a separator, so the same index
        // finds a row's entry. The comma expression adds the separator and yields null.
        actions_.push_back(row.separator ? (menu_->addSeparator(), nullptr) : buildAction(row));
        rows_.push_back(std::move(row));
    }
}

QAction* MenuItem::buildAction(const MenuRow& row) {
    QString title = QString::fromStdString(localized(row.titleKey));
    // For a title that names the app, the localized text is a format filled with the program's
    // name.
    if (row.titleNamesApp) title = QString::fromStdString(Localization::format(title.toStdString(), {AppUtils::appName()}));
    auto* action = menu_->addAction(title);
    // An ampersand in a title is text, not a mnemonic.
    action->setText(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
    QList<QKeySequence> sequences;
    // An empty sequence, meaning no key, adds no shortcut; an alternate chord adds a second
    // shortcut for the same key.
    if (auto sequence = KeyEquivalent::sequence(row.key, row.mask()); !sequence.isEmpty()) sequences << sequence;
    if (row.alternateModifiers) {
        const auto mask = KeyEquivalent::combinedModifierFlags(*row.alternateModifiers);
        if (auto sequence = KeyEquivalent::sequence(row.key, mask); !sequence.isEmpty()) sequences << sequence;
    }
    action->setShortcuts(sequences);
    action->setShortcutContext(row.scope == ShortcutScope::application ? Qt::ApplicationShortcut : Qt::WindowShortcut);
    action->setData(row.representedObject);
    if (row.tag) action->setProperty("tag", *row.tag);
    if (row.hasState) {
        action->setCheckable(true);
        action->setChecked(row.on);
    }
    // buildAction runs before addRows appends the row, so rows_.size() is the index the row is
    // about to take. The handler looks the row up by that index rather than holding a reference,
    // which a growing vector could invalidate.
    const std::size_t index = rows_.size();
    connect(action, &QAction::triggered, this, [this, index, action] {
        const MenuRow& chosen = rows_[index];
        // Choosing the entry does not move its mark: the command sets what the mark reads.
        if (action->isCheckable()) action->setChecked(currentState(chosen));
        perform(chosen, action);
    });
    return action;
}

QAction* MenuItem::actionForSelector(std::string_view selector) const {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        // The first row with that selector wins; if it is a separator, the result is null.
        if (rows_[index].selector == selector) return actions_[index];
    }
    return nullptr;
}

void MenuItem::perform(const MenuRow& row, QAction* sender) {
    // Only routed rows go to the router. When routedArguments gives none, nothing is sent and
    // performItemCommand is not called either.
    if (row.action && row.target == MenuTarget::none) {
        if (auto arguments = routedArguments(row, sender)) sendActionToTarget(*arguments);
        return;
    }
    performItemCommand(row, sender);
}

void MenuItem::performItemCommand(const MenuRow&, QAction*) {}

QVariant MenuItem::entryData(const QAction* sender) { return sender->data(); }

void MenuItem::refuseObject(const QAction* sender, const QVariant& object, QMetaType expected) {
    Logger::error([&] {
        const std::string entry = sender ? sender->text().toStdString() : std::string("(none)");
        // With no data the message says it carries "nothing"; otherwise it names the carried type,
        // for example "a QString".
        const std::string carried = object.isValid() ? "a " + std::string(object.metaType().name()) : "nothing";
        return "the menu entry \"" + entry + "\" carries " + carried + " where its command takes a " +
               expected.name() + "; it sends nothing";
    });
}

std::optional<ActionArguments> MenuItem::routedArguments(const MenuRow& row, QAction*) const {
    // An action that needs a payload gives none from withoutPayload, so such an entry sends
    // nothing unless a subclass overrides this.
    return row.action ? ActionArguments::withoutPayload(*row.action) : std::nullopt;
}

bool MenuItem::validateItemCommand(const MenuRow&) const { return true; }

void MenuItem::menuWillOpen() {}

void MenuItem::menuDidClose() {}

QWidget* MenuItem::focusWidget() {
    QWidget* window = QApplication::activeWindow();
    QWidget* focus = window ? window->focusWidget() : nullptr;
    // A focus on anything other than the menu bar is returned as it is. A menu bar holding the
    // focus means menus are being walked, so the widget recorded before is used instead.
    if (!qobject_cast<QMenuBar*>(focus)) return focus;
    QWidget* before = focusBeforeMenuBar();
    // The remembered widget counts only if it belongs to the active window; otherwise the result
    // is null.
    return before && before->window() == window ? before : nullptr;
}

// Without a state function, the row's fixed on value is the mark.
bool MenuItem::currentState(const MenuRow& row) { return row.state ? row.state() : row.on; }

void MenuItem::showCurrentStates() {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        // Separators have no action, and rows without a state keep whatever mark they have.
        if (actions_[index] && rows_[index].hasState) actions_[index]->setChecked(currentState(rows_[index]));
    }
}

void MenuItem::validate() {
    // With validation off, the entries stay as they are on opening and on closing alike.
    if (!validatesItems_) return;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        QAction* action = actions_[index];
        if (!action) continue;
        const MenuRow& row = rows_[index];
        const bool routed = row.action && row.target == MenuTarget::none;
        if (!routed) {
            action->setEnabled(validateItemCommand(row));
            continue;
        }
        // A routed entry is enabled only when some target takes the action and also agrees to it
        // now; with no target it is disabled.
        const ActionTarget* target = ActionRouter::targetForAction(*row.action);
        action->setEnabled(target && target->validateAction(*row.action));
    }
}

void MenuItem::restoreEnabled() {
    // Every entry is re-enabled, including any the item disabled some other way; validate works
    // them out again at the next opening.
    if (!validatesItems_) return;
    for (QAction* action : actions_) {
        if (action) action->setEnabled(true);
    }
}

}  // namespace tallowmere
