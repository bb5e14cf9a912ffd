/*
 * Is a cell of the notifications preferences table, built by its identifier as one of three kinds:
 * a feed's name with its icon, a notify checkbox, or a newsletter pop-up. readValues takes a
 * snapshot of a Feed's values and resets an out-of-range newsletter type. setObjectValue stores
 * the feed, and configure shows the snapshot in whichever widgets this kind has. An icon that is
 * not kept yet is produced in the feed's context and shown on the main queue only if the cell
 * still shows that feed. User changes go to the delegate, and clear tests each widget because a
 * cell has only its own kind's widgets.
 */
#include "prefs/PreferencesNotificationsCellView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include "images/NodeIcons.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graph/Context.h"
#include "sources/NodesSource.h"

namespace tallowmere {
namespace {

QPixmap rounded(const QImage& image, int size, qreal radius) {
    // A ratio of zero or less counts as 1. With size 16 and ratio 2, the pixmap is 32 by 32 device
    // pixels but 16 by 16 in layout.
    const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, size, size), image);
    return pixmap;
}

}  // namespace

PreferencesNotificationsCellView::PreferencesNotificationsCellView(const QString& identifier, QWidget* parent)
    : QWidget(parent), identifier_(identifier) {
    setObjectName(identifier);
    // An unknown identifier builds no widgets, and configure has no branch for it.
    if (identifier == QLatin1String(feedIdentifier)) buildFeed();
    else if (identifier == QLatin1String(notificationsIdentifier)) buildNotifications();
    else if (identifier == QLatin1String(newsletterIdentifier)) buildNewsletter();
}

void PreferencesNotificationsCellView::buildFeed() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(spacing, 0, 0, 0);
    layout->setSpacing(spacing);
    imageView_ = new QLabel(this);
    imageView_->setFixedSize(iconSize, iconSize);
    imageView_->setAlignment(Qt::AlignCenter);
    textField_ = new QLabel(this);
    textField_->setTextFormat(Qt::PlainText);
    // Ignored lets the label shrink below its text's width; showName elides the text to fit.
    textField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(imageView_, 0, Qt::AlignVCenter);
    layout->addWidget(textField_, 1, Qt::AlignVCenter);
    // The filter catches the label's resizes, so the name can be elided again.
    textField_->installEventFilter(this);
}

void PreferencesNotificationsCellView::buildNotifications() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(spacing, 0, 0, 0);
    notificationsCheckboxButton_ = new QCheckBox(this);
    layout->addWidget(notificationsCheckboxButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // clicked fires only on user clicks, not on setChecked, so configure never reaches the
    // delegate.
    connect(notificationsCheckboxButton_, &QCheckBox::clicked, this, [this] { notificationUpdated(); });
}

void PreferencesNotificationsCellView::buildNewsletter() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    newsletterPopUpButton_ = new QComboBox(this);
    // Shown as written, in every language; hourly is not offered.
    newsletterPopUpButton_->addItem(QStringLiteral("none"), rawValue(NewsletterType::none));
    newsletterPopUpButton_->addItem(QStringLiteral("daily"), rawValue(NewsletterType::daily));
    // After this, index 0 is none, index 1 is the separator and index 2 is daily.
    newsletterPopUpButton_->insertSeparator(1);
    // Nothing is selected until configure runs.
    newsletterPopUpButton_->setCurrentIndex(-1);
    layout->addWidget(newsletterPopUpButton_, 1, Qt::AlignVCenter);
    // activated fires only on user choices, so setCurrentIndex in configure does not call
    // newsletterUpdated.
    connect(newsletterPopUpButton_, &QComboBox::activated, this, [this](int index) { newsletterUpdated(index); });
}

PreferencesNotificationsCellView::FeedValues PreferencesNotificationsCellView::readValues(const Feed& feed,
                                                                                      NodesSource* nodes) {
    FeedValues values;
    // A deleted feed gives present false, which makes configure clear the cell.
    if (feed.isDeleted()) return values;
    values.present = true;
    // A missing name or address becomes an empty string.
    values.name = QString::fromStdString(feed.name().value_or(""));
    values.url = QString::fromStdString(feed.url().value_or(""));
    values.notifyUpdates = feed.notifyUpdates();
    const std::optional<NewsletterType> type = newsletterTypeFromRaw(feed.newsletterType());
    // A value out of range is read as none and stored as none.
    if (!type && nodes) nodes->setNewsletterType(feed, NewsletterType::none);
    values.newsletterType = type.value_or(NewsletterType::none);
    return values;
}

