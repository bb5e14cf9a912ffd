/*
 * Drives the notifications preferences pane: it builds the controls into the base grid, fills the
 * feed table from values read in the feeds' context, stores each feed choice at once and writes
 * the cloud's copies on save. Each service comes from the injected Services or, for an empty
 * member, the shared instance, looked up again on every call. Cloud, backend and store callbacks
 * carry their results to the main queue through a QPointer to the pane, so a pane destroyed
 * meanwhile drops them. Load builds the widgets before anything reads them. Each showing first
 * re-checks cloud availability and then refreshes the button, address field, daily time and table.
 * settingsChanged_ is set by user choices and cleared by a save or a subscription toggle;
 * saveSettings writes only when it is set and an address is subscribed.
 */
#include "prefs/PreferencesNotificationsViewController.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <atomic>

#include "cloud/CloudNotificationsManager.h"
#include "cloud/CloudUserManager.h"
#include "cloud/NewsletterTime.h"
#include "foundation/Localization.h"
#include "platform/graph/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "prefs/NewsletterEmailPattern.h"
#include "prefs/PreferencesNotificationsCellView.h"
#include "service/TallowmereManager.h"
#include "sources/NodesSource.h"
#include "store/Preferences.h"
#include "window/ProgressIndicator.h"

namespace tallowmere {
namespace {

using Cell = PreferencesNotificationsCellView;

// Looks the key up in the pane's own string table, named by tableName.
QString localized(const char* key) {
    return QString::fromStdString(
        Localization::shared()->localized(PreferencesNotificationsViewController::tableName, key));
}

// Colour of the status text for a verified address; warningColor is used both for an unverified
// address and for an invalid one.
const QColor verifiedColor(0x2e, 0x9d, 0x3a);
const QColor warningColor(0xd3, 0x2f, 0x2f);

// The completion of a save runs once however many ways the save ends.
PreferencesContentViewController::Completion once(PreferencesContentViewController::Completion completion) {
    // Every copy of the returned function shares this flag. exchange hands back the old value, so
    // only the first call sees false and runs the completion; a null completion is skipped.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, completion = std::move(completion)] {
        if (called->exchange(true)) return;
        if (completion) completion();
    };
}

// Today at the picker's time, in the local zone.
cloud::Date dailyDate(const QTime& time) {
    // The picker's hour and minute, put on today's date and turned into milliseconds since the
    // epoch; for example 07:30 becomes today at 07:30 local time.
    const QDateTime today(QDate::currentDate(), time);
    return cloud::Date(std::chrono::milliseconds(today.toMSecsSinceEpoch()));
}

}  // namespace

// Empty Services, so every accessor below falls back to the shared instance.
PreferencesNotificationsViewController::PreferencesNotificationsViewController(QObject* parent)
    : PreferencesNotificationsViewController(Services{}, parent) {}

PreferencesNotificationsViewController::PreferencesNotificationsViewController(Services services, QObject* parent)
    : PreferencesContentViewController(parent), services_(std::move(services)) {}

// Stops the feed and email observers; their callbacks also check the QPointer, so one that is
// already queued does nothing once the pane is gone.
PreferencesNotificationsViewController::~PreferencesNotificationsViewController() {
    feedsUpdatedObservation_.cancel();
    userEmailVerifiedObservation_.cancel();
}

// The pattern is the same for all five: the injected member if set, else the shared instance,
// decided on each call.
std::shared_ptr<NodesSource> PreferencesNotificationsViewController::nodes() const {
    return services_.nodes ? services_.nodes : NodesSource::shared();
}
std::shared_ptr<CloudUserManager> PreferencesNotificationsViewController::user() const {
    return services_.user ? services_.user : CloudUserManager::shared();
}
std::shared_ptr<CloudNotificationsManager> PreferencesNotificationsViewController::notifications() const {
    return services_.notifications ? services_.notifications : CloudNotificationsManager::shared();
}
std::shared_ptr<TallowmereManager> PreferencesNotificationsViewController::backend() const {
    return services_.backend ? services_.backend : TallowmereManager::shared();
}
std::shared_ptr<Preferences> PreferencesNotificationsViewController::preferences() const {
    return services_.preferences ? services_.preferences : Preferences::shared();
}

