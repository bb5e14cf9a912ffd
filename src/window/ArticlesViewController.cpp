#include "window/ArticlesViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QUrl>
#include <utility>

#include "cloud/CloudSyncManager.h"
#include "images/NodeIcons.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "sources/SearchManager.h"
#include "store/DataController.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewControllerDelegate.h"

namespace tallowmere {

using Type = ArticlesChangingInfo::Type;

ArticlesViewController::Services ArticlesViewController::sharedServices() {
    Services services;
    services.source = &ArticlesSource::shared();
    services.dataController = DataController::shared();
    services.searchManager = &SearchManager::shared();
    services.iconSource = [](const Feed& feed, qreal size) {
        return NodeIcons::iconImage(*NodesSource::shared(), feed, QSizeF(size, size));
    };
    return services;
}

ArticlesViewController::ArticlesViewController(QObject* parent) : ArticlesViewController(sharedServices(), parent) {}

ArticlesViewController::ArticlesViewController(Services services, QObject* parent)
    : ScrollViewController(new ArticlesTableView, parent),
      services_(std::move(services)),
      source_(*services_.source),
      articlesTableView_(static_cast<ArticlesTableView*>(scrollView())),
      model_(new ArticlesListModel(source_, this)),
      cellView_(new ArticlesCellView(articlesTableView_, services_.iconSource)),
      noArticlesFoundTextField_(new QLabel) {
    articlesManagementToolbar_ = new ArticlesManagementToolbar;
    setTopToolbar(articlesManagementToolbar_);
    setBottomToolbar(nullptr);
    articlesManagementToolbar_->setDelegate(this);

    articlesTableView_->setModel(model_);
    articlesTableView_->setItemDelegate(cellView_);
    connect(articlesTableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });

    // Held by the source weakly; never owns the controller.
    sourceDelegate_ = std::shared_ptr<ArticlesSourceDelegate>(this, [](ArticlesSourceDelegate*) {});
    source_.setDelegate(sourceDelegate_);
}

ArticlesViewController::~ArticlesViewController() {
    if (source_.delegate() == sourceDelegate_) source_.setDelegate({});
    sourceDelegate_.reset();
    if (noArticlesFoundTextField_ && !noArticlesFoundTextField_->parentWidget()) delete noArticlesFoundTextField_.data();
}

template <typename Block>
void ArticlesViewController::onMainQueue(Block block) {
    QPointer<ArticlesViewController> self(this);
    dispatch::MainQueue::shared().async([self, block = std::move(block)]() mutable {
        if (self) block();
    });
}

// --- View ---

void ArticlesViewController::viewDidLoad() {
    ScrollViewController::viewDidLoad();
    noArticlesFoundTextField_->setTextFormat(Qt::PlainText);
    noArticlesFoundTextField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Over the list but not part of it, so it stays put while the list scrolls.
    // Placed before it is first shown: shown without a parent, it would come
    // up as a window of its own for a moment.
    noArticlesFoundTextField_->setParent(articlesTableView_);
    articlesTableView_->installEventFilter(this);
    applyTheme();
    updateCount();
    // Chosen once, from the theme of the moment.
    const bool darkPane = ThemesManager::shared().settings().articlesStyle == ThemeStyle::dark;
    const QColor knob = darkPane ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 110);
    articlesTableView_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:0}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;margin:1px}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
                       "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
            .arg(knob.name(QColor::HexArgb)));
    centreLabel();
}

bool ArticlesViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == articlesTableView_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        centreLabel();
    return ScrollViewController::eventFilter(watched, event);
}

void ArticlesViewController::centreLabel() {
    noArticlesFoundTextField_->adjustSize();
    const QRect area = articlesTableView_->rect();
    QRect frame(QPoint(), noArticlesFoundTextField_->size());
    frame.moveCenter(area.center());
    noArticlesFoundTextField_->setGeometry(frame);
    noArticlesFoundTextField_->raise();
}

