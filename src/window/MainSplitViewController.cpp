/*
 * Builds the main window's three-pane split and routes the window's commands, keys and background
 * callbacks to the sidebar, article list and reader controllers. Set-up lays the panes into a
 * splitter, restores saved divider widths, chooses a notifications manager, then syncs cloud feeds
 * and only afterwards adds default feeds on a first launch. Refreshes are serialised through a
 * dispatch group that stays entered from start to end, while a counter of running operations keeps
 * the toolbar's spinner visible until every refresh, feed addition or import has ended. Callbacks
 * from other threads come back through the main queue and check a QPointer, so a destroyed
 * controller turns them into no-ops.
 */
#include "window/MainSplitViewController.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QSplitterHandle>
#include <QStringList>
#include <QUrl>

#include "cloud/CloudNotificationsManager.h"
#include "cloud/CloudNotificationsManagerDelegate.h"
#include "cloud/CloudUserManager.h"
#include "cloud/LocalNotificationsManager.h"
#include "feeds/AddFeedOptions.h"
#include "feeds/FeedBatchOptions.h"
#include "feeds/FeedsManager.h"
#include "feeds/OPMLManager.h"
#include "foundation/Logger.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "reader/ReaderManagementToolbar.h"
#include "reader/ReaderViewController.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "store/DefaultConfig.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/FeedAddViewController.h"
#include "window/FeedsManagementToolbar.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsOutlineView.h"
#include "window/FeedsViewController.h"

namespace tallowmere {
namespace {

// The divider: one pixel of the theme's separator colour.
class MainSplitHandle : public QSplitterHandle {
public:
    // The parent is taken as a MainSplitView so that paintEvent can cast splitter() back to it for
    // the divider colour.
    MainSplitHandle(Qt::Orientation orientation, MainSplitView* parent) : QSplitterHandle(orientation, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is read at every paint, so a theme change only has to schedule repaints of
        // the handles, which MainSplitView::applyTheme does.
        painter.fillRect(rect(), static_cast<MainSplitView*>(splitter())->dividerColor());
    }
};

// Reaches the controller from the notification managers' threads; the
// managers hold it weakly, the controller strongly.
class SplitNotificationsDelegate : public CloudNotificationsManagerDelegate {
public:
    // Only a QPointer is kept, so a delegate outliving the controller sees null rather than a
    // dangling pointer.
    explicit SplitNotificationsDelegate(MainSplitViewController* controller) : controller_(controller) {}

