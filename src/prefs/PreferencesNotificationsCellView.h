#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <type_traits>

#include "prefs/PreferencesNotificationsCellViewDelegate.h"
#include "store/Feed.h"
#include "store/NewsletterType.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace tallowmere {

class NodesSource;

// One cell of the notifications pane's table; its column identifier decides
// what it shows of the row's feed: icon and name ("feed"), a checkbox for
// new-article notifications ("notifications") or the newsletter choice
// ("newsletter"). Cells are reused: each new object value refreshes them.
//
// A cell shows the values the table read with its list and waits for no
// store: a long write in the feed's context (a sync applying thousands of
// articles) must not hold the window. Only an icon the image cache lacks is
// read, in the feed's context, and shown when it comes.
class PreferencesNotificationsCellView : public QWidget {
    Q_OBJECT
public:
    // What a row shows of its feed, as read in the feed's context.
    struct FeedValues {
        bool present = false;  // false: the feed is gone; the cell shows nothing
        QString name;
        QString url;
        bool notifyUpdates = false;
        // Hourly has no item in the pop-up: the cell then selects nothing.
        NewsletterType newsletterType = NewsletterType::none;
    };

    static constexpr const char* feedIdentifier = "feed";
    static constexpr const char* notificationsIdentifier = "notifications";
    static constexpr const char* newsletterIdentifier = "newsletter";
    static constexpr int iconSize = 16;
    static constexpr int spacing = 2;
    static constexpr int iconCornerRadius = 4;

    explicit PreferencesNotificationsCellView(const QString& identifier, QWidget* parent = nullptr);

    const QString& identifier() const { return identifier_; }

    // Inside the feed's context. A stored newsletter value out of range is
    // read as none and stored as none.
    static FeedValues readValues(const Feed& feed, NodesSource* nodes);

    // Setting it shows the values at once.
    const std::optional<Feed>& objectValue() const { return objectValue_; }
    void setObjectValue(std::optional<Feed> feed, const FeedValues& values);

    // Held weakly: once the delegate object is gone, choices are dropped.
    template <typename T>
    void setDelegate(T* delegate) {
        static_assert(std::is_base_of_v<QObject, T> && std::is_base_of_v<PreferencesNotificationsCellViewDelegate, T>);
        delegateObject_ = delegate;
        delegate_ = delegate;
    }
    PreferencesNotificationsCellViewDelegate* delegate() const { return delegateObject_ ? delegate_ : nullptr; }

    QCheckBox* notificationsCheckboxButton() const { return notificationsCheckboxButton_; }
    QComboBox* newsletterPopUpButton() const { return newsletterPopUpButton_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* textField() const { return textField_; }
    // The name shown, before it is shortened to fit.
    const QString& fullText() const { return fullText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFeed();
    void buildNotifications();
    void buildNewsletter();
    void configure(const FeedValues& values);
    // A feed no longer in the store shows nothing rather than the previous row's values.
    void clear();
    void showName(const QString& name);
    // From the image cache, or read aside and shown once read.
    void showIcon(const Feed& feed);
    bool showKeptIcon(const Feed& feed);
    void notificationUpdated();
    void newsletterUpdated(int index);

    QString identifier_;
    std::optional<Feed> objectValue_;
    QPointer<QObject> delegateObject_;
    PreferencesNotificationsCellViewDelegate* delegate_ = nullptr;
    QCheckBox* notificationsCheckboxButton_ = nullptr;
    QComboBox* newsletterPopUpButton_ = nullptr;
    QLabel* imageView_ = nullptr;
    QLabel* textField_ = nullptr;
    QString fullText_;
};

}  // namespace tallowmere