void ArticlesViewController::applyTheme() {
    const auto& theme = ThemesManager::shared();
    noArticlesFoundTextField_->setFont(theme.fonts().articleTitle.font);
    QPalette palette = noArticlesFoundTextField_->palette();
    palette.setColor(QPalette::WindowText, theme.colors().articleTitle);
    noArticlesFoundTextField_->setPalette(palette);
    if (isViewLoaded()) centreLabel();
}

// --- The list ---

void ArticlesViewController::updateCount() {
    const auto count = source_.numberOfArticles();
    articlesManagementToolbar_->setArticlesCount(static_cast<int>(count));
    showEmptyListText();
    noArticlesFoundTextField_->setVisible(count < 1);
    if (count == 0 && delegate_) delegate_->didSelectArticle(std::nullopt);
}

// An empty list during a search may only be waiting for its first results.
void ArticlesViewController::showEmptyListText() {
    const QString text = QString::fromStdString(localized(searching_ ? "searching" : "no_articles_found"));
    if (noArticlesFoundTextField_->text() == text) return;
    noArticlesFoundTextField_->setText(text);
    if (isViewLoaded()) centreLabel();
}

void ArticlesViewController::selectRow(int row) {
    QItemSelectionModel* selection = articlesTableView_->selectionModel();
    const QModelIndex index = model_->index(row, 0);
    selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ArticlesViewController::reloadArticles() {
    model_->reload();
    articlesTableView_->scrollToTop();
    reloading_ = true;
    selectRow(0);
    reloading_ = false;
    // The reload dropped the view's selection without a report; with no row
    // left to select, the commands must not act on an article no longer listed.
    if (!articlesTableView_->selectionModel()->hasSelection()) selectedArticle_.reset();
    updateCount();
}

void ArticlesViewController::tableViewSelectionDidChange() {
    if (restoringSelection_) return;
    const std::optional<Article> previous = std::exchange(selectedArticle_, std::nullopt);
    const QModelIndexList rows = articlesTableView_->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row != -1 && row < model_->rowCount()) selectedArticle_ = model_->article(row);
    const bool same = previous && selectedArticle_ && previous->objectID() == selectedArticle_->objectID();
    // Another article selected by anything but the list itself is the user's
    // choice, which a search keeps from then on.
    if (!reloading_ && selectedArticle_ && !same) followingFirstRow_ = false;
    // A reload that lands on the article already shown did not select it:
    // one the user marked unread stays so until the user selects it again.
    // The first article of a list the user chose is selected by that choice.
    const bool kept = reloading_ && !listChosen_ && same;
    if (!kept && !followingFirstRow_) markSelectedArticleRead();
    if (delegate_) delegate_->didSelectArticle(selectedArticle_);
}

void ArticlesViewController::markSelectedArticleRead() {
    if (selectedArticle_ && selectedArticle_->context()) source_.setRead(*selectedArticle_, true, ignoreCompletion);
}

void ArticlesViewController::selectArticle(const Article& article) {
    auto row = model_->row(article.objectID());
    if (!row) return;
    articlesTableView_->scrollTo(model_->index(*row, 0));
    selectRow(*row);
}

void ArticlesViewController::markSelectedArticleAsStarred() {
    graph::Context* context = selectedArticle_ ? selectedArticle_->context() : nullptr;
    if (!context) return;
    std::optional<bool> starred;
    context->performAndWait([&] {
        if (!selectedArticle_->isDeleted()) starred = selectedArticle_->isStarred();
    });
    if (!starred) return;
    // The source tells its delegate (this list) afterwards, which uploads.
    source_.setStarred(*selectedArticle_, !*starred, ignoreCompletion);
}

void ArticlesViewController::keepSelectionThroughNextReload() {
    keepSelectionOnReload_ = true;
    // The source reports a new list at once, inside the change that makes
    // it; a change that makes none leaves the next one the user's.
    onMainQueue([this] { keepSelectionOnReload_ = false; });
}