    void showArticle(const Article& article) override {
        QPointer<MainSplitViewController> controller = controller_;
        // Only the article's object ID crosses threads; the article is looked up again on the main
        // thread, and if the article source no longer lists it nothing is shown.
        dispatch::MainQueue::shared().async([controller, id = article.objectID()] {
            if (!controller) return;
            if (auto listed = ArticlesSource::shared().article(id)) controller->showArticle(*listed);
        });
    }
    void userRecordDidChange() override {
        QPointer<MainSplitViewController> controller = controller_;
        dispatch::MainQueue::shared().async([controller] {
            if (controller) controller->userRecordDidChange();
        });
    }

private:
    QPointer<MainSplitViewController> controller_;
};

// Links open only as web pages, mail or feeds; anything else could start
// some other program on the user's machine.
bool opensInBrowser(const QUrl& url) {
    // Compared against the lower-cased scheme, so "HTTPS" and "Mailto" pass as well; an invalid
    // URL is refused before the scheme is looked at.
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("feed")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

std::optional<std::string> linkOf(const Article& article) {
    // An article without a context has no readable link, which the callers treat the same as no
    // link.
    graph::Context* context = article.context();
    if (!context) return std::nullopt;
    std::optional<std::string> link;
    // The link is read inside the context's performAndWait, blocking until it has run, so the
    // value is fetched on the context's own terms and is ready on return.
    context->performAndWait([&] { link = article.link(); });
    // An empty link is reported as none, so the browser and clipboard commands never act on an
    // empty string.
    if (link && link->empty()) return std::nullopt;
    return link;
}

// An open or save panel for OPML files, without a suggested name, gone once closed.
QFileDialog* opmlPanel(QWidget* window, QFileDialog::AcceptMode mode) {
    auto* panel = new QFileDialog(window, QString(), QString(), QStringLiteral("OPML (*.opml *.xml)"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(mode);
    // Opening accepts only a file that exists; saving accepts any name, including a new file.
    panel->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    return panel;
}

}  // namespace

// --- MainSplitView ---

MainSplitView::MainSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("MainSplitView"));
    // Thickness comes from the class constant that minimumThickness and sidebarInlineThickness
    // also add in, so the sums match the drawn divider.
    setHandleWidth(dividerThickness);
    // No pane can be dragged to zero width; hiding the sidebar is done through showSidebarForWidth
    // instead.
    setChildrenCollapsible(false);
    applyTheme();
}

QColor MainSplitView::dividerColor() const { return ThemesManager::shared().colors().separator; }

void MainSplitView::applyTheme() {
    // Only repaints the handles; their colour is taken from the theme when they paint.
    for (int index = 0; index < count(); ++index) handle(index)->update();
}

// The split view creates its handles through this, giving every divider the themed one-pixel
// painting.
QSplitterHandle* MainSplitView::createHandle() { return new MainSplitHandle(orientation(), this); }

// --- Set-up ---

MainSplitViewController::MainSplitViewController(QObject* parent)
    : desktop::ViewController(parent),
      feedsViewController_(new FeedsViewController(FeedsViewController::Services::shared())),
      articlesViewController_(new ArticlesViewController()),
      readerViewController_(new ReaderViewController(nullptr, ReaderView::EngineStart::afterFirstPaint)),
      feedsRefreshGroup_(std::make_shared<dispatch::DispatchGroup>()),
      notificationsDelegate_(std::make_shared<SplitNotificationsDelegate>(this)),
      defaultFeeds_(DefaultConfig::defaultFeeds.begin(), DefaultConfig::defaultFeeds.end()) {
    // The three children are added in the same order their views are put into the split view in
    // layOutPanes.
    addChild(feedsViewController_);
    addChild(articlesViewController_);
    addChild(readerViewController_);
}

MainSplitViewController::~MainSplitViewController() = default;

void MainSplitViewController::loadView() {
    // The view is replaced by the split view itself; viewDidLoad and every pane method rely on
    // splitView_ being set here.
    splitView_ = new MainSplitView;
    setView(splitView_);
}

void MainSplitViewController::viewDidLoad() {
    // Panes go in first: restoreDividers further down applies exactly three sizes, one for each
    // pane added here.
    layOutPanes();
    feedsViewController_->feedsManagementToolbar()->setDelegate(this);
    // Nothing runs yet: the refresh button shows.
    feedsViewController_->feedsManagementToolbar()->setRefreshProgressHidden(true);
    // The reader becomes the article list's delegate, so selecting an article reaches the reader
    // without passing through this controller.
    articlesViewController_->setDelegate(readerViewController_);
    // When a drag in the sidebar moves a node, the article list is told to keep its selection
    // through the reload that follows.
    connect(feedsViewController_, &FeedsViewController::selectionWillFollowMove, articlesViewController_,
            &ArticlesViewController::keepSelectionThroughNextReload);
    connect(readerViewController_, &ReaderViewController::showNextArticleRequested, this,
            &MainSplitViewController::showNextArticle);
    connect(readerViewController_, &ReaderViewController::viewSelectedArticleInDefaultBrowserRequested, this,
            [this] { viewArticleInDefaultBrowser(articlesViewController_->selectedArticle()); });
    applyTheme();
    restoreDividers();
    chooseNotificationsManager();
    auto preferences = Preferences::shared();
    // Only the true case is applied here; setUnreadArticlesFirst also writes the preference back
    // and reloads the sidebar rows.
    if (preferences->showOldestUnreadArticlesFirst()) setUnreadArticlesFirst(true);
    // Grouping is applied before the first reload so the list is built once with the saved
    // grouping.
    applyGroupArticlesByFeed();
    articlesViewController_->reloadArticles();
    QPointer<MainSplitViewController> self(this);
    // Default feeds are considered only after the cloud sync ends or times out, so feeds the cloud
    // adds count as existing and the defaults are then skipped.
    syncCloudFeeds([self] {
        if (self) self->addDefaultFeedsOnFirstLaunch();
    });
}

void MainSplitViewController::layOutPanes() {
    QWidget* feeds = feedsViewController_->view();
    feeds->setMinimumWidth(feedsMinimumThickness);
    feeds->setMaximumWidth(feedsMaximumThickness);
    QWidget* articles = articlesViewController_->view();
    articles->setMinimumWidth(articlesMinimumThickness);
    articles->setMaximumWidth(articlesMaximumThickness);
    // Pane indices follow this order: 0 sidebar, 1 article list, 2 reader, which the stretch
    // factors and the saved divider string rely on.
    splitView_->addWidget(feeds);
    splitView_->addWidget(articles);
    splitView_->addWidget(readerViewController_->view());
    // The reader may not become narrower than its toolbar's fitting width, so the toolbar's
    // controls always fit.
    readerViewController_->view()->setMinimumWidth(readerMinimumThickness());
    // Set here rather than summed by the split view, so that a window too
    // narrow for the sidebar can still shrink and hide it.
    splitView_->setMinimumWidth(minimumThickness());
    // The reader takes whatever the two fixed-range panes leave.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 0);
    // With stretch factors 0, 0 and 1, growing or shrinking the window changes only the reader's
    // width.
    splitView_->setStretchFactor(2, 1);
    // The filter watches the split view for resizes and the first show; see eventFilter.
    splitView_->installEventFilter(this);
    // Every divider drag by the user is saved at once.
    connect(splitView_, &QSplitter::splitterMoved, this, &MainSplitViewController::saveDividers);
}

bool MainSplitViewController::eventFilter(QObject* watched, QEvent* event) {
    // Only these two are looked at: the split view's QPointer must not be
    // read while the view is half destroyed (its children leave it then).
    const bool resized = event->type() == QEvent::Resize, shown = event->type() == QEvent::Show;
    if ((resized || shown) && watched == splitView_) {
        if (resized) showSidebarForWidth(splitView_->width());
        // Commands travel from the focus widget up; a window shown without
        // one would never reach this controller.
        if (shown && !splitView_->window()->focusWidget()) feedsViewController_->feedsOutlineView()->setFocus();
    }
    // Events are passed on in every case; the filter only observes.
    return desktop::ViewController::eventFilter(watched, event);
}

int MainSplitViewController::readerMinimumThickness() const {
    // The reader's minimum is whatever its toolbar's stack needs, so it can change with the
    // toolbar's contents.
    return readerViewController_->readerManagementToolbar()->stackView()->fittingWidth();
}

int MainSplitViewController::minimumThickness() const {
    // For example, with a 300 px article minimum, a 1 px divider and a 400 px reader minimum this
    // gives 701; the sidebar is left out because it can be hidden.
    return articlesMinimumThickness + MainSplitView::dividerThickness + readerMinimumThickness();
}

int MainSplitViewController::sidebarInlineThickness() const {
    // Adds the sidebar minimum and a divider to minimumThickness: with a 180 px sidebar and the
    // 701 above that is 882, and a larger minimumThicknessForInlineSidebars wins over it.
    return std::max(minimumThicknessForInlineSidebars,
                    feedsMinimumThickness + MainSplitView::dividerThickness + minimumThickness());
}

void MainSplitViewController::showSidebarForWidth(int width) {
    QWidget* sidebar = feedsViewController_->view();
    // A width equal to the threshold still shows the sidebar.
    const bool inline_ = width >= sidebarInlineThickness();
    // Visibility is changed only when it differs, so the many resize events of a window drag do
    // not call setVisible again and again.
    if (sidebar->isVisibleTo(splitView_) != inline_) sidebar->setVisible(inline_);
}

void MainSplitViewController::saveDividers() {
    // Sizes read while restoring, or while the sidebar is hidden, are not written, so the saved
    // layout keeps the sidebar's last shown width.
    if (restoringDividers_ || !feedsViewController_->view()->isVisibleTo(splitView_)) return;
    QStringList sizes;
    // Saved as space-separated widths in pane order, for example "220 320 900".
    for (int size : splitView_->sizes()) sizes.append(QString::number(size));
    PersistentState::shared()->defaults().set(autosaveName, sizes.join(u' ').toStdString());
}

void MainSplitViewController::restoreDividers() {
    // The defaults give both fixed panes their minimum widths and leave the reader a nominal 1 px,
    // which its stretch factor takes up.
    QList<int> sizes{feedsMinimumThickness, articlesMinimumThickness, 1};
    if (const auto saved = PersistentState::shared()->defaults().string(autosaveName)) {
        const QStringList parts = QString::fromStdString(*saved).split(u' ', Qt::SkipEmptyParts);
        QList<int> read;
        for (const QString& part : parts) {
            bool ok = false;
            const int size = part.toInt(&ok);
            // Parts that do not parse or are negative are dropped, so "220 x 900" leaves two
            // values and falls back to the defaults.
            if (ok && size >= 0) read.append(size);
        }
        // Only a string yielding exactly three widths is used, one for each pane.
        if (read.size() == 3) sizes = read;
    }
    // The flag holds saveDividers off while setSizes runs, so applying the saved layout never
    // rewrites it.
    restoringDividers_ = true;
    splitView_->setSizes(sizes);
    restoringDividers_ = false;
}

void MainSplitViewController::applyTheme() {
    const bool toolbarsBackground = ThemesManager::shared().settings().useToolbarsBackgroundColor;
    // When toolbars draw the theme's background colour the content effect views are hidden; either
    // effect view may be absent.
    if (QWidget* effect = articlesViewController_->contentEffectView()) effect->setHidden(toolbarsBackground);
    if (QWidget* effect = readerViewController_->contentEffectView()) effect->setHidden(toolbarsBackground);
    // applyTheme is also called before the view is loaded, when splitView_ is still null.
    if (splitView_) splitView_->applyTheme();
}

void MainSplitViewController::chooseNotificationsManager() {
    // The managers get only a weak reference; the controller's notificationsDelegate_ keeps the
    // delegate alive.
    std::weak_ptr<CloudNotificationsManagerDelegate> delegate = notificationsDelegate_;
    auto choose = [delegate](bool cloud) {
        if (cloud) {
            if (auto manager = CloudNotificationsManager::shared()) manager->setDelegate(delegate);
        } else if (auto manager = LocalNotificationsManager::shared()) {
            manager->setDelegate(delegate);
        }
    };
    auto users = CloudUserManager::shared();
    // Without a cloud user manager the local notifications manager is used.
    if (!users) return choose(false);
    if (const auto authenticated = users->isAuthenticated()) {
        // When authentication is already known, cloud notifications are chosen only for an
        // authenticated user who also has the cloud enabled in the preferences.
        return choose(*authenticated && Preferences::shared()->cloudEnabled());
    }
    // Otherwise the user record is fetched on the user manager's own queue, and the choice is made
    // on the main thread from the cloud availability reply.
    users->userRecordQueue().async([users, choose] {
        users->fetchUserRecord([users, choose](auto&&...) {
            // Nothing (still unknown) and true choose the cloud's notifications.
            const auto reply = users->cloudAvailabilityReply();
            dispatch::MainQueue::shared().async([choose, cloud = reply.value_or(true)] { choose(cloud); });
        });
    });
}

// --- Refresh progress ---

void MainSplitViewController::showRefreshProgress() {
    // Each call must be matched by one hideRefreshProgress; the spinner stays while any operation
    // counts.
    ++runningOperations_;
    feedsViewController_->feedsManagementToolbar()->setRefreshProgressHidden(false);
}

void MainSplitViewController::hideRefreshProgress() {
    // The count stops at zero, so an extra hide cannot make it negative and then hide the spinner
    // too early.
    if (runningOperations_ > 0) --runningOperations_;
    if (runningOperations_ == 0) feedsViewController_->feedsManagementToolbar()->setRefreshProgressHidden(true);
}

void MainSplitViewController::enterRefreshGroup() {
    ++refreshGroupHolders_;
    // refreshGroupHolders_ mirrors the group's enter and leave calls made through these two
    // methods.
    feedsRefreshGroup_->enter();
}

void MainSplitViewController::leaveRefreshGroup() {
    --refreshGroupHolders_;
    feedsRefreshGroup_->leave();
}

// --- Cloud feed sync and first launch ---

void MainSplitViewController::syncCloudFeeds(std::function<void()> completion) {
    // Holds neither the refresh group nor the spinner: refreshing never waits
    // for a cloud that may not answer for long, and the feeds the cloud's
    // list adds are fetched as they are added.
    ++cloudFeedSyncs_;
    QPointer<MainSplitViewController> self(this);
    // Shared between the timeout and the sync's own completion: whichever arrives first finishes,
    // and the later one finds ended set and does nothing.
    auto ended = std::make_shared<bool>(false);
    auto finish = [self, ended, completion = std::move(completion)](bool timedOut) {
        if (*ended || !self) return;
        *ended = true;
        if (timedOut) Logger::warning([] { return std::string("the cloud feed sync did not answer; given up"); });
        // cloudFeedSyncs_ counts syncs still waiting and is lowered exactly once for each sync, by
        // the first finish.
        --self->cloudFeedSyncs_;
        if (completion) completion();
    };
    auto& mainQueue = dispatch::MainQueue::shared();
    // The timeout is armed before the sync starts, so a sync that never answers still ends after
    // cloudSyncTimeout_.
    mainQueue.asyncAfter(cloudSyncTimeout_, [finish] { finish(true); });
    auto users = CloudUserManager::shared();
    if (!users) {
        // Finished on a later turn of the main queue rather than at once, so the completion never
        // runs inside syncCloudFeeds itself.
        mainQueue.async([finish] { finish(false); });
        return;
    }
    // The sync's completion may come from any thread; it is moved to the main queue before finish
    // touches the controller.
    users->syncFeeds([finish] { dispatch::MainQueue::shared().async([finish] { finish(false); }); });
}

void MainSplitViewController::addDefaultFeedsOnFirstLaunch() {
    auto state = PersistentState::shared();
    if (!state->firstLaunch()) return;
    // The flag is cleared before the checks below, so the defaults are considered on one launch
    // only, even when none are added.
    state->setFirstLaunch(false);
    // Nothing is added when any feed already exists, for example one the cloud sync brought in, or
    // when no default feeds are configured.
    if (!NodesSource::shared()->allFeeds().empty() || defaultFeeds_.empty()) return;
    std::vector<FeedsManager::FeedEntry> entries;
    for (const std::string& url : defaultFeeds_) entries.push_back({url, std::nullopt});
    showRefreshProgress();
    QPointer<MainSplitViewController> self(this);
    // One batch adds every default feed; the spinner shown above stays until the batch's
    // completion comes back to the main queue.
    FeedsManager::shared().addFeeds(std::move(entries), FeedBatchOptions{}, [self](std::size_t) {
        dispatch::MainQueue::shared().async([self] {
            if (self) self->hideRefreshProgress();
        });
    });
}

// A changed user record starts a new cloud sync without a completion.
void MainSplitViewController::userRecordDidChange() { syncCloudFeeds(); }

void MainSplitViewController::showArticle(const Article& article) {
    // The all-articles smart group is selected and the search field hidden first, so the article
    // cannot be filtered out of the list.
    showSmartGroup(FeedsSmartGroup::all);
    if (auto* toolbar = articlesViewController_->articlesManagementToolbar()) toolbar->hideSearchField();
    QPointer<MainSplitViewController> self(this);
    // The selection is made on a later turn of the main queue, after the list has taken the group
    // change.
    dispatch::MainQueue::shared().async([self, article] {
        if (self) self->articlesViewController_->selectArticle(article);
    });
}

// --- Refresh ---

void MainSplitViewController::refreshFeeds() {
    QPointer<MainSplitViewController> self(this);
    // The group's notify runs once every holder has left the group; startRefreshWhenIdle checks
    // again because a notify already waiting may see the group emptied by another refresh.
    feedsRefreshGroup_->notify(dispatch::MainQueue::shared(), [self] {
        if (self) self->startRefreshWhenIdle();
    });
}

void MainSplitViewController::startRefreshWhenIdle() {
    // Two waiting refreshes are both told the group is empty; the second
    // waits again for the first instead of running beside it.
    if (isRefreshGroupBusy()) return refreshFeeds();
    // Entered before anything else, so further refresh commands wait; refreshDidEnd leaves the
    // group again.
    enterRefreshGroup();
    showRefreshProgress();
    QPointer<MainSplitViewController> self(this);
    // Starting a thousand fetches waits for room among the running ones; off
    // the main thread, so that the window keeps answering meanwhile.
    dispatch::GlobalQueue::shared(dispatch::QualityOfService::userInitiated)
        .async([self, feeds = NodesSource::shared()->allFeeds()] {
            FeedsManager::shared().refresh(feeds, false, [self](std::optional<RSSServiceError>) {
                dispatch::MainQueue::shared().async([self] {
                    if (self) self->refreshDidEnd();
                });
            });
        });
}

void MainSplitViewController::refreshDidEnd() {
    hideRefreshProgress();
    ArticlesSource& source = ArticlesSource::shared();
    const auto& info = source.feedsInfo();
    // Other lists take the new rows from their change reports.
    if (info && (info->filter == ArticlesSourceFilter::today || info->filter == ArticlesSourceFilter::unread)) {
        // Today and unread lists are rebuilt in full: marking the controller stale and updating it
        // before reloading the table.
        source.setResultsControllerNeedsUpdate(true);
        source.updateResultsController();
        articlesViewController_->reloadArticles();
    }
    // The group is left only after the list has been rebuilt, so a refresh waiting in refreshFeeds
    // starts after that reload.
    leaveRefreshGroup();
    Q_EMIT feedsRefreshDidEnd();
}

// --- Commands ---

bool MainSplitViewController::respondsToAction(Action) const { return true; }

bool MainSplitViewController::validateAction(Action action) const {
    switch (action) {
        case Action::showNextArticle:
        case Action::showPreviousArticle:
        case Action::markSelectedArticleAsUnread:
        case Action::markSelectedArticleAsStarred:
        case Action::viewSelectedArticleInDefaultBrowser:
        case Action::showFullArticle:
        case Action::copyArticleURL:
        case Action::articlesMarkAsRead: {
            const ArticlesTableView* table = articlesViewController_->articlesTableView();
            // Article commands are enabled only while the article list has at least one row; every
            // other command is always enabled.
            return table && table->model() && table->model()->rowCount() > 0;
        }
        default: return true;
    }
}

void MainSplitViewController::performAction(Action action, const ActionArguments& arguments) {
    switch (action) {
        case Action::addFeed: return addFeed();
        case Action::addFeedFromFolder:
            // Commands that carry a payload do nothing when their payload is missing.
            if (auto* addition = arguments.payload<Action::addFeedFromFolder>())
                addFeedFromFolder(addition->address, addition->folder);
            return;
        case Action::refreshFeeds: return refreshFeeds();
        case Action::importOPML: return importOPML();
        case Action::exportOPML: return exportOPML();
        case Action::showNextFeed: return showNextFeed();
        case Action::showPreviousFeed: return feedsViewController_->showPreviousFeed();
        case Action::showSmartGroup:
            if (auto* group = arguments.payload<Action::showSmartGroup>()) showSmartGroup(*group);
            return;
        case Action::setArticlesFilter:
            if (auto* filter = arguments.payload<Action::setArticlesFilter>()) setArticlesFilter(*filter);
            return;
        case Action::showNextArticle: return showNextArticle();
        case Action::showPreviousArticle: return showPreviousArticle();
        case Action::markSelectedArticleAsUnread: return markSelectedArticleAsUnread();
        case Action::markSelectedArticleAsStarred: return articlesViewController_->markSelectedArticleAsStarred();
        case Action::showArticlesSearchField:
            if (auto* toolbar = articlesViewController_->articlesManagementToolbar()) toolbar->showSearchField();
            return;
        case Action::setReaderReadMode:
            if (auto* mode = arguments.payload<Action::setReaderReadMode>()) setReaderReadMode(*mode);
            return;
        // Showing the full article is the readable mode of the reader.
        case Action::showFullArticle: return setReaderReadMode(ReaderReadMode::readable);
        case Action::viewSelectedArticleInDefaultBrowser:
            return viewArticleInDefaultBrowser(articlesViewController_->selectedArticle());
        case Action::viewArticleInDefaultBrowser:
            if (auto* article = arguments.payload<Action::viewArticleInDefaultBrowser>())
                viewArticleInDefaultBrowser(*article);
            return;
        case Action::copyArticleURL: return copyArticleURL();
        case Action::showOldestUnreadArticlesFirst: return setUnreadArticlesFirst(true);
        case Action::showNewestUnreadArticlesFirst: return setUnreadArticlesFirst(false);
        case Action::toggleGroupArticlesByFeed: return toggleGroupArticlesByFeed();
        case Action::articlesMarkAsRead: return articlesViewController_->articlesMarkAsRead();
        case Action::searchTextDidChangeWithText:
            if (auto* text = arguments.payload<Action::searchTextDidChangeWithText>())
                articlesViewController_->searchTextDidChange(*text);
            return;
        case Action::renameFolderAt:
            // The payload is itself optional: both it and its row must be present before the
            // rename starts.
            if (auto* row = arguments.payload<Action::renameFolderAt>(); row && *row) renameFolderAt(**row);
            return;
        case Action::resetFeedsSorting: return resetFeedsSorting();
        case Action::reloadArticlesWithForce:
            if (auto* force = arguments.payload<Action::reloadArticlesWithForce>()) reloadArticlesWithForce(*force);
            return;
    }
}

void MainSplitViewController::addFeed() {
    // The outline's selection is cleared before the add-feed sheet is shown from the sidebar.
    feedsViewController_->feedsOutlineView()->clearSelection();
    feedsViewController_->presentAsSheet(new FeedAddViewController(NodesSource::shared()));
}

void MainSplitViewController::addFeedFromFolder(const std::string& address, const std::optional<std::string>& folder) {
    // An empty address asks for a folder only: it is created when the name is not empty and no
    // folder has that name yet.
    if (address.empty()) {
        auto nodes = NodesSource::shared();
        if (folder && !folder->empty() && !nodes->folder(*folder)) nodes->addFolder(*folder);
        return;
    }
    showRefreshProgress();
    QPointer<MainSplitViewController> self(this);
    FeedsManager::shared().addFeed(
        address, folder, AddFeedOptions::all(), [self, address](bool, std::optional<FeedsManagerError> error) {
            dispatch::MainQueue::shared().async([self, address, error] {
                if (!self) return;
                self->hideRefreshProgress();
                // On success the new feed is selected in the sidebar by the address that was
                // typed.
                if (!error) return self->feedsViewController_->selectFeed(address);
                // A cancelled addition has nothing to tell.
                if (auto text = error->errorDescription()) self->showAlert(QString::fromStdString(*text));
            });
        });
}

void MainSplitViewController::showAlert(const QString& text) {
    QPointer<MainSplitViewController> self(this);
    // The alert is built on the main queue, so this may be called from callbacks arriving there
    // later or from other threads.
    dispatch::MainQueue::shared().async([self, text] {
        if (!self) return;
        // alertWillOpen is emitted before the message box exists.
        Q_EMIT self->alertWillOpen(text);
        auto* alert = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                                      self->view()->window());
        alert->setObjectName(QStringLiteral("MainSplitViewAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        // Application-modal: the whole program waits for the alert, which deletes itself once
        // closed.
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    });
}

void MainSplitViewController::importOPML() {
    auto* panel = opmlPanel(view()->window(), QFileDialog::AcceptOpen);
    QPointer<MainSplitViewController> self(this);
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& file) {
        // A panel closed without a file, or a controller already gone, does nothing.
        if (!self || file.isEmpty()) return;
        self->showRefreshProgress();
        // Progress stays until the import's completion is back on the main queue; an error shows
        // its message.
        OPMLManager::shared().importOPML(file.toStdString(), [self](std::optional<OPMLError> error, std::size_t) {
            dispatch::MainQueue::shared().async([self, error] {
                if (!self) return;
                self->hideRefreshProgress();
                if (error) self->showAlert(QString::fromStdString(error->message));
            });
        });
    });
    panel->open();
}

void MainSplitViewController::exportOPML() {
    auto* panel = opmlPanel(view()->window(), QFileDialog::AcceptSave);
    QPointer<MainSplitViewController> self(this);
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (!self || file.isEmpty()) return;
        // Export runs on the main thread and returns its error directly, so no progress is shown.
        if (auto error = OPMLManager::shared().exportOPML(file.toStdString()))
            self->showAlert(QString::fromStdString(error->message));
    });
    panel->open();
}