void PreferencesNotificationsCellView::setObjectValue(std::optional<Feed> feed, const FeedValues& values) {
    objectValue_ = std::move(feed);
    configure(values);
}

void PreferencesNotificationsCellView::configure(const FeedValues& values) {
    // With no feed stored, the widgets keep whatever they showed before.
    if (!objectValue_) return;
    if (!values.present) {
        clear();
        return;
    }
    if (identifier_ == QLatin1String(feedIdentifier)) {
        // A feed without a name is known by its address.
        showName(values.name.isEmpty() ? values.url : values.name);
        textField_->setToolTip(values.url);
        showIcon(*objectValue_);
    } else if (identifier_ == QLatin1String(notificationsIdentifier)) {
        notificationsCheckboxButton_->setChecked(values.notifyUpdates);
    } else if (identifier_ == QLatin1String(newsletterIdentifier)) {
        // Hourly has no item: nothing is selected.
        newsletterPopUpButton_->setCurrentIndex(newsletterPopUpButton_->findData(rawValue(values.newsletterType)));
    }
}

bool PreferencesNotificationsCellView::showKeptIcon(const Feed& feed) {
    std::optional<QImage> icon = NodeIcons::keptIconImage(feed, QSizeF(iconSize, iconSize), devicePixelRatioF());
    if (!icon) return false;
    imageView_->setPixmap(rounded(*icon, iconSize, iconCornerRadius));
    return true;
}

void PreferencesNotificationsCellView::showIcon(const Feed& feed) {
    if (showKeptIcon(feed)) return;
    // The icon is blanked while it loads, so a reused cell does not keep the previous feed's icon.
    imageView_->setPixmap(QPixmap());
    graph::Context* context = feed.context();
    // A feed without a context gets no icon.
    if (!context) return;
    QPointer<PreferencesNotificationsCellView> cell(this);
    context->perform([cell, feed] {
        NodeIcons::keepIcon(feed);
        dispatch::MainQueue::shared().async([cell, feed] {
            // The cell may show another feed by now.
            if (cell && cell->objectValue_ && cell->objectValue_->objectID() == feed.objectID()) cell->showKeptIcon(feed);
        });
    });
}

void PreferencesNotificationsCellView::clear() {
    if (textField_) {
        showName(QString());
        textField_->setToolTip(QString());
    }
    if (imageView_) imageView_->setPixmap(QPixmap());
    if (notificationsCheckboxButton_) notificationsCheckboxButton_->setChecked(false);
    if (newsletterPopUpButton_) newsletterPopUpButton_->setCurrentIndex(-1);
}

void PreferencesNotificationsCellView::showName(const QString& name) {
    fullText_ = name;
    // Keeps the full name for later elision; a negative width is clamped to 0.
    textField_->setText(textField_->fontMetrics().elidedText(name, Qt::ElideRight, std::max(0, textField_->width())));
}

bool PreferencesNotificationsCellView::eventFilter(QObject* watched, QEvent* event) {
    // The name is shortened again whenever the column's width changes.
    if (watched == textField_ && event->type() == QEvent::Resize) showName(fullText_);
    // Passing the event on means the resize is not consumed.
    return QWidget::eventFilter(watched, event);
}

void PreferencesNotificationsCellView::notificationUpdated() {
    if (auto* delegate = this->delegate())
        delegate->notificationUpdated(*this, notificationsCheckboxButton_->isChecked());
}

void PreferencesNotificationsCellView::newsletterUpdated(int index) {
    // -1 means no item.
    if (index < 0) return;
    const QVariant data = newsletterPopUpButton_->itemData(index);
    // The separator at index 1 has no data, so choosing it is ignored.
    if (!data.isValid()) return;
    // Data that is not a known type is ignored.
    const std::optional<NewsletterType> type = newsletterTypeFromRaw(data.toLongLong());
    if (!type) return;
    if (auto* delegate = this->delegate()) delegate->newsletterUpdated(*this, *type);
}

}  // namespace tallowmere
