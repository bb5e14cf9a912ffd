/*
 * Shows notifications through one of two desktop services on the bus: the GTK notification service
 * when it is running or the bus can start it, otherwise the freedesktop notification server.
 * deliver and remove move onto the centre's thread. Deliveries wait in waiting_ until
 * askForGtkServer, and askCapabilities after it, have settled which server to use and whether it
 * reads body markup; settle then sends them in order, and later deliveries go straight to send.
 * Each shown notification's user info and activation handler are kept in shown_ under its ID, and
 * actionInvoked runs the handler while notificationClosed drops the entry. Failures are logged,
 * and a missing server only once.
 */
#include "platform/desktop/DesktopNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QThread>

#include "foundation/Logger.h"
#include "platform/desktop/NotificationImageData.h"

namespace tallowmere::desktop {
namespace {

QString text(const std::optional<std::string>& value) {
    // An absent value becomes a null QString, which goes over the bus as an empty string.
    return value ? QString::fromStdString(*value) : QString();
}

// The first `count` characters as a reader counts them.
QString leadingCharacters(const QString& text, int count) {
    // Grapheme boundaries keep a letter and its combining accents together: cutting "e" plus a
    // combining acute to one character keeps both code points, where left(1) would drop the
    // accent.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    while (characters < count && finder.toNextBoundary() != -1) ++characters;
    // When the text has fewer than count characters, the finder runs past its end, its position
    // becomes -1, and the whole text is kept.
    if (finder.position() == -1) return text;
    return text.left(finder.position());
}

QString escaped(QString text) {
    // The ampersand goes first; otherwise the ampersands of the entities added next would be
    // escaped again.
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

bool meansNoServer(const QString& errorName) {
    // These errors mean no server is reachable rather than a bad call; reportFailure warns about
    // them only once.
    return errorName == QDBusError::errorString(QDBusError::ServiceUnknown) ||
           errorName == QDBusError::errorString(QDBusError::NoServer) ||
           errorName == QDBusError::errorString(QDBusError::Disconnected);
}

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection connection, QString actionLabel, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), actionLabel_(std::move(actionLabel)) {
    // The image type must be registered before any Notify call carries an image-data hint.
    NotificationImageData::registerType();
    // These signals carry the IDs of every program's notifications; actionInvoked and
    // notificationClosed ignore IDs not found in shown_.
    connection_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint)));
}

DesktopNotificationCenter::~DesktopNotificationCenter() {
    // Only with the freedesktop server does the destructor close what is still shown. Each close
    // is sent without waiting for a reply.
    if (gtkServer_) return;
    for (const auto& [id, shown] : shown_) {
        auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        message << static_cast<uint>(id);
        connection_.send(message);
    }
}

void DesktopNotificationCenter::deliver(notifications::UserNotification notification, ActivationHandler onActivation,
                                        DeliveryCompletion completion) {
    // The call is always queued, even on the centre's own thread, so deliveries never run inside
    // the caller and keep their call order.
    Delivery delivery{std::move(notification), std::move(onActivation), std::move(completion)};
    // The maps and the server's answers live on the centre's thread.
    QMetaObject::invokeMethod(
        this, [this, delivery = std::move(delivery)]() mutable { enqueue(std::move(delivery)); },
        Qt::QueuedConnection);
}

void DesktopNotificationCenter::remove(notifications::NotificationID id) {
    // Runs at once on the centre's thread and is queued otherwise. An ID that is not in shown_
    // (already closed, failed, or never shown) sends nothing.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (!shown_.erase(id)) return;
            if (gtkServer_) {
                auto message = QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkInterface,
                                                              QStringLiteral("RemoveNotification"));
                // The GTK service knows a notification by the desktop entry and the ID as text,
                // the same pair sendToGtkServer used.
                message << QString::fromLatin1(kDesktopEntry) << QString::number(id);
                connection_.send(message);
                return;
            }
            auto message =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
            message << static_cast<uint>(id);
            connection_.send(message);
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void DesktopNotificationCenter::enqueue(Delivery delivery) {
    if (capabilities_ == Capabilities::known) {
        send(std::move(delivery));
        return;
    }
    // While the servers are being asked, deliveries wait. Only a delivery made in the unknown
    // state starts the inquiry.
    waiting_.push_back(std::move(delivery));
    if (capabilities_ == Capabilities::unknown) askForGtkServer();
}