void MainSplitViewController::showNextFeed() {
    FeedsOutlineView* outline = feedsViewController_->feedsOutlineView();
    // The row after the selected one; nothing happens past the last row.
    const int row = outline->selectedRow() + 1;
    if (row < 0 || row >= outline->numberOfRows()) return;
    outline->scrollRowToVisible(row);
    outline->selectRow(row);
}

void MainSplitViewController::showSmartGroup(FeedsSmartGroup group) {
    // The smart group's enum value is used as its row index, so the groups are expected in enum
    // order at the top of the outline.
    const int row = static_cast<int>(group);
    FeedsOutlineView* outline = feedsViewController_->feedsOutlineView();
    // A group whose row is not in the outline is ignored.
    if (row >= outline->numberOfRows()) return;
    outline->scrollRowToVisible(row);
    outline->selectRow(row);
}

void MainSplitViewController::setArticlesFilter(std::optional<ArticlesSourceFilter> filter) {
    ArticlesSource& source = ArticlesSource::shared();
    // Without feeds info there is no list to filter; otherwise the info is copied, its filter
    // replaced and set back whole.
    if (!source.feedsInfo()) return;
    ArticlesSourceFeedsInfo info = *source.feedsInfo();
    info.filter = filter;
    source.setFeedsInfo(info);
}

