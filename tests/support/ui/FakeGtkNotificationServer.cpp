/*
 * Serves the org.gtk.Notifications interface as a virtual object on a bus connection of its own,
 * so that the program's notifications can be checked in tests. handleMessage turns each
 * AddNotification call into an Added record and each RemoveNotification call into an id, answering
 * both. Tests read these through the added() and removed() vectors. click goes the other way: it
 * sends ActivateAction to the application named in a record. The constructor opens the connection,
 * registers the object and then claims the service name; the destructor undoes these in reverse
 * order.
 */
#include "support/ui/FakeGtkNotificationServer.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

#include "platform/desktop/ApplicationBusService.h"
#include "platform/desktop/DesktopNotificationCenter.h"

namespace tallowmere::test {

using desktop::DesktopNotificationCenter;

namespace {

// An empty address means the session bus; any other address is a bus reached directly. Either way
// the connection carries connectionName, so the destructor can close exactly this connection.
QDBusConnection connectedTo(const QString& connectionName, const QString& address) {
    if (address.isEmpty()) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    return QDBusConnection::connectToBus(address, connectionName);
}

// A value inside a variant, as a map of the message hands it over.
QVariant unwrapped(const QVariant& value) {
    // Values in an a{sv} map arrive wrapped in QDBusVariant; one level is unwrapped, and any other
    // value is returned unchanged.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) return value.value<QDBusVariant>().variant();
    return value;
}

// The bytes of a serialised icon ("bytes", <ay>).
QByteArray iconBytes(const QVariant& icon) {
    // The icon is a (sv) structure: a kind string, then a variant. Only the "bytes" kind yields
    // data. Any other kind, or a value that is not a marshalled argument, gives an empty array, so
    // iconPNG stays empty.
    const QVariant inner = unwrapped(icon);
    if (!inner.canConvert<QDBusArgument>()) return {};
    const auto structure = inner.value<QDBusArgument>();
    QString kind;
    QDBusVariant bytes;
    structure.beginStructure();
    structure >> kind >> bytes;
    structure.endStructure();
    if (kind != QLatin1String("bytes")) return {};
    return bytes.variant().toByteArray();
}

}  // namespace

FakeGtkNotificationServer::FakeGtkNotificationServer(const QString& connectionName, const QString& address)
    : connection_(connectedTo(connectionName, address)) {
    // The object is registered before the name is claimed, so a call that arrives as soon as the
    // name appears already has a handler.
    connection_.registerVirtualObject(DesktopNotificationCenter::kGtkPath, this);
    // False when the name could not be claimed, for example while another server holds it; tests
    // check registered() before relying on the server.
    registered_ = connection_.registerService(DesktopNotificationCenter::kGtkService);
}

FakeGtkNotificationServer::~FakeGtkNotificationServer() {
    // The name and the object are released before the connection is closed, the reverse of the
    // order in the constructor.
    connection_.unregisterService(DesktopNotificationCenter::kGtkService);
    connection_.unregisterObject(DesktopNotificationCenter::kGtkPath);
    QDBusConnection::disconnectFromBus(connection_.name());
}

QDBusPendingCall FakeGtkNotificationServer::click(const Added& notification) {
    QString action = notification.defaultAction;
    // ActivateAction takes the bare action name, so a leading "app." is dropped: "app.open" is
    // sent as "open", and a name without the prefix is sent unchanged.
    if (action.startsWith(QLatin1String("app."))) action = action.mid(4);
    QVariantList parameter;
    // The parameter array is empty when the record has no target and holds one element otherwise;
    // click relies on target being invalid when the notification carried none.
    if (notification.target.isValid()) parameter.push_back(notification.target);
    auto call = QDBusMessage::createMethodCall(notification.applicationID,
                                               desktop::ApplicationBusService::objectPath(notification.applicationID),
                                               desktop::ApplicationBusService::kInterface,
                                               QStringLiteral("ActivateAction"));
    // The arguments are the action name, the parameter array and an empty platform-data map.
    call << action << QVariant::fromValue(parameter) << QVariantMap();
    // The bus may have to start the application first.
    return connection_.asyncCall(call, 60000);
}

bool FakeGtkNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // Returning false for any other interface, introspection included, leaves the message to the
    // default handling of the connection.
    if (message.interface() != QLatin1String(DesktopNotificationCenter::kGtkInterface)) return false;
    const QString member = message.member();
    const auto arguments = message.arguments();
    if (member == QLatin1String("AddNotification")) {
        // The signature is checked before arguments[0] to arguments[2] are indexed, so a malformed
        // call gets an InvalidArgs error instead of a read past the end of the list.
        if (message.signature() != QLatin1String("ssa{sv}")) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, "ssa{sv} expected"));
            return true;
        }
        const auto fields = qdbus_cast<QVariantMap>(arguments[2]);
        Added added;
        added.applicationID = arguments[0].toString();
        added.id = arguments[1].toString();
        added.title = unwrapped(fields.value(QStringLiteral("title"))).toString();
        added.body = unwrapped(fields.value(QStringLiteral("body"))).toString();
        added.defaultAction = unwrapped(fields.value(QStringLiteral("default-action"))).toString();
        // target is set only when the key is present, so it stays invalid otherwise, and click
        // then sends no parameter.
        if (fields.contains(QStringLiteral("default-action-target")))
            added.target = unwrapped(fields.value(QStringLiteral("default-action-target")));
        if (fields.contains(QStringLiteral("icon"))) added.iconPNG = iconBytes(fields.value(QStringLiteral("icon")));
        added_.push_back(added);
        connection.send(message.createReply());
    } else if (member == QLatin1String("RemoveNotification")) {
        // No signature check here: value(1) gives an empty string when the id is missing, and that
        // empty id is still recorded.
        removed_.push_back(arguments.value(1).toString());
        connection.send(message.createReply());
    } else {
        return false;
    }
    return true;
}

// The path is ignored; the XML describes the two methods with their input arguments.
QString FakeGtkNotificationServer::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.gtk.Notifications\">"
        "<method name=\"AddNotification\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" direction=\"in\"/></method>"
        "<method name=\"RemoveNotification\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "</method></interface>");
}

}  // namespace tallowmere::test