// A server that is running, or one the bus starts when it is first called.
void DesktopNotificationCenter::askForGtkServer() {
    // Set first, so deliveries arriving before the answers queue without asking again.
    capabilities_ = Capabilities::asking;
    // Calls the bus daemon itself asynchronously and hands its pending reply to answer. The
    // watcher is deleted later because it is still emitting finished.
    auto ask = [this](const QString& method, const QVariantList& arguments, auto answer) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            answer(QDBusPendingCall(*finished));
        });
    };
    const QString gtk = QString::fromLatin1(kGtkService);
    // If the GTK service has an owner, it is used. If not, the centre checks whether the bus can
    // start it. If that also fails, it falls back to the freedesktop server's capabilities. An
    // error at either step counts as no.
    ask(QStringLiteral("NameHasOwner"), {gtk}, [this, ask, gtk](const QDBusPendingCall& call) {
        const QDBusPendingReply<bool> owned = call;
        if (!owned.isError() && owned.value()) {
            gtkServer_ = true;
            return settle();
        }
        ask(QStringLiteral("ListActivatableNames"), {}, [this, gtk](const QDBusPendingCall& listed) {
            const QDBusPendingReply<QStringList> names = listed;
            gtkServer_ = !names.isError() && names.value().contains(gtk);
            if (gtkServer_) return settle();
            askCapabilities();
        });
    });
}

void DesktopNotificationCenter::askCapabilities() {
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            // A failed query is logged but still settles, with bodyMarkup_ unchanged, so the
            // waiting deliveries are tried anyway.
            reportFailure(reply.error().name(), reply.error().message());
        } else {
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        }
        settle();
    });
}

void DesktopNotificationCenter::settle() {
    capabilities_ = Capabilities::known;
    // Takes the whole queue in arrival order and leaves waiting_ empty.
    for (auto& delivery : std::exchange(waiting_, {})) send(std::move(delivery));
}

void DesktopNotificationCenter::sendToGtkServer(Delivery delivery) {
    // The GTK service returns no ID, so the centre numbers its notifications itself. A number is
    // consumed even when the call fails.
    const notifications::NotificationID id = nextGtkID_++;
    auto call = QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkInterface, QStringLiteral("AddNotification"));
    call << QString::fromLatin1(kDesktopEntry) << QString::number(id) << gtkNotification(delivery.notification);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id, delivery = std::move(delivery)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<> reply = *finished;
                std::optional<notifications::NotificationID> shown;
                if (reply.isError()) {
                    reportFailure(reply.error().name(), reply.error().message());
                } else {
                    shown = id;
                    // Recorded only once the service has accepted the notification, so a failed
                    // add leaves nothing for remove to close.
                    shown_[id] = Shown{std::move(delivery.notification.userInfo), std::move(delivery.onActivation)};
                }
                // The completion is optional. It gets the ID on success and nothing on failure.
                if (delivery.completion) delivery.completion(shown);
            });
}

void DesktopNotificationCenter::send(Delivery delivery) {
    if (gtkServer_) return sendToGtkServer(std::move(delivery));
    const auto& notification = delivery.notification;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify's arguments are the application name, replaces_id 0 (a new notification), no icon,
    // summary, body, actions as key and label pairs, hints, and timeout -1 (the server's default).
    call << QCoreApplication::applicationName() << 0U << QString() << text(notification.title)
         << body(notification.informativeText.value_or(""), bodyMarkup_)
         << QStringList{QString::fromLatin1(kDefaultAction), actionLabel_} << hints(notification) << -1;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, delivery = std::move(delivery)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                QDBusPendingReply<uint> reply = *finished;
                std::optional<notifications::NotificationID> id;
                if (reply.isError()) {
                    reportFailure(reply.error().name(), reply.error().message());
                } else {
                    id = reply.value();
                    // Keyed by the server's ID, which is the ID its ActionInvoked and
                    // NotificationClosed signals carry.
                    shown_[*id] = Shown{std::move(delivery.notification.userInfo), std::move(delivery.onActivation)};
                }
                if (delivery.completion) delivery.completion(id);
            });
}