namespace {

// Selects the list's row `selected + step` when there is such a row.
void stepArticleRow(ArticlesTableView* table, int step) {
    QItemSelectionModel* selection = table->selectionModel();
    if (!selection || !table->model()) return;
    const QModelIndexList rows = selection->selectedRows();
    // With no selection the start is -1, so a step of 1 selects row 0.
    const int selected = rows.isEmpty() ? -1 : rows.first().row();
    const int row = selected + step;
    // For example, selected row 3 and step 1 gives row 4, which is selected only when there are at
    // least five rows.
    if (row < 0 || row >= table->model()->rowCount()) return;
    const QModelIndex index = table->model()->index(row, 0);
    table->scrollTo(index);
    // The new row replaces any selection and becomes current, so the reader follows it.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace

void MainSplitViewController::showNextArticle() { stepArticleRow(articlesViewController_->articlesTableView(), 1); }

void MainSplitViewController::showPreviousArticle() {
    ArticlesTableView* table = articlesViewController_->articlesTableView();
    // With nothing selected there is no previous article.
    if (!table->selectionModel() || !table->selectionModel()->hasSelection()) return;
    stepArticleRow(table, -1);
}

void MainSplitViewController::markSelectedArticleAsUnread() {
    const auto& article = articlesViewController_->selectedArticle();
    if (!article || !article->context()) return;
    // An article without a context is skipped, and the completion of setRead is ignored.
    ArticlesSource::shared().setRead(*article, false, ignoreCompletion);
}

void MainSplitViewController::setReaderReadMode(ReaderReadMode mode) {
    // The mode, the toolbar's segment and the shown article are updated together, so the segment
    // always matches the mode.
    readerViewController_->setReadMode(mode);
    readerViewController_->readerManagementToolbar()->setSelectedSegment(readerSegment(mode));
    readerViewController_->reloadArticle();
}

void MainSplitViewController::viewArticleInDefaultBrowser(const std::optional<Article>& article) {
    if (!article) return;
    const auto link = linkOf(*article);
    if (!link) return;
    // StrictMode refuses malformed links outright instead of repairing them.
    const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
    if (!opensInBrowser(url)) {
        // A refused link is only logged; no alert is shown.
        Logger::info([&] { return "not opened, no web, mail or feed address: " + *link; });
        return;
    }
    QDesktopServices::openUrl(url);
}

void MainSplitViewController::copyArticleURL() {
    const auto& article = articlesViewController_->selectedArticle();
    if (!article) return;
    const auto link = linkOf(*article);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!link || !clipboard) return;
    // The clipboard is cleared before the link is written as plain text.
    clipboard->clear();
    clipboard->setText(QString::fromStdString(*link));
}

void MainSplitViewController::setUnreadArticlesFirst(bool oldestFirst) {
    articlesViewController_->setSortUnreadAscending(oldestFirst);
    // The sidebar rows are reloaded after the sort order changes, and the choice is stored as the
    // preference.
    feedsViewController_->reloadRows();
    Preferences::shared()->setShowOldestUnreadArticlesFirst(oldestFirst);
}

void MainSplitViewController::toggleGroupArticlesByFeed() {
    auto preferences = Preferences::shared();
    preferences->setGroupArticlesByFeed(!preferences->groupArticlesByFeed());
    // The preference is flipped first because applyGroupArticlesByFeed reads it back from
    // Preferences.
    applyGroupArticlesByFeed();
    articlesViewController_->reloadArticles();
}

void MainSplitViewController::applyGroupArticlesByFeed() {
    ArticlesSource& source = ArticlesSource::shared();
    const bool group = Preferences::shared()->groupArticlesByFeed();
    // Nothing is rebuilt when the source already groups as the preference asks.
    if (source.groupByFeed() == group) return;
    source.setGroupByFeed(group);
    source.setResultsControllerNeedsUpdate(true);
    source.updateResultsController();
}

void MainSplitViewController::renameFolderAt(int row) { feedsViewController_->beginRename(row); }

void MainSplitViewController::resetFeedsSorting() {
    NodesSource::shared()->resetSorting();
    // The outline model is reloaded after the node source's sorting is reset, so the sidebar shows
    // the reset order.
    feedsViewController_->outlineModel()->reload();
}

void MainSplitViewController::reloadArticlesWithForce(bool force) {
    ArticlesSource& source = ArticlesSource::shared();
    // With force the controller is marked stale before updating; the table reloads in both cases.
    if (force) source.setResultsControllerNeedsUpdate(true);
    source.updateResultsController();
    articlesViewController_->reloadArticles();
}

// --- Keys ---

bool MainSplitViewController::handleKeyEvent(QKeyEvent* event) {
    // Keys with Control, Alt or Meta are left unhandled, so menu shortcuts can take them.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    ArticlesTableView* table = articlesViewController_->articlesTableView();
    switch (event->key()) {
        case Qt::Key_Right:
            // Right from the focused article list opens the web mode; from anywhere else it moves
            // focus to the article list.
            if (window && window->focusWidget() == table) {
                setReaderReadMode(ReaderReadMode::web);
            } else if (window) {
                table->setFocus(Qt::OtherFocusReason);
            }
            return true;
        case Qt::Key_Left:
            // Left leaves the web mode for the preview; otherwise it moves focus to the sidebar
            // outline.
            if (readerViewController_->readMode() == ReaderReadMode::web) {
                setReaderReadMode(ReaderReadMode::preview);
            } else if (window) {
                feedsViewController_->feedsOutlineView()->setFocus(Qt::OtherFocusReason);
            }
            return true;
        // Space steps to the next article, selecting the first when none is selected.
        case Qt::Key_Space: showNextArticle(); return true;
        case Qt::Key_Return:
        // Return and Enter open the selected article's link in the browser.
        case Qt::Key_Enter: viewArticleInDefaultBrowser(articlesViewController_->selectedArticle()); return true;
        default: return false;
    }
}

}  // namespace tallowmere