// The pane is checked when the block runs, not when it is queued, so a block queued before the
// pane is destroyed is dropped.
void PreferencesNotificationsViewController::onMain(std::function<void(PreferencesNotificationsViewController&)> block) {
    QPointer<PreferencesNotificationsViewController> pane(this);
    dispatch::MainQueue::shared().async([pane, block = std::move(block)] {
        if (pane) block(*pane);
    });
}

// MARK: Set-up

void PreferencesNotificationsViewController::viewDidLoad() {
    // Started with no completion; nothing here waits for it.
    user()->fetchCloudFeeds([] {});
    QPointer<PreferencesNotificationsViewController> pane(this);
    // The observer may fire on any thread, so the reaction is queued on the main queue.
    feedsUpdatedObservation_ = nodes()->observeAllFeeds([pane] {
        dispatch::MainQueue::shared().async([pane] {
            if (pane) pane->feedsChanged();
        });
    });
    // The widgets must exist before fillEmail, the observers and refreshDailyDate use them.
    buildControls();
    fillEmail(std::nullopt);
    // authenticated_ is still false at load, so the field stays disabled until viewWillAppear
    // learns the cloud state.
    emailTextField_->setEnabled(authenticated_);
    userEmailVerifiedObservation_ = user()->observeEmailVerified([pane] {
        dispatch::MainQueue::shared().async([pane] {
            if (pane) pane->validateShownEmail();
        });
    });
    // The button stays disabled until a subscription check or a toggle finishes.
    updateSubscriptionButton(false);

    auto* buttons = new QWidget;
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->addWidget(toggleSubscriptionProgressIndicator_);
    buttonsLayout->addWidget(toggleSubscriptionButton_);
    QWidget* table = makeTable();
    QWidget* time = makeDailyTimeRow();
    // Must follow makeDailyTimeRow: it writes to the picker that function creates.
    refreshDailyDate();
    layOutGrid(emailTextField_, buttons, table, time);
    // Keeps the width the base gives and fixes only the height.
    setPreferredContentSize({preferredContentSize().width(), preferredContentHeight});
}

void PreferencesNotificationsViewController::buildControls() {
    showNewArticleNotificationCheckBox_ = new QCheckBox(localized("show_new_article_notification"));
    // Starts from the stored default. clicked fires only on user clicks, not on setChecked, so
    // setting the initial state stores nothing.
    showNewArticleNotificationCheckBox_->setChecked(
        preferences()->defaults().boolean(Preferences::Key::showNewArticleNotification));
    connect(showNewArticleNotificationCheckBox_, &QCheckBox::clicked, this,
            [this](bool on) { setShowNewArticleNotification(on); });

    emailTextField_ = new QLineEdit;
    emailTextField_->setEnabled(false);
    emailTextField_->setPlaceholderText(localized("email"));
    emailStatusTextField_ = new QLabel;
    // Plain text, so a localized string is never read as rich text.
    emailStatusTextField_->setTextFormat(Qt::PlainText);
    toggleSubscriptionProgressIndicator_ = new ProgressIndicator;
    toggleSubscriptionProgressIndicator_->hide();
    toggleSubscriptionButton_ = new QPushButton;
    toggleSubscriptionButton_->setEnabled(false);
    connect(toggleSubscriptionButton_, &QPushButton::clicked, this, [this] { toggleSubscription(); });
}

QWidget* PreferencesNotificationsViewController::makeTable() {
    feedsTableView_ = new desktop::TableView;
    // The column identifiers are the cell's own, so a cell made for a column knows which part of
    // the feed to show; each column starts 110 wide.
    for (const char* identifier : {Cell::feedIdentifier, Cell::notificationsIdentifier, Cell::newsletterIdentifier}) {
        feedsTableView_->addTableColumn({QString::fromLatin1(identifier), localized(identifier), 110});
    }
    // Column 1 is the notifications column.
    feedsTableView_->sizeColumnToFitTitle(1);
    feedsTableView_->setRowHeight(rowHeight);
    feedsTableView_->setDataSource(this);
    return feedsTableView_;
}