void ArticlesViewController::setSortUnreadAscending(bool ascending) {
    source_.setSortUnreadAscending(ascending);
    const auto& info = source_.feedsInfo();
    if (info && (info->filter == ArticlesSourceFilter::unread || info->filter == ArticlesSourceFilter::today))
        reloadArticles();
}

void ArticlesViewController::setFilter(std::optional<ArticlesSourceFilter> filter) {
    auto info = source_.feedsInfo();
    if (!info) return;
    info->filter = filter;
    source_.setFeedsInfo(info);
}

void ArticlesViewController::openLink(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return;
    QDesktopServices::openUrl(url);
}

bool ArticlesViewController::copyLink(const std::string& link) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear();
    const QString text = QString::fromStdString(link);
    clipboard->setText(text);
    return clipboard->text() == text;
}

// --- Toolbar commands ---

void ArticlesViewController::articlesMarkAsRead() {
    std::shared_ptr<DataController> dataController = services_.dataController;
    source_.markAllAsRead([dataController] {
        dataController->save([] {
            if (auto cloud = CloudSyncManager::shared()) cloud->uploadSyncInfo(false, ignoreCompletion);
        });
    });
}

void ArticlesViewController::searchTextDidChange(const std::string& text) {
    if (delegate_) delegate_->didSelectArticle(std::nullopt);
    const std::uint64_t serial = ++searchSerial_;
    searching_ = !text.empty() && services_.searchManager;
    followingFirstRow_ = searching_;
    if (text.empty()) {
        listArticles(std::nullopt);
    }
    reloadArticles();
    if (text.empty() || !services_.searchManager) return;
    // Found IDs are gathered on the main queue, where the list is read.
    auto found = std::make_shared<FoundArticles>();
    QPointer<ArticlesViewController> self(this);
    auto current = [self, serial] { return self && self->searchSerial_ == serial; };
    services_.searchManager->search(
        text,
        [self, found, current](std::vector<graph::ObjectID> ids) {
            dispatch::MainQueue::shared().async([self, found, current, ids = std::move(ids)] {
                if (!current()) return;
                found->ids.insert(found->ids.end(), ids.begin(), ids.end());
                // Each list given to the source is read whole: the batches
                // that come while one is queued join it, so a search of
                // thousands of batches reads its list a few times, not once
                // per batch.
                if (std::exchange(found->showQueued, true)) return;
                dispatch::MainQueue::shared().async([self, found, current] {
                    if (!current()) return;
                    found->showQueued = false;
                    self->showFoundArticles(*found);
                });
            });
        },
        [self, found, current] {
            dispatch::MainQueue::shared().async([self, found, current] {
                if (!current()) return;
                self->searching_ = false;
                if (found->ids.empty()) {
                    self->listArticles(std::vector<graph::ObjectID>{});
                    self->reloadArticles();
                } else {
                    self->showFoundArticles(*found);
                }
                self->selectFirstFoundArticle();
            });
        });
}

// The source lists these articles from now on (every article of the nodes
// shown, without IDs) and reads its list anew.
void ArticlesViewController::listArticles(std::optional<std::vector<graph::ObjectID>> ids) {
    source_.setArticleIDs(std::move(ids));
    source_.setResultsControllerNeedsUpdate(true);
    source_.updateResultsController();
}

// The first rows found are shown as a new list, from its first row. The
// batches come in the index's order, not the list's: until the user selects
// an article, the list stands at its top with its first row selected as it
// grows; once the user has, later rows join it under that article, also
// when the user chose it before the first rows came.
void ArticlesViewController::showFoundArticles(FoundArticles& found) {
    const bool grown = found.ids.size() != found.given;
    if (grown) {
        found.given = found.ids.size();
        listArticles(found.ids);
    }
    const bool first = !std::exchange(found.shown, true);
    if (!first && !grown) return updateCount();
    if (followingFirstRow_) return reloadArticles();
    showFoundUnderChosenArticle(first);
    updateCount();
}

