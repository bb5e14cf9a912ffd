#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariant>
#include <vector>

namespace tallowmere::test {

// A notification server of the org.gtk.Notifications kind on its own
// connection to a bus: records what it is given, and on a click asks the
// application for the notification's action over the bus, as such a server
// does (which starts the application when it is not running).
class FakeGtkNotificationServer final : public QDBusVirtualObject {
public:
    struct Added {
        QString applicationID;
        QString id;
        QString title;
        QString body;
        QString defaultAction;  // "app.<name>"
        QVariant target;        // nothing when the action has no target
        QByteArray iconPNG;
    };

    // `address`: the bus to serve on; empty: the session bus.
    explicit FakeGtkNotificationServer(const QString& connectionName, const QString& address = {});
    ~FakeGtkNotificationServer() override;
    bool registered() const { return registered_; }

    const std::vector<Added>& added() const { return added_; }
    const std::vector<QString>& removed() const { return removed_; }

    // The user clicked the notification: its default action, asked of its application.
    QDBusPendingCall click(const Added& notification);

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    QDBusConnection connection_;
    bool registered_ = false;
    std::vector<Added> added_;
    std::vector<QString> removed_;
};

}  // namespace tallowmere::test
