#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tallowmere::desktop {

// The program on the session bus as the desktop addresses an application
// (org.freedesktop.Application, at the path its ID names): started, handed
// links, and asked for one of its actions, as a notification server does for
// a clicked notification. The bus starts the program for such a call when it
// is not running, from its service file. Main thread only.
class ApplicationBusService final : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* kInterface = "org.freedesktop.Application";

    ApplicationBusService(QDBusConnection connection, QString applicationID, QObject* parent = nullptr);
    ~ApplicationBusService() override;

    // The object path of an application ID: "org.example.App" -> "/org/example/App".
    static QString objectPath(const QString& applicationID);

    // Takes the program's name and object on the bus; false (logged) when
    // either is held by another process or there is no bus.
    bool registerOnBus();

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

Q_SIGNALS:
    void activated();
    void opened(const QStringList& uris);
    // The action's parameters as they came, unwrapped from their variants;
    // whoever acts on them checks them.
    void actionActivated(const QString& name, const QVariantList& parameters);

private:
    QDBusConnection connection_;
    QString applicationID_;
    bool registered_ = false;
};

}  // namespace tallowmere::desktop