// The article the user chose stays selected and shown: it may have been
// chosen in the list shown before the search, and found in a batch still to
// come, so until the list holds it no row is selected and nothing else is
// shown or read.
void ArticlesViewController::showFoundUnderChosenArticle(bool first) {
    const bool wasListed = articlesTableView_->selectionModel()->hasSelection();
    restoringSelection_ = true;
    model_->reload();
    const std::optional<int> row = selectedArticle_ ? model_->row(selectedArticle_->objectID()) : std::nullopt;
    if (row) selectRow(*row);
    restoringSelection_ = false;
    if (row && (first || !wasListed)) articlesTableView_->scrollTo(model_->index(*row, 0));
    else if (first) articlesTableView_->scrollToTop();
}

// Only now is the first row the search's own: it is the one article the
// search reads, unless the user selected another meanwhile.
void ArticlesViewController::selectFirstFoundArticle() {
    if (!std::exchange(followingFirstRow_, false)) return;
    articlesTableView_->scrollToTop();
    const QModelIndexList rows = articlesTableView_->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() != 0) return selectRow(0);
    markSelectedArticleRead();
}

// --- Source reports ---

void ArticlesViewController::articlesSourceDidReloadArticles() {
    const bool keepSelection = dispatch::MainQueue::shared().isCurrent() && std::exchange(keepSelectionOnReload_, false);
    // Until the new list is in, the article still shown selected is the one
    // the commands act on.
    onMainQueue([this, keepSelection] {
        changingInfos_.clear();
        onMainQueue([this, keepSelection] {
            // The list already shown, kept by the source (the first choice of
            // all articles): the user's selection stays rather than jumping
            // to the first row, which would show and mark read another.
            if (model_->stamp().generation == source_.listGeneration() &&
                model_->articleIDs() == source_.listedArticleIDs()) {
                updateCount();
                return;
            }
            if (keepSelection) {
                resyncArticles();
                updateCount();
                return;
            }
            listChosen_ = true;
            reloadArticles();
            listChosen_ = false;
        });
    });
}

void ArticlesViewController::articlesSourceWillChangeArticles() {
    std::lock_guard lock(reportedStepsMutex_);
    reportedSteps_.clear();
    reportedReorder_ = false;
}

void ArticlesViewController::articlesSourceDidChangeArticle(std::optional<std::size_t> oldRow, graph::ResultsChange type,
                                                            std::optional<std::size_t> newRow) {
    // The article that now stands at a new row is read while the source's
    // list is the one the report refers to.
    std::optional<graph::ObjectID> newRowID;
    if (newRow && (type == graph::ResultsChange::insert || type == graph::ResultsChange::move))
        newRowID = source_.listedArticleID(*newRow);
    // Gathered here and handed over with the batch: one block on the main
    // queue for a batch of any size rather than one per row.
    std::lock_guard lock(reportedStepsMutex_);
    if (type != graph::ResultsChange::update) reportedReorder_ = true;
    record(reportedSteps_, oldRow, type, newRow, newRowID);
}

void ArticlesViewController::articlesSourceDidChangeArticles() {
    const ArticlesListModel::Stamp stamp = model_->currentStamp();
    auto steps = std::make_shared<std::vector<ArticlesChangingInfo>>();
    bool reordered = false;
    {
        std::lock_guard lock(reportedStepsMutex_);
        steps->swap(reportedSteps_);
        reordered = std::exchange(reportedReorder_, false);
    }
    // The list as this batch leaves it: the steps must end there, also where
    // a reordering came reported as an update. Updates alone (a sync's read
    // and starred states, mostly) leave it as it was: then it is not copied.
    std::shared_ptr<std::vector<graph::ObjectID>> after;
    if (reordered) after = std::make_shared<std::vector<graph::ObjectID>>(source_.listedArticleIDs());
    const std::size_t count = source_.numberOfArticles();
    onMainQueue([this, stamp, after, steps, count] {
        changingInfos_ = std::move(*steps);
        applyBatch(stamp, after, count);
    });
}