QWidget* PreferencesNotificationsViewController::makeDailyTimeRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(localized("daily_newsletter_at")));
    // Starts at 00:00 and disabled; refreshDailyDate puts in the stored time and enables it for an
    // authenticated user.
    newsletterDailyDatePicker_ = new QTimeEdit(QTime(0, 0));
    newsletterDailyDatePicker_->setDisplayFormat(QStringLiteral("HH:mm"));
    newsletterDailyDatePicker_->setEnabled(false);
    // Any time change marks the settings as changed; the time itself is read only when saving.
    connect(newsletterDailyDatePicker_, &QTimeEdit::timeChanged, this, [this] { newsletterTimeUpdated(); });
    layout->addWidget(newsletterDailyDatePicker_);
    layout->addStretch(1);
    return row;
}

void PreferencesNotificationsViewController::layOutGrid(QWidget* email, QWidget* buttons, QWidget* table,
                                                        QWidget* time) {
    QGridLayout* grid = gridView();
    grid->setVerticalSpacing(gridRowSpacing);
    // For example, with a width of 600 and a spacing of 8, the field is 292 wide and the table is
    // 584 by 216.
    const int columnSpacing = grid->horizontalSpacing();
    // The address field ends at the pane's middle; the table spans the pane
    // less a column spacing on each side.
    email->setFixedWidth(width / 2 - columnSpacing);
    table->setFixedSize(width - 2 * columnSpacing, feedsTableHeight);
    // Row 0 holds the global switch; row 1 the address, its status and the buttons; row 2 the
    // table across three columns; row 3 the time row.
    grid->addWidget(showNewArticleNotificationCheckBox_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(email, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(emailStatusTextField_, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(buttons, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(table, 2, 0, 1, 3);
    grid->addWidget(time, 3, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
}

// MARK: Appearance

void PreferencesNotificationsViewController::updateAuthentication(std::function<void()> then) {
    QPointer<PreferencesNotificationsViewController> pane(this);
    user()->checkCloudAvailability([pane, then = std::move(then)](std::optional<bool> available) {
        // Both nullopt (unknown) and false count as not authenticated.
        const bool authenticated = available == true;
        dispatch::MainQueue::shared().async([pane, authenticated, then] {
            if (!pane) return;
            pane->authenticated_ = authenticated;
            // then runs on the main queue after authenticated_ is stored, so it sees the new
            // value, and it never runs for a destroyed pane.
            then();
        });
    });
}

void PreferencesNotificationsViewController::viewWillAppear() {
    updateAuthentication([this] {
        updateSubscriptionButton(false);
        // Signed out or switched off since the last show: no address either.
        emailTextField_->setEnabled(authenticated_);
        refreshDailyDate();
        newsletterDailyDatePicker_->setEnabled(authenticated_);
        // The table is read on every showing, which is how a hidden pane catches up on changes it
        // skipped.
        reloadFeeds();
    });
}

void PreferencesNotificationsViewController::viewDidAppear() {
    // The spinner is stopped in every branch below that reaches the main queue.
    startSpinner();
    QPointer<PreferencesNotificationsViewController> pane(this);
    // The backend is taken now, on the main thread, for use on the callback's thread.
    user()->getGUID([pane, backend = backend()](std::optional<std::string> guid) {
        // Without a GUID the backend cannot be asked: subscribed_ and the button stay as they
        // were.
        if (!guid) {
            dispatch::MainQueue::shared().async([pane] {
                if (pane) pane->stopSpinner();
            });
            return;
        }
        dispatch::MainQueue::shared().async([pane] {
            if (pane) pane->refreshDailyDate();
        });
        backend->getUserEmail(*guid, [pane](std::optional<std::string> email, std::optional<TallowmereServiceError> error) {
            // Subscribed means the backend returned a non-empty address. Any error also leaves
            // this false, and finishSubscriptionCheck still returns early on errors other than
            // userNotFound.
            const bool subscribed = email && !email->empty();
            dispatch::MainQueue::shared().async([pane, subscribed, error] {
                if (!pane) return;
                pane->subscribed_ = subscribed;
                pane->finishSubscriptionCheck(error);
            });
        });
    });
}

// An empty completion; once() skips the call of a null completion.
void PreferencesNotificationsViewController::viewDidDisappear() { saveSettings({}); }

void PreferencesNotificationsViewController::refreshDailyDate() {
    QPointer<PreferencesNotificationsViewController> pane(this);
    user()->getNewsletterDailyDate([pane](std::optional<cloud::Date> date) {
        dispatch::MainQueue::shared().async([pane, date] {
            if (!pane) return;
            if (date) {
                // A missing or unreadable date leaves the picker's time as it is, but the picker
                // is still enabled or disabled below.
                if (auto time = NewsletterTime::hourMinute(*date)) {
                    // Shown, not chosen: the pane has nothing new to save.
                    const QSignalBlocker quiet(pane->newsletterDailyDatePicker_);
                    pane->newsletterDailyDatePicker_->setTime(QTime(time->hour, time->minute));
                }
            }
            pane->newsletterDailyDatePicker_->setEnabled(pane->authenticated_);
        });
    });
}

// MARK: Table

int PreferencesNotificationsViewController::numberOfRows(const desktop::TableView&) {
    // feeds_ and values_ are replaced together in showFeeds, so this count always matches values_.
    return static_cast<int>(feeds_.size());
}

std::optional<Feed> PreferencesNotificationsViewController::feedAt(int row) const {
    // An out-of-range row gives nullopt, and viewFor then gives the cell empty values.
    if (row < 0 || static_cast<std::size_t>(row) >= feeds_.size()) return std::nullopt;
    return feeds_[static_cast<std::size_t>(row)];
}

std::optional<std::size_t> PreferencesNotificationsViewController::rowOf(const Feed& feed) const {
    // Looks the feed up by identity rather than keeping a row, because a reload can move or
    // replace every row. The search is linear.
    for (std::size_t row = 0; row < feeds_.size(); ++row)
        if (feeds_[row].objectID() == feed.objectID()) return row;
    return std::nullopt;
}

QWidget* PreferencesNotificationsViewController::viewFor(desktop::TableView& table,
                                                         const desktop::TableView::Column& column, int row) {
    // A reused view is taken if the table has one for the column; anything that is not a cell is
    // replaced by a new cell.
    auto* cell = qobject_cast<Cell*>(table.makeView(column.identifier));
    if (!cell) cell = new Cell(column.identifier);
    // Only the newsletter column needs the cloud; the feed and notification cells are left as they
    // are.
    if (column.identifier == QLatin1String(Cell::newsletterIdentifier)) cell->setEnabled(authenticated_);
    // Set again each time, since a reused cell may come from any row.
    cell->setDelegate(this);
    const std::optional<Feed> feed = feedAt(row);
    cell->setObjectValue(feed, feed ? values_[static_cast<std::size_t>(row)] : Cell::FeedValues{});
    return cell;
}

void PreferencesNotificationsViewController::feedsChanged() {
    // A hidden pane reads the list when it is shown again.
    if (view()->isVisible()) reloadFeeds();
}

void PreferencesNotificationsViewController::reloadFeeds() {
    // A burst of changes costs one more read, not one per change.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    std::vector<Feed> feeds = nodes()->allFeeds();
    // The first feed's context is used for the whole read. An empty list or a feed with no context
    // skips the read.
    graph::Context* context = feeds.empty() ? nullptr : feeds.front().context();
    if (!context) {
        const std::size_t count = feeds.size();
        // With no context to read in, every row gets default values, whose present flag is false,
        // so the cells show nothing.
        showFeeds(std::move(feeds), std::vector<Cell::FeedValues>(count));
        return;
    }
    QPointer<PreferencesNotificationsViewController> pane(this);
    // Runs inside the feeds' context, off the main thread. The nodes and the feed list are moved
    // or copied in, so no pane member is used here.
    context->perform([pane, context, nodes = nodes(), feeds = std::move(feeds)]() mutable {
        std::vector<Cell::FeedValues> values;
        values.reserve(feeds.size());
        for (const Feed& feed : feeds)
            values.push_back(feed.context() == context ? Cell::readValues(feed, nodes.get()) : Cell::FeedValues{});
        dispatch::MainQueue::shared().async([pane, feeds = std::move(feeds), values = std::move(values)]() mutable {
            // If the pane is gone, the result is dropped.
            if (pane) pane->showFeeds(std::move(feeds), std::move(values));
        });
    });
}

void PreferencesNotificationsViewController::showFeeds(std::vector<Feed> feeds, std::vector<Cell::FeedValues> values) {
    // Cleared first, so that the reloadFeeds call below can start a new read.
    reading_ = false;
    // One list for the whole reload: the count and the rows cannot disagree.
    feeds_ = std::move(feeds);
    values_ = std::move(values);
    if (feedsTableView_) feedsTableView_->reloadData();
    Q_EMIT feedsReloaded();
    if (readAgain_) {
        readAgain_ = false;
        // A hidden pane drops the pending read; its next showing reads the list anyway.
        if (view()->isVisible()) reloadFeeds();
    }
}

// MARK: Choices

void PreferencesNotificationsViewController::setShowNewArticleNotification(bool on) {
    // Stored locally whether or not the cloud is reachable.
    preferences()->setShowNewArticleNotification(on);
    user()->checkCloudAvailability(
        [nodes = nodes(), notifications = notifications()](std::optional<bool> available) {
            // The cloud's subscription is updated only when the cloud is known to be available and
            // the store can list the notifying feeds.
            if (available != true) return;
            if (std::optional<std::vector<Feed>> notifying = nodes->notifyingFeeds())
                notifications->updateNewArticleSubscription(std::move(*notifying), [] {});
        });
}

// Only the flag is set; saveSettings reads the picker's time.
void PreferencesNotificationsViewController::newsletterTimeUpdated() { settingsChanged_ = true; }

void PreferencesNotificationsViewController::notificationUpdated(PreferencesNotificationsCellView& cell, bool enabled) {
    const std::optional<Feed> feed = cell.objectValue();
    // A cell with no feed has nothing to store.
    if (!feed) return;
    settingsChanged_ = true;
    nodes()->setNotifyUpdates(*feed, enabled);
    // Kept in step with the store, so a cell rebuilt before the next read shows the new choice.
    if (auto row = rowOf(*feed)) values_[*row].notifyUpdates = enabled;
}

void PreferencesNotificationsViewController::newsletterUpdated(PreferencesNotificationsCellView& cell,
                                                               NewsletterType type) {
    const std::optional<Feed> feed = cell.objectValue();
    if (!feed) return;
    // Counted in the store, so it includes choices not yet seen by the table.
    const std::size_t count = nodes()->newsletterFeedsCount();
    // The feed's type as the table read it (out of range counts as none).
    const std::optional<std::size_t> row = rowOf(*feed);
    const bool currentlyNone = !row || values_[*row].newsletterType == NewsletterType::none;
    // For example, with a limit of 10 and 10 newsletter feeds, a feed at none that picks a type is
    // refused. A feed that already has a type may switch to another one, and choosing none always
    // passes.
    if (type != NewsletterType::none && count >= newsletterFeedsLimit && currentlyNone) {
        refuseNewsletter(*feed);
        return;
    }
    settingsChanged_ = true;
    nodes()->setNewsletterType(*feed, type);
    if (row) values_[*row].newsletterType = type;
}

void PreferencesNotificationsViewController::refuseNewsletter(const Feed& feed) {
    // The refused choice is undone in the store, and the table is reloaded so the pop-up shows
    // none again.
    nodes()->setNewsletterType(feed, NewsletterType::none);
    // The pop-up falls back to the stored none.
    if (auto row = rowOf(feed)) values_[*row].newsletterType = NewsletterType::none;
    feedsTableView_->reloadData();
    QMessageBox alert(view()->window());
    alert.setIcon(QMessageBox::Information);
    // The limit is passed as the count, so the message can take the matching plural form.
    alert.setText(QString::fromStdString(Localization::shared()->localizedCount(
        tableName, "cant_add_more_newsletters", static_cast<long long>(newsletterFeedsLimit))));
    alert.exec();
}

// MARK: Saving

void PreferencesNotificationsViewController::saveSettings(Completion completion) {
    // Both save paths below hand the completion on, so it is wrapped to run at most once.
    completion = once(std::move(completion));
    // Nothing is written. settingsChanged_ is left as it was, and the completion runs at once.
    if (!subscribed_ || !settingsChanged_) {
        completion();
        return;
    }
    // Cleared before the asynchronous writes, so a write that then fails does not set it again.
    settingsChanged_ = false;
    const cloud::Date date = dailyDate(newsletterDailyDatePicker_->time());
    std::shared_ptr<CloudUserManager> user = this->user();
    // When the store cannot list the notifying feeds, only the record's lists and time are
    // written.
    if (std::optional<std::vector<Feed>> notifying = nodes()->notifyingFeeds()) {
        // The subscription first; the record's lists follow it.
        notifications()->updateNewArticleSubscription(std::move(*notifying), [user, date, completion] {
            user->saveNotificationFeedLists(date, completion);
        });
        return;
    }
    user->saveNotificationFeedLists(date, completion);
}

// MARK: Newsletter address

void PreferencesNotificationsViewController::startSpinner() {
    toggleSubscriptionProgressIndicator_->show();
    toggleSubscriptionProgressIndicator_->startAnimation();
}

// Hidden while stopped.
void PreferencesNotificationsViewController::stopSpinner() {
    toggleSubscriptionProgressIndicator_->stopAnimation();
    toggleSubscriptionProgressIndicator_->hide();
}

bool PreferencesNotificationsViewController::isValidEmail(const QString& text) {
    return NewsletterEmailPattern::matches(text.toStdString());
}

void PreferencesNotificationsViewController::validateShownEmail() {
    updateEmailStatus(isValidEmail(emailTextField_->text()));
}

void PreferencesNotificationsViewController::updateEmailStatus(bool valid) {
    QPalette palette = emailStatusTextField_->palette();
    if (valid) {
        // A valid address gets a status only while it is subscribed and the user is authenticated;
        // the text and colour come from the user manager's verified flag.
        emailStatusTextField_->setVisible(subscribed_ && authenticated_);
        const bool verified = user()->emailVerified();
        emailStatusTextField_->setText(localized(verified ? "verified" : "verify"));
        palette.setColor(QPalette::WindowText, verified ? verifiedColor : warningColor);
    } else if (!emailStatusTextField_->text().isEmpty()) {
        emailStatusTextField_->setText(localized("invalid"));
        palette.setColor(QPalette::WindowText, warningColor);
        emailStatusTextField_->setVisible(true);
    } else {
        emailStatusTextField_->setVisible(false);
        emailStatusTextField_->clear();
    }
    emailStatusTextField_->setPalette(palette);
}

void PreferencesNotificationsViewController::showEmail(const std::optional<std::string>& email,
                                                       std::optional<bool> editable) {
    // A missing address and an empty one are treated alike.
    const bool empty = !email || email->empty();
    emailTextField_->setText(empty ? QString() : QString::fromStdString(*email));
    // Unless the caller decides, the field can be edited when there is no address or none is
    // subscribed; for example, a subscribed, non-empty address is read-only.
    const bool isEditable = editable.value_or(empty || !subscribed_);
    // A locked address reads as plain text.
    emailTextField_->setReadOnly(!isEditable);
    emailTextField_->setFrame(isEditable);
    emailTextField_->setStyleSheet(isEditable ? QString() : QStringLiteral("QLineEdit { background: transparent; }"));
}

void PreferencesNotificationsViewController::fillEmail(std::optional<bool> editable) {
    QPointer<PreferencesNotificationsViewController> pane(this);
    // The answer may come on another thread, so it is shown through the main queue.
    user()->getEmail([pane, editable](std::optional<std::string> email) {
        dispatch::MainQueue::shared().async([pane, editable, email] {
            if (pane) pane->showEmail(email, editable);
        });
    });
}

void PreferencesNotificationsViewController::updateSubscriptionButton(bool enabled) {
    // A lambda, so each call reads subscribed_ as it stands at that moment.
    const auto title = [this] { return localized(subscribed_ ? "unsubscribe" : "subscribe"); };
    toggleSubscriptionButton_->setText(title());
    // Disabling happens at once. Enabling happens only in the queued block, and only when
    // authenticated_ is true there as well.
    if (!enabled) toggleSubscriptionButton_->setEnabled(false);
    // Applied again on the main queue, so the title and the enabled state use the pane's state as
    // it is when the block runs.
    onMain([title, enabled](PreferencesNotificationsViewController& pane) {
        pane.toggleSubscriptionButton_->setText(title());
        pane.toggleSubscriptionButton_->setEnabled(pane.authenticated_ && enabled);
    });
}

void PreferencesNotificationsViewController::finishSubscriptionCheck(std::optional<TallowmereServiceError> error) {
    stopSpinner();
    // Unknown to the backend is the same as no address.
    if (error && error->code() != TallowmereServiceError::Code::userNotFound) return;
    fillEmail(std::nullopt);
    emailTextField_->setEnabled(authenticated_);
    validateShownEmail();
    updateSubscriptionButton(true);
}

void PreferencesNotificationsViewController::toggleSubscription() {
    // Ends editing in the field.
    if (QWidget* focused = view()->window()->focusWidget()) focused->clearFocus();
    // The stored address arrives later, through the main queue, and locks the field; the text
    // typed now is read on the next lines, before that happens.
    fillEmail(false);
    emailTextField_->setEnabled(authenticated_);
    // Lowercased before it is checked and sent.
    const std::string email = emailTextField_->text().toLower().toStdString();
    // An empty field does nothing and leaves the status unchanged.
    if (email.empty()) return;
    const bool valid = NewsletterEmailPattern::matches(email);
    updateEmailStatus(valid);
    if (!valid) return;
    // The button stays disabled and the spinner runs until finishToggle.
    toggleSubscriptionButton_->setEnabled(false);
    startSpinner();
    // Pending choices are no longer counted, so a save right after a toggle writes nothing until a
    // new change is made.
    settingsChanged_ = false;
    QPointer<PreferencesNotificationsViewController> pane(this);
    user()->getGUID([pane, email](std::optional<std::string> guid) {
        dispatch::MainQueue::shared().async([pane, email, guid] {
            if (pane) pane->toggleWithGUID(email, guid);
        });
    });
}

void PreferencesNotificationsViewController::toggleWithGUID(const std::string& email,
                                                            const std::optional<std::string>& guid) {
    if (!guid) {
        finishToggle();
        return;
    }
    QPointer<PreferencesNotificationsViewController> pane(this);
    // Read on the main thread now; it decides whether the address is added or removed.
    const bool wasSubscribed = subscribed_;
    // nullopt keeps subscribed_ unchanged; every path ends in finishToggle on the main queue.
    const auto done = [pane](std::optional<bool> subscribed) {
        dispatch::MainQueue::shared().async([pane, subscribed] {
            if (!pane) return;
            if (subscribed) pane->subscribed_ = *subscribed;
            pane->finishToggle();
        });
    };
    user()->setEmail(email, [pane, backend = backend(), guid = *guid, email, wasSubscribed, done](bool written) {
        // The backend hears of no address the user's record does not hold.
        if (!written) return done(std::nullopt);
        if (!wasSubscribed) {
            backend->addUser(guid, email, [pane, email, done](std::optional<TallowmereServiceError> error) {
                // A successful add marks the address as subscribed.
                if (!error) return done(true);
                // The failure alert is shown on the main queue, and subscribed_ is left unchanged.
                dispatch::MainQueue::shared().async([pane, email, error] {
                    if (pane) pane->showSubscriptionFailure(email, error);
                });
                done(std::nullopt);
            });
            return;
        }
        backend->removeUser(guid, email, [done](std::optional<TallowmereServiceError> error) {
            // A successful removal marks the address as not subscribed; on an error the state is
            // kept.
            done(error ? std::nullopt : std::optional<bool>(false));
        });
    });
}

void PreferencesNotificationsViewController::finishToggle() {
    stopSpinner();
    updateSubscriptionButton(true);
    fillEmail(std::nullopt);
    emailTextField_->setEnabled(authenticated_);
    // The address is treated as valid here, so the status shows verified or verify while
    // subscribed and authenticated.
    updateEmailStatus(true);
}

void PreferencesNotificationsViewController::showSubscriptionFailure(const std::string& email,
                                                                     std::optional<TallowmereServiceError> error) {
    QMessageBox alert(view()->window());
    alert.setIcon(QMessageBox::Critical);
    alert.setText(localized("cant_subscribe_to_newsletter"));
    // The typed address, followed by the backend's description, or by "Error" when no error came
    // back.
    alert.setInformativeText(QString::fromStdString(email + ": " + (error ? error->errorDescription() : "Error")));
    alert.exec();
}

}  // namespace tallowmere