void DesktopNotificationCenter::reportFailure(const QString& errorName, const QString& message) {
    if (meansNoServer(errorName)) {
        // exchange returns the earlier value, so only the first no-server failure is logged; other
        // errors are logged every time.
        if (std::exchange(warnedUnavailable_, true)) return;
        Logger::warning([] { return std::string("There is no desktop notification server: notifications are not shown"); });
        return;
    }
    Logger::error([&] { return "Notify error: " + errorName.toStdString() + ": " + message.toStdString(); });
}

QString DesktopNotificationCenter::body(const std::string& text, bool markup) {
    // The text is cut before escaping, so the limit counts the reader's characters and an entity
    // is never split.
    const QString cut = leadingCharacters(QString::fromStdString(text), kMaximumBodyLength);
    // Only a server that reads markup gets escaped text; one that shows plain text would display
    // "&amp;" as typed.
    return markup ? escaped(cut) : cut;
}

QVariantMap DesktopNotificationCenter::hints(const notifications::UserNotification& notification) {
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    if (notification.contentImage) {
        hints.insert(QStringLiteral("image-data"),
                     QVariant::fromValue(NotificationImageData::fromImage(*notification.contentImage)));
    }
    if (notification.soundName) {
        // "default" maps to kNewMessageSound; any other name passes through as given.
        const QString sound = *notification.soundName == "default" ? QString::fromLatin1(kNewMessageSound)
                                                                    : QString::fromStdString(*notification.soundName);
        hints.insert(QStringLiteral("sound-name"), sound);
    }
    return hints;
}

QVariantMap DesktopNotificationCenter::gtkNotification(const notifications::UserNotification& notification) {
    QVariantMap result;
    result.insert(QStringLiteral("title"), text(notification.title));
    if (notification.informativeText)
        result.insert(QStringLiteral("body"), body(*notification.informativeText, false));
    if (notification.defaultAction) {
        // The "app." prefix names an action of the application itself, and its target goes as the
        // action's parameter.
        result.insert(QStringLiteral("default-action"),
                      QStringLiteral("app.") + QString::fromStdString(notification.defaultAction->name));
        result.insert(QStringLiteral("default-action-target"), QString::fromStdString(notification.defaultAction->target));
    }
    if (notification.contentImage) {
        // A serialised icon: ("bytes", <the image's PNG bytes>).
        QDBusArgument icon;
        icon.beginStructure();
        icon << QStringLiteral("bytes") << QDBusVariant(NotificationImageData::png(*notification.contentImage));
        icon.endStructure();
        result.insert(QStringLiteral("icon"), QVariant::fromValue(icon));
    }
    return result;
}

void DesktopNotificationCenter::actionInvoked(uint id, const QString& action) {
    // Only the default action runs a handler. IDs of notifications not in shown_, including other
    // programs', are ignored.
    if (action != QLatin1String(kDefaultAction)) return;
    const auto found = shown_.find(id);
    if (found == shown_.end()) return;
    // Copies: the handler may remove the notification, and with it the entry.
    const nlohmann::json userInfo = found->second.userInfo;
    const ActivationHandler handler = found->second.onActivation;
    if (handler) handler(id, userInfo);
}

// Any close, whatever its reason, forgets the entry, so a later remove sends nothing.
void DesktopNotificationCenter::notificationClosed(uint id, uint) { shown_.erase(id); }

}  // namespace tallowmere::desktop