void ArticlesViewController::articlesSourceDidUpdate(const std::vector<Article>& articles) {
    // The rows show the articles' state: told on the main thread, they are
    // redrawn before the change's caller goes on.
    std::vector<graph::ObjectID> ids;
    for (const Article& article : articles) ids.push_back(article.objectID());
    if (dispatch::MainQueue::shared().isCurrent()) {
        model_->reportUpdates(ids);
    } else {
        onMainQueue([this, ids] { model_->reportUpdates(ids); });
    }
    // Counted on the source's own queue, never on the main thread: the store
    // may be busy with an upload or an apply for longer than a frame.
    source_.countArticles({ArticlesSourceFilter::starred}, [](std::vector<std::size_t> counts) {
        // An empty list is still written, so that the last unstarring syncs.
        const bool noneStarred = !counts.empty() && counts.front() == 0;
        if (auto cloud = CloudSyncManager::shared()) cloud->uploadSyncInfo(noneStarred, ignoreCompletion);
    });
}

void ArticlesViewController::record(std::vector<ArticlesChangingInfo>& infos, std::optional<std::size_t> oldRow,
                                    graph::ResultsChange type, std::optional<std::size_t> newRow,
                                    std::optional<graph::ObjectID> newRowID) {
    std::optional<Type> entry;
    std::size_t row = 0;
    switch (type) {
    case graph::ResultsChange::insert:
        if (newRow) entry = Type::insert, row = *newRow;
        break;
    case graph::ResultsChange::remove:
        if (oldRow) entry = Type::remove, row = *oldRow;
        break;
    case graph::ResultsChange::move:
        if (oldRow && newRow && *oldRow == *newRow) entry = Type::update, row = *oldRow;
        // A move to another row is a step of its own, so the list follows it.
        else if (oldRow && newRow) {
            ArticlesChangingInfo info{Type::move, {*oldRow}, {}, newRow, newRowID};
            infos.push_back(std::move(info));
        }
        break;
    case graph::ResultsChange::update:
        if (oldRow) entry = Type::update, row = *oldRow;
        break;
    }
    if (!entry) return;
    if (infos.empty() || infos.back().type != *entry) infos.push_back(ArticlesChangingInfo{*entry, {}, {}, {}, {}});
    ArticlesChangingInfo& info = infos.back();
    info.indexes.insert(row);
    if (*entry == Type::insert && newRowID) info.insertedIDs[row] = *newRowID;
}

void ArticlesViewController::applyBatch(ArticlesListModel::Stamp stamp,
                                        const std::shared_ptr<std::vector<graph::ObjectID>>& after, std::size_t count) {
    std::vector<ArticlesChangingInfo> infos = std::move(changingInfos_);
    changingInfos_.clear();
    bool fitted = false;
    if (stamp.resets != model_->stamp().resets) {
        // The list was taken again after these changes: it holds them already.
        fitted = true;
    } else if (stamp.generation != model_->stamp().generation) {
        // The source rebuilt its list since the copy was taken: the rows of
        // this batch are not the copy's.
        resyncArticles();
    } else if (!after) {
        fitted = model_->applyUpdates(infos, count);
        if (!fitted) resyncArticles();
    } else {
        fitted = model_->apply(infos, *after);
        if (!fitted) resyncArticles(std::move(*after));
    }
    updateCount();
    Q_EMIT batchApplied(fitted);
}

void ArticlesViewController::resyncArticles(std::optional<std::vector<graph::ObjectID>> ids) {
    const std::optional<Article> selected = selectedArticle_;
    restoringSelection_ = true;
    if (ids) model_->reload(std::move(*ids));
    else model_->reload();
    std::optional<int> row = selected ? model_->row(selected->objectID()) : std::nullopt;
    if (row) selectRow(*row);
    restoringSelection_ = false;
    if (!row && selected) tableViewSelectionDidChange();
}

}  // namespace tallowmere
