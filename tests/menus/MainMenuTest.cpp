/*
 * Tests the main menu bar and its items. expectedMenuBar holds the whole expected layout, which is
 * compared row by row with each MenuItem's row model and with the QActions built from it. Other
 * tests trigger entries while a test::RecordingActionTarget records them, and check the command
 * and its typed payload, the refusal and logging of objects of the wrong type, and the check marks
 * and enabled states refreshed when a menu shows. The rest cover shortcuts, bracket keys and help
 * links chosen by tag. Preferences are set before a bar is built because its marks are compared
 * right after construction.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/AppUtils.h"
#include "foundation/Localization.h"
#include "menus/AppMenuItem.h"
#include "menus/ArticlesMenuItem.h"
#include "menus/DebugMenuItem.h"
#include "menus/FiltersMenuItem.h"
#include "menus/HelpMenuItem.h"
#include "menus/KeyEquivalent.h"
#include "menus/MainMenu.h"
#include "menus/ViewMenuItem.h"
#include "menus/WindowMenuItem.h"
#include "menus/MenuRecorder.h"
#include "reader/ReaderReadMode.h"
#include "sources/ArticlesSourceFilter.h"
#include "store/DefaultConfig.h"
#include "store/Preferences.h"
#include "support/LogCapture.h"
#include "support/ui/UiWait.h"
#include "window/FeedsSmartGroup.h"

using namespace tallowmere;

namespace {

// Single-bit modifier masks, combined with | for entries that need several modifiers.
constexpr std::uint32_t cmd = 0x100000, opt = 0x80000, shift = 0x20000, ctrl = 0x40000;

// One entry as the bar must hold it: "-" for a separator.
struct Expected {
    // The defaults describe the commonest entry: no selector or key, the command mask, routed
    // through the chain rather than to the item, no object or tag, and no check mark.
    const char* titleKey;
    const char* selector = "";
    const char* key = "";
    std::uint32_t mask = cmd;
    bool targetsItem = false;
    // Compared both with the row's represented object and with the QAction's data.
    QVariant object = {};
    std::optional<int> tag = std::nullopt;
    bool hasState = false;
    bool on = false;
};

Expected separator() { return {"-"}; }

// table is the localization table the entry titles come from; title is the menu's own heading.
struct Submenu {
    const char* table;
    QString title;
    std::vector<Expected> entries;
};

// Titles come from the shared Localization, so the expectations follow whatever tables it holds.
QString text(const char* table, const char* key) { return QString::fromStdString(Localization::shared()->localized(table, key)); }

// Wraps an enum exactly as the menu stores it, so the QVariant comparisons see the same type.
template <typename T>
QVariant boxed(T value) {
    return QVariant::fromValue(value);
}

// The order is the bar's: 0 app, 1 file, 2 edit, 3 view, 4 feeds, 5 articles, 6 filters, 7 window,
// 8 help, and later tests index items by these numbers. The two flags give the expected check
// marks of the order and grouping entries.
std::vector<Submenu> expectedMenuBar(bool oldestFirst, bool grouped) {
    const QString name = QString::fromStdString(AppUtils::appName());
    // A mask of zero, so these article entries fire on the bare key.
    const auto bare = 0u;
    // The app menu's heading is the application name, not a localized word. The first Filters
    // entry carries no object, and the help entries target the item with tags 0, 1 and 2.
    return {
        {"AppMenuItem", name,
         {{"about", "orderFrontStandardAboutPanel:"}, separator(), {"preferences", "showPreferences", ","}, separator(),
          {"hide", "hide:", "h"}, separator(), {"quit", "terminate:", "q"}}},
        {"FileMenuItem", text("FileMenuItem", "file"),
         {{"import_opml", "importOPML"}, {"export_opml", "exportOPML"}, separator(), {"close_window", "close", "w"}}},
        {"EditMenuItem", text("EditMenuItem", "edit"),
         {{"cut", "cut:", "x"}, {"copy", "copy:", "c"}, {"copy_article_url", "copyArticleURL", "c", cmd | shift},
          {"paste", "paste:", "v"}, {"select_all", "selectAll:", "a"}}},
        {"ViewMenuItem", text("ViewMenuItem", "view"),
         {{"all_articles", "showSmartGroup:", "1", cmd, true, boxed(FeedsSmartGroup::all)},
          {"unread_articles", "showSmartGroup:", "2", cmd, true, boxed(FeedsSmartGroup::unread)},
          {"today_articles", "showSmartGroup:", "3", cmd, true, boxed(FeedsSmartGroup::today)},
          {"starred_articles", "showSmartGroup:", "4", cmd, true, boxed(FeedsSmartGroup::starred)},
          separator()}},
        {"FeedsMenuItem", text("FeedsMenuItem", "feeds"),
         {{"refresh_feeds", "refreshFeeds", "r"}, {"next_feed", "showNextFeed", "n"},
          {"previous_feed", "showPreviousFeed", "p"}, separator(), {"add_feed", "addFeed:", "a", cmd | opt}}},
        {"ArticlesMenuItem", text("ArticlesMenuItem", "articles"),
         {{"next_article", "showNextArticle", "j", bare},
          {"previous_article", "showPreviousArticle", "k", bare},
          separator(),
          {"mark_as_unread", "markSelectedArticleAsUnread", "u", bare},
          {"mark_as_starred", "markSelectedArticleAsStarred", "s", bare},
          separator(),
          {"view_in_preview_mode", "setReaderReadMode:", "1", bare, true, boxed(ReaderReadMode::preview)},
          {"view_in_web_mode", "setReaderReadMode:", "2", bare, true, boxed(ReaderReadMode::web)},
          {"view_in_default_browser", "viewSelectedArticleInDefaultBrowser", "3", bare},
          separator(),
          {"show_full_article", "showFullArticle", "f", bare},
          separator(),
          {"show_oldest_unread_first", "showOldestUnreadArticlesFirst", "a", cmd | shift, false, {}, {}, true, oldestFirst},
          {"show_newest_unread_first", "showNewestUnreadArticlesFirst", "s", cmd | shift, false, {}, {}, true, !oldestFirst},
          separator(),
          {"group_by_feed", "toggleGroupArticlesByFeed", "g", cmd | shift, false, {}, {}, true, grouped},
          separator(),
          {"mark_listed_articles_as_read", "articlesMarkAsRead", "a", ctrl},
          {"search_articles", "showArticlesSearchField", "f", cmd | opt}}},
        {"FiltersMenuItem", text("FiltersMenuItem", "filters"),
         {{"all_articles", "setArticlesFilter:", "1", cmd | opt},
          {"unread_articles", "setArticlesFilter:", "2", cmd | opt, false, boxed(ArticlesSourceFilter::unread)},
          {"today_articles", "setArticlesFilter:", "3", cmd | opt, false, boxed(ArticlesSourceFilter::today)},
          {"starred_articles", "setArticlesFilter:", "4", cmd | opt, false, boxed(ArticlesSourceFilter::starred)}}},
        {"WindowMenuItem", text("WindowMenuItem", "window"),
         {{"minimize", "performMiniaturize:", "m"}, {"zoom", "performZoom:"}, separator(),
          {"bring_all_to_front", "arrangeInFront:"}}},
        {"HelpMenuItem", text("HelpMenuItem", "help"),
         {{"tallowmere_website", "openLink:", "", cmd, true, {}, 0}, separator(),
          {"privacy_policy", "openLink:", "", cmd, true, {}, 1}, {"terms_of_service", "openLink:", "", cmd, true, {}, 2}}},
    };
}

QString expectedTitle(const char* table, const Expected& entry) {
    QString title = text(table, entry.titleKey);
    // App menu titles other than preferences hold a %@ that is filled with the application name.
    if (std::string_view(table) == "AppMenuItem" && std::string_view(entry.titleKey) != "preferences") {
        title = QString::fromStdString(Localization::format(title.toStdString(), {AppUtils::appName()}));
    }
    return title;
}

// Catches the links handed to the desktop instead of opening a browser.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object for https URLs for its lifetime, so QDesktopServices::openUrl calls
    // reach open instead of a browser; the destructor removes the handler again.
    LinkCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~LinkCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Every caught URL, in the order it was opened.
    std::vector<QString> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url.toString()); }
};

}  // namespace

TEST(MainMenu, EveryEntryOfTheBarInOrder) {
    // Grouping is set opposite to the order, so across both passes each check mark is seen on and
    // off.
    for (const bool oldestFirst : {true, false}) {
        Preferences::shared()->setShowOldestUnreadArticlesFirst(oldestFirst);
        Preferences::shared()->setGroupArticlesByFeed(!oldestFirst);
        MainMenu bar;
        auto items = bar.items();
        const auto expectedBar = expectedMenuBar(oldestFirst, !oldestFirst);
        // Builds made with the Debug menu have it last.
        if (items.size() == expectedBar.size() + 1) {
            EXPECT_TRUE(dynamic_cast<DebugMenuItem*>(items.back()));
            items.pop_back();
        }
        ASSERT_EQ(items.size(), expectedBar.size());
        EXPECT_EQ(bar.windowMenu(), bar.windowMenuItem().menu());
        // The window menu must be reachable both through windowMenu() and as the eighth item.
        EXPECT_EQ(items[7], &bar.windowMenuItem());
        for (std::size_t index = 0; index < items.size(); ++index) {
            const Submenu& submenu = expectedBar[index];
            MenuItem& item = *items[index];
            SCOPED_TRACE(submenu.table);
            EXPECT_EQ(item.menu()->title(), submenu.title);
            const auto& rows = item.rows();
            const auto actions = item.menu()->actions();
            ASSERT_EQ(rows.size(), submenu.entries.size());
            ASSERT_EQ(static_cast<std::size_t>(actions.size()), submenu.entries.size());
            for (std::size_t position = 0; position < rows.size(); ++position) {
                const Expected& entry = submenu.entries[position];
                const MenuRow& row = rows[position];
                QAction* action = actions[static_cast<qsizetype>(position)];
                SCOPED_TRACE(entry.titleKey);
                if (std::string_view(entry.titleKey) == "-") {
                    EXPECT_TRUE(row.separator);
                    EXPECT_TRUE(action->isSeparator());
                    continue;
                }
                EXPECT_EQ(row.titleKey, entry.titleKey);
                EXPECT_EQ(row.selector, entry.selector);
                EXPECT_EQ(row.key, entry.key);
                EXPECT_EQ(row.mask(), entry.mask);
                EXPECT_EQ(row.target == MenuTarget::item, entry.targetsItem);
                EXPECT_EQ(row.representedObject, entry.object);
                EXPECT_EQ(row.tag, entry.tag);
                EXPECT_EQ(row.hasState, entry.hasState);
                EXPECT_EQ(row.on, entry.on);
                // What the desktop shows and matches.
                EXPECT_EQ(action->text().replace(QStringLiteral("&&"), QStringLiteral("&")), expectedTitle(submenu.table, entry));
                // The shortcut must come from the same key and mask as the row; the mapping itself
                // is checked in KeysOfTheDesktop.
                EXPECT_EQ(action->shortcut(), KeyEquivalent::sequence(entry.key, entry.mask));
                EXPECT_EQ(action->data(), entry.object);
                EXPECT_EQ(action->isCheckable(), entry.hasState);
                EXPECT_EQ(action->isChecked(), entry.on);
                // The tag lives in a dynamic "tag" property, present only on tagged entries.
                EXPECT_EQ(action->property("tag").isValid(), entry.tag.has_value());
            }
        }
        // The View submenu ends with a separator.
        EXPECT_TRUE(items[3]->menu()->actions().back()->isSeparator());
    }
}

TEST(MainMenu, KeysOfTheDesktop) {
    // Command maps to Ctrl, option to Alt, control to Meta and shift to Shift, and an empty key
    // gives an empty sequence whatever the mask.
    constexpr auto command = KeyModifier::command, option = KeyModifier::option, control = KeyModifier::control;
    constexpr auto shiftKey = KeyModifier::shift;
    struct Case {
        std::vector<KeyModifier> flags;
        std::uint32_t mask;
        const char* key;
        QKeySequence sequence;
    };
    const Case cases[] = {
        {{}, 0, "j", QKeySequence(Qt::Key_J)},
        {{command}, cmd, ",", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {{command, option}, cmd | opt, "a", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)},
        {{command, shiftKey}, cmd | shift, "c", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {{control}, ctrl, "a", QKeySequence(Qt::META | Qt::Key_A)},
        {{option, shiftKey}, opt | shift, "a", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_A)},
        {{command}, cmd, "", QKeySequence()},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(KeyEquivalent::combinedModifierFlags(item.flags), item.mask);
        EXPECT_EQ(KeyEquivalent::sequence(item.key, item.mask), item.sequence) << item.key;
    }
    // Marking the listed articles read also answers Alt+Shift+A: Meta+A is often the desktop's.
    ArticlesMenuItem articles;
    const auto sequences = articles.actionForSelector("articlesMarkAsRead")->shortcuts();
    // The primary shortcut comes first, then the fallback.
    EXPECT_EQ(sequences, (QList<QKeySequence>{QKeySequence(Qt::META | Qt::Key_A), QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_A)}));
}

TEST(MainMenu, EveryRoutedEntryReachesTheChainWithItsObject) {
    test::RecordingActionTarget recorder;
    MainMenu bar;
    using Filter = std::optional<ArticlesSourceFilter>;
    // item indexes bar.items() as laid out in expectedMenuBar. nth chooses among rows sharing one
    // selector, since they differ only in the object they carry.
    struct Case {
        std::size_t item;
        const char* selector;
        int nth;
        Action action;
        std::optional<FeedsSmartGroup> group = std::nullopt;
        std::optional<ReaderReadMode> mode = std::nullopt;
        std::optional<Filter> filter = std::nullopt;
    };
    const Case cases[] = {
        {1, "importOPML", 0, Action::importOPML},
        {1, "exportOPML", 0, Action::exportOPML},
        {2, "copyArticleURL", 0, Action::copyArticleURL},
        {3, "showSmartGroup:", 0, Action::showSmartGroup, FeedsSmartGroup::all},
        {3, "showSmartGroup:", 3, Action::showSmartGroup, FeedsSmartGroup::starred},
        {4, "refreshFeeds", 0, Action::refreshFeeds},
        {4, "showNextFeed", 0, Action::showNextFeed},
        {4, "showPreviousFeed", 0, Action::showPreviousFeed},
        {4, "addFeed:", 0, Action::addFeed},
        {5, "showNextArticle", 0, Action::showNextArticle},
        {5, "showPreviousArticle", 0, Action::showPreviousArticle},
        {5, "markSelectedArticleAsUnread", 0, Action::markSelectedArticleAsUnread},
        {5, "markSelectedArticleAsStarred", 0, Action::markSelectedArticleAsStarred},
        {5, "setReaderReadMode:", 0, Action::setReaderReadMode, std::nullopt, ReaderReadMode::preview},
        {5, "setReaderReadMode:", 1, Action::setReaderReadMode, std::nullopt, ReaderReadMode::web},
        {5, "viewSelectedArticleInDefaultBrowser", 0, Action::viewSelectedArticleInDefaultBrowser},
        {5, "showFullArticle", 0, Action::showFullArticle},
        {5, "showOldestUnreadArticlesFirst", 0, Action::showOldestUnreadArticlesFirst},
        {5, "showNewestUnreadArticlesFirst", 0, Action::showNewestUnreadArticlesFirst},
        {5, "toggleGroupArticlesByFeed", 0, Action::toggleGroupArticlesByFeed},
        {5, "articlesMarkAsRead", 0, Action::articlesMarkAsRead},
        {5, "showArticlesSearchField", 0, Action::showArticlesSearchField},
        // The filter of all articles is none.
        {6, "setArticlesFilter:", 0, Action::setArticlesFilter, std::nullopt, std::nullopt, Filter()},
        {6, "setArticlesFilter:", 1, Action::setArticlesFilter, std::nullopt, std::nullopt, ArticlesSourceFilter::unread},
        {6, "setArticlesFilter:", 2, Action::setArticlesFilter, std::nullopt, std::nullopt, ArticlesSourceFilter::today},
        {6, "setArticlesFilter:", 3, Action::setArticlesFilter, std::nullopt, std::nullopt, ArticlesSourceFilter::starred},
    };
    const auto items = bar.items();
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.selector) + " #" + std::to_string(item.nth));
        QAction* entry = nullptr;
        int seen = 0;
        const auto& rows = items[item.item]->rows();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            // seen++ counts the rows matching the selector, so the nth match, counted from 0, is
            // taken, and entry stays null if there are fewer matches.
            if (rows[index].selector == item.selector && seen++ == item.nth) entry = items[item.item]->rowActions()[index];
        }
        ASSERT_NE(entry, nullptr);
        recorder.received.clear();
        entry->trigger();
        // Each trigger must send exactly one command. For commands that carry an object,
        // lastPayload reads it back typed.
        ASSERT_EQ(recorder.received.size(), 1u);
        EXPECT_EQ(recorder.received[0].action, item.action);
        if (item.group) {
            ASSERT_TRUE(recorder.lastPayload<Action::showSmartGroup>());
            EXPECT_EQ(*recorder.lastPayload<Action::showSmartGroup>(), *item.group);
        }
        if (item.mode) {
            ASSERT_TRUE(recorder.lastPayload<Action::setReaderReadMode>());
            EXPECT_EQ(*recorder.lastPayload<Action::setReaderReadMode>(), *item.mode);
        }
        if (item.filter) {
            ASSERT_TRUE(recorder.lastPayload<Action::setArticlesFilter>());
            EXPECT_EQ(*recorder.lastPayload<Action::setArticlesFilter>(), *item.filter);
        }
    }
}

TEST(MainMenu, EveryEntryWithACommandSendsItWithWhatItCarries) {
    test::RecordingActionTarget recorder;
    MainMenu bar;
    // Walks every item, a Debug one included, and every row that has a command, whatever its
    // target.
    for (MenuItem* item : bar.items()) {
        const auto& rows = item->rows();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (!rows[index].action) continue;
            SCOPED_TRACE(rows[index].selector);
            recorder.received.clear();
            item->rowActions()[index]->trigger();
            ASSERT_EQ(recorder.received.size(), 1u);
            EXPECT_EQ(recorder.received[0].action, *rows[index].action);
            // The recorded command and the one its arguments carry must both equal the row's.
            EXPECT_EQ(recorder.received[0].arguments.action(), *rows[index].action);
        }
    }
}

TEST(MainMenu, ForeignObjectsOrNoReceiverDoNothing) {
    ViewMenuItem view;
    ArticlesMenuItem articles;
    // Row 0 of View is the all-articles smart group entry.
    QAction* group = view.rowActions()[0];
    QAction* mode = articles.actionForSelector("setReaderReadMode:");
    {
        test::RecordingActionTarget recorder;
        // An empty variant, a string, a plain int (even 0) and another enum's value are all
        // refused.
        const QVariant foreign[] = {QVariant(), QVariant(QStringLiteral("all")), QVariant(0),
                                    QVariant::fromValue(ReaderReadMode::web)};
        for (const auto& object : foreign) {
            group->setData(object);
            group->trigger();
        }
        // The read-mode entry likewise refuses an empty variant, an int and a smart group.
        for (const auto& object : {QVariant(), QVariant(1), QVariant::fromValue(FeedsSmartGroup::unread)}) {
            mode->setData(object);
            mode->trigger();
        }
        EXPECT_TRUE(recorder.received.empty());
    }
    // Without a window or delegate behind the bar the commands find no receiver.
    group->setData(QVariant::fromValue(FeedsSmartGroup::today));
    mode->setData(QVariant::fromValue(ReaderReadMode::web));
    group->trigger();
    mode->trigger();
    articles.actionForSelector("showNextArticle")->trigger();
    AppMenuItem app;
    app.actionForSelector("terminate:")->trigger();
    app.actionForSelector("showPreferences")->trigger();
}

// The marks of the order and grouping entries show the settings as they are
// when the menu opens, however they were changed (its entries, their keys,
// another window).
TEST(MainMenu, MarksShowTheSettingsEachTimeTheMenuOpens) {
    // Both settings start off, so the first pass changes the order.
    Preferences::shared()->setShowOldestUnreadArticlesFirst(false);
    Preferences::shared()->setGroupArticlesByFeed(false);
    test::RecordingActionTarget recorder;
    ArticlesMenuItem articles;
    QAction* oldest = articles.actionForSelector("showOldestUnreadArticlesFirst");
    QAction* newest = articles.actionForSelector("showNewestUnreadArticlesFirst");
    QAction* grouped = articles.actionForSelector("toggleGroupArticlesByFeed");
    struct Case {
        bool oldestFirst;
        bool groupByFeed;
    };
    // The four combinations show each mark on and off, changing one setting at a time.
    for (const Case& settings : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(settings.oldestFirst) + " " + std::to_string(settings.groupByFeed));
        // Chosen from the menu, whose receiver here only records it; the settings change apart.
        (settings.oldestFirst ? oldest : newest)->trigger();
        Preferences::shared()->setShowOldestUnreadArticlesFirst(settings.oldestFirst);
        Preferences::shared()->setGroupArticlesByFeed(settings.groupByFeed);
        // The signal is emitted by hand as opening would, and the marks must be read anew from
        // Preferences; aboutToHide closes each cycle.
        Q_EMIT articles.menu()->aboutToShow();
        EXPECT_EQ(oldest->isChecked(), settings.oldestFirst);
        EXPECT_EQ(newest->isChecked(), !settings.oldestFirst);
        EXPECT_EQ(grouped->isChecked(), settings.groupByFeed);
        Q_EMIT articles.menu()->aboutToHide();
    }
    // One trigger per pass, four passes.
    EXPECT_EQ(recorder.received.size(), 4u);
}

// An entry whose object is not of the type its command takes sends nothing
// and says so, rather than a default in its place.
TEST(MainMenu, AnObjectOfAnotherTypeIsRefusedLoudly) {
    test::RecordingActionTarget recorder;
    ViewMenuItem view;
    ArticlesMenuItem articles;
    FiltersMenuItem filters;
    struct Case {
        QAction* entry;
        QVariant object;
    };
    // Each entry gets an object its command cannot take: a filter, string or nothing on a smart
    // group entry, a smart group or nothing on a read mode, a smart group or plain int on a
    // filter.
    const Case cases[] = {
        {view.rowActions()[1], QVariant::fromValue(ArticlesSourceFilter::unread)},
        {view.rowActions()[1], QVariant(QStringLiteral("unread"))},
        {view.rowActions()[1], QVariant()},
        {articles.actionForSelector("setReaderReadMode:"), QVariant::fromValue(FeedsSmartGroup::today)},
        {articles.actionForSelector("setReaderReadMode:"), QVariant()},
        {filters.rowActions()[1], QVariant::fromValue(FeedsSmartGroup::unread)},
        {filters.rowActions()[2], QVariant(2)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.entry->text().toStdString() + " " + (item.object.isValid() ? item.object.typeName() : "nothing"));
        // LogCapture collects the lines logged during its lifetime, so each case sees only its
        // own.
        test::LogCapture log;
        recorder.received.clear();
        item.entry->setData(item.object);
        item.entry->trigger();
        EXPECT_TRUE(recorder.received.empty());
        const auto lines = log.lines();
        // The error must name the entry's text so the faulty entry can be found from the log.
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("[ERROR]") != std::string::npos &&
                   line.find(item.entry->text().toStdString()) != std::string::npos;
        });
        EXPECT_TRUE(said) << lines.size() << " lines logged";
    }
    // The entry of all articles carries no filter, and sends none.
    test::LogCapture log;
    recorder.received.clear();
    // Row 0 of Filters carries no object, and it sends an empty optional filter without logging
    // anything.
    filters.rowActions()[0]->trigger();
    ASSERT_EQ(recorder.received.size(), 1u);
    ASSERT_TRUE(recorder.lastPayload<Action::setArticlesFilter>());
    EXPECT_FALSE(recorder.lastPayload<Action::setArticlesFilter>()->has_value());
    EXPECT_TRUE(log.lines().empty());
}

// While the menu is shown, an entry is enabled only when its receiver can
// carry the command out now (on an empty list, no command on an article).
TEST(MainMenu, EntriesEnabledOnlyWhenTheReceiverCanCarryThemOut) {
    test::RecordingActionTarget recorder;
    ArticlesMenuItem articles;
    const std::set<Action> onArticles = {Action::showNextArticle, Action::markSelectedArticleAsStarred,
                                         Action::articlesMarkAsRead};
    // The recorder reports these three commands as not possible now.
    recorder.unavailable = onArticles;
    Q_EMIT articles.menu()->aboutToShow();
    for (std::size_t index = 0; index < articles.rows().size(); ++index) {
        const MenuRow& row = articles.rows()[index];
        // Only rows with a command and no item target are checked, because the receiver decides
        // just those.
        if (!row.action || row.target != MenuTarget::none) continue;
        SCOPED_TRACE(row.selector);
        EXPECT_EQ(articles.rowActions()[index]->isEnabled(), !onArticles.count(*row.action));
    }
    Q_EMIT articles.menu()->aboutToHide();
    // Hiding undoes the disabled states even though the receiver still refuses.
    EXPECT_TRUE(articles.actionForSelector("showNextArticle")->isEnabled()) << "a key still reaches the chain";
    recorder.unavailable.clear();
    Q_EMIT articles.menu()->aboutToShow();
    EXPECT_TRUE(articles.actionForSelector("showNextArticle")->isEnabled());
    Q_EMIT articles.menu()->aboutToHide();
}

// With no receiver at all, entries are disabled while shown and enabled again once hidden; once a
// recorder exists, the next show enables them.
TEST(MainMenu, EntriesEnabledWhileShownOnlyWithAReceiver) {
    ArticlesMenuItem articles;
    QAction* next = articles.actionForSelector("showNextArticle");
    Q_EMIT articles.menu()->aboutToShow();
    EXPECT_FALSE(next->isEnabled()) << "nobody carries it out";
    Q_EMIT articles.menu()->aboutToHide();
    EXPECT_TRUE(next->isEnabled()) << "a key still reaches the chain";
    test::RecordingActionTarget recorder;
    Q_EMIT articles.menu()->aboutToShow();
    EXPECT_TRUE(next->isEnabled());
    Q_EMIT articles.menu()->aboutToHide();
}

TEST(MainMenu, BracketKeysByTheirText) {
    ArticlesMenuItem articles;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<Action> action;
    };
    const Case cases[] = {
        {Qt::Key_BracketLeft, Qt::NoModifier, "[", Action::showPreviousArticle},
        {Qt::Key_BracketRight, Qt::NoModifier, "]", Action::showNextArticle},
        {Qt::Key_Backslash, Qt::NoModifier, "\\", Action::showArticlesSearchField},
        // Shift and Meta are not looked at; the text decides, whatever key gave it.
        {Qt::Key_BracketRight, Qt::ShiftModifier, "]", Action::showNextArticle},
        {Qt::Key_BracketLeft, Qt::MetaModifier, "[", Action::showPreviousArticle},
        {Qt::Key_5, Qt::GroupSwitchModifier, "[", Action::showPreviousArticle},
        {Qt::Key_BracketLeft, Qt::ControlModifier, "[", std::nullopt},
        {Qt::Key_BracketRight, Qt::AltModifier, "]", std::nullopt},
        {Qt::Key_Backslash, Qt::ControlModifier | Qt::AltModifier, "\\", std::nullopt},
        {Qt::Key_Dead_Circumflex, Qt::NoModifier, "", std::nullopt},
        {Qt::Key_J, Qt::NoModifier, "j", std::nullopt},
        {Qt::Key_BracketLeft, Qt::NoModifier, "[[", std::nullopt},
    };
    for (const auto& item : cases) {
        const QKeyEvent event(QEvent::KeyPress, item.key, item.modifiers, item.text);
        EXPECT_EQ(articles.menuHasKeyEquivalent(event), item.action) << item.text.toStdString();
    }
}

TEST(MainMenu, HelpLinksByTag) {
    LinkCatcher catcher;
    HelpMenuItem help;
    // Triggered in menu order, the three entries must open the website, privacy and terms links in
    // that order.
    for (QAction* action : help.menu()->actions()) {
        if (!action->isSeparator()) action->trigger();
    }
    EXPECT_EQ(catcher.opened, (std::vector<QString>{QString::fromUtf8(DefaultConfig::websiteURL.data()),
                                                     QString::fromUtf8(DefaultConfig::privacyPolicyURL.data()),
                                                     QString::fromUtf8(DefaultConfig::termsOfServiceURL.data())}));
    // The tag alone picks the link, never the title.
    QAction stranger(QStringLiteral("Privacy Policy"));
    // Tags outside 0 to 2, a missing tag or a string open nothing, tag 2 opens the terms whatever
    // the title, and a null sender is ignored, which leaves four links opened in all.
    for (const QVariant& tag : {QVariant(3), QVariant(-1), QVariant(), QVariant(QStringLiteral("one"))}) {
        stranger.setProperty("tag", tag);
        help.openLink(&stranger);
    }
    stranger.setProperty("tag", 2);
    help.openLink(&stranger);
    help.openLink(nullptr);
    ASSERT_EQ(catcher.opened.size(), 4u);
    EXPECT_EQ(catcher.opened.back(), QString::fromUtf8(DefaultConfig::termsOfServiceURL.data()));
}

#include "MainMenuTest.moc"
