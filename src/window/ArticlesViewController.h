#pragma once

#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Localizable.h"
#include "sources/ArticlesSourceDelegate.h"
#include "sources/ArticlesSourceFilter.h"
#include "store/Article.h"
#include "themes/Themable.h"
#include "window/ArticlesCellView.h"
#include "window/ArticlesChangingInfo.h"
#include "window/ArticlesListModel.h"
#include "window/ArticlesManagementToolbarDelegate.h"
#include "window/ScrollViewController.h"

namespace tallowmere {

class ArticlesManagementToolbar;
class ArticlesSource;
class ArticlesTableView;
class ArticlesViewControllerDelegate;
class DataController;
class SearchManager;

// The middle pane: the articles of the sidebar's selection, kept in step
// with the article source's row changes, with the articles toolbar above.
// Selecting a row marks its article read and hands it to the delegate.
class ArticlesViewController : public ScrollViewController,
                               public ArticlesSourceDelegate,
                               public ArticlesManagementToolbarDelegate,
                               public Themable,
                               public Localizable<ArticlesViewController> {
    Q_OBJECT
public:
    static constexpr std::string_view tableName = "ArticlesViewController";

    // What the list works with; the program's shared ones by default.
    struct Services {
        ArticlesSource* source = nullptr;
        std::shared_ptr<DataController> dataController;
        SearchManager* searchManager = nullptr;
        ArticlesCellView::IconSource iconSource;
    };
    static Services sharedServices();

    explicit ArticlesViewController(QObject* parent = nullptr);
    explicit ArticlesViewController(Services services, QObject* parent = nullptr);
    ~ArticlesViewController() override;

    ArticlesViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(ArticlesViewControllerDelegate* delegate) { delegate_ = delegate; }
    ArticlesManagementToolbar* articlesManagementToolbar() const { return articlesManagementToolbar_; }
    ArticlesTableView* articlesTableView() const { return articlesTableView_; }
    ArticlesListModel* articlesModel() const { return model_; }
    QLabel* noArticlesFoundTextField() const { return noArticlesFoundTextField_; }
    const std::optional<Article>& selectedArticle() const { return selectedArticle_; }
    const std::vector<ArticlesChangingInfo>& changingInfos() const { return changingInfos_; }

    // Reload, back to the top, first row selected. Unless the user chose
    // another list, the article selected before, found again on that row, is
    // kept: it is not read anew.
    virtual void reloadArticles();
    // Selects and reveals the article's row; nothing when it is not listed.
    virtual void selectArticle(const Article& article);
    // Stars the selected article, or takes its star away.
    virtual void markSelectedArticleAsStarred();
    // The list the source reports next, while this turn of the main queue
    // lasts, comes from a change the user did not choose (a node moved in
    // the sidebar): it keeps the article shown, or shows none, reading none.
    void keepSelectionThroughNextReload();
    virtual void setSortUnreadAscending(bool ascending);
    void setFilter(std::optional<ArticlesSourceFilter> filter);
    void openLink(const std::string& link);
    bool copyLink(const std::string& link);

    // The toolbar's commands.
    void articlesMarkAsRead() override;
    void searchTextDidChange(const std::string& text) override;

    void applyTheme() override;

    // The article source's reports; they may come from any thread and are
    // handled in order on the main queue.
    void articlesSourceDidReloadArticles() override;
    void articlesSourceWillChangeArticles() override;
    void articlesSourceDidChangeArticle(std::optional<std::size_t> oldRow, graph::ResultsChange type,
                                        std::optional<std::size_t> newRow) override;
    void articlesSourceDidChangeArticles() override;
    void articlesSourceDidUpdate(const std::vector<Article>& articles) override;

    // Records one reported change by the list's rules; a report that gives
    // no step is dropped. Runs of one kind merge into the last step.
    static void record(std::vector<ArticlesChangingInfo>& infos, std::optional<std::size_t> oldRow,
                       graph::ResultsChange type, std::optional<std::size_t> newRow,
                       std::optional<graph::ObjectID> newRowID);

Q_SIGNALS:
    // A batch of row changes has been applied (or the list was reset instead).
    void batchApplied(bool fitted);

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tableViewSelectionDidChange();
    void selectRow(int row);
    void updateCount();
    void showEmptyListText();
    // `after` is the list the batch left; none for a batch of updates alone,
    // which left the order as it was, with `count` rows.
    void applyBatch(ArticlesListModel::Stamp stamp, const std::shared_ptr<std::vector<graph::ObjectID>>& after,
                    std::size_t count);
    // Takes the source's list again (or the given one, of the same
    // generation), keeping the selected article selected without reporting
    // it anew.
    void resyncArticles(std::optional<std::vector<graph::ObjectID>> ids = std::nullopt);
    void centreLabel();
    // What a search has found so far, and how much of it the list shows.
    struct FoundArticles {
        std::vector<graph::ObjectID> ids;
        std::size_t given = 0;
        bool shown = false;
        bool showQueued = false;
    };
    void showFoundArticles(FoundArticles& found);
    void showFoundUnderChosenArticle(bool first);
    void selectFirstFoundArticle();
    void markSelectedArticleRead();
    void listArticles(std::optional<std::vector<graph::ObjectID>> ids);
    template <typename Block>
    void onMainQueue(Block block);

    Services services_;
    ArticlesSource& source_;
    ArticlesViewControllerDelegate* delegate_ = nullptr;
    ArticlesManagementToolbar* articlesManagementToolbar_ = nullptr;
    ArticlesTableView* articlesTableView_;
    ArticlesListModel* model_;
    ArticlesCellView* cellView_;
    QPointer<QLabel> noArticlesFoundTextField_;
    std::vector<ArticlesChangingInfo> changingInfos_;
    // The steps of the batch the source is reporting, on the source's thread.
    std::mutex reportedStepsMutex_;
    std::vector<ArticlesChangingInfo> reportedSteps_;
    // Whether a row of that batch came, went or moved.
    bool reportedReorder_ = false;
    std::optional<Article> selectedArticle_;
    // The source holds its delegate weakly: this handle, released first.
    std::shared_ptr<ArticlesSourceDelegate> sourceDelegate_;
    // A search whose results arrive after a newer search began is stale.
    std::uint64_t searchSerial_ = 0;
    // From a search text given until its search has ended.
    bool searching_ = false;
    // From a search text given until its search ends or the user selects an
    // article: the selection is the list's first row and reads nothing, as
    // that row may yet give way to a newer match.
    bool followingFirstRow_ = false;
    bool restoringSelection_ = false;
    // Set while a reload selects the list's first row.
    bool reloading_ = false;
    // Set while the list of a new choice in the sidebar comes in.
    bool listChosen_ = false;
    bool keepSelectionOnReload_ = false;
};

}  // namespace tallowmere
