/*
 * Puts the program on the session bus under its application ID. registerOnBus claims the object
 * path made from the ID, then the bus name, and only when both succeed does it mark the service
 * registered, so that the destructor gives them back. Method calls on the
 * org.freedesktop.Application interface reach handleMessage, which checks each call's signature,
 * replies, and then emits a signal for the main thread to act on. introspect describes the same
 * three methods. Calls with wrong arguments get an InvalidArgs error, and other interfaces and
 * members are left unhandled.
 */
#include "platform/desktop/ApplicationBusService.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <optional>

#include "foundation/Logger.h"

namespace tallowmere::desktop {
namespace {

// The parameters of an action call ("av"); nothing when they are not an array of variants.
std::optional<QVariantList> actionParameters(const QVariant& argument) {
    // Container arguments arrive as a QDBusArgument; anything else cannot be the expected array.
    if (!argument.canConvert<QDBusArgument>()) return std::nullopt;
    const auto array = argument.value<QDBusArgument>();
    if (array.currentType() != QDBusArgument::ArrayType) return std::nullopt;
    QVariantList parameters;
    // Each element is read as a variant and unwrapped, so an empty array gives an empty list, not
    // nothing.
    array.beginArray();
    while (!array.atEnd()) {
        QDBusVariant value;
        array >> value;
        parameters.push_back(value.variant());
    }
    array.endArray();
    return parameters;
}

}  // namespace

ApplicationBusService::ApplicationBusService(QDBusConnection connection, QString applicationID, QObject* parent)
    : QDBusVirtualObject(parent), connection_(std::move(connection)), applicationID_(std::move(applicationID)) {}

ApplicationBusService::~ApplicationBusService() {
    // Only what registerOnBus completed is given back; a failed registration has already released
    // the object itself.
    if (!registered_) return;
    connection_.unregisterService(applicationID_);
    connection_.unregisterObject(objectPath(applicationID_));
}

QString ApplicationBusService::objectPath(const QString& applicationID) {
    QString path = QLatin1Char('/') + applicationID;
    // D-Bus path elements allow only letters, digits and underscores: "org.example.my-app" becomes
    // "/org/example/my_app".
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

bool ApplicationBusService::registerOnBus() {
    if (!connection_.isConnected()) {
        Logger::warning([] { return std::string("There is no session bus: the desktop cannot start the program"); });
        return false;
    }
    // The object is registered before the name is claimed, so a call delivered as soon as the name
    // is owned finds its handler.
    if (!connection_.registerVirtualObject(objectPath(applicationID_), this)) {
        Logger::warning([] { return std::string("The program's object on the session bus is taken"); });
        return false;
    }
    if (!connection_.registerService(applicationID_)) {
        // Releases the object again so a failed registration leaves nothing behind, and
        // registered_ stays false.
        connection_.unregisterObject(objectPath(applicationID_));
        Logger::warning([this] {
            return "The session bus name " + applicationID_.toStdString() + " is held by another process";
        });
        return false;
    }
    registered_ = true;
    return true;
}

bool ApplicationBusService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != QLatin1String(kInterface))
        return false;
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    // Answers InvalidArgs with the signature that came, and still counts the message as handled,
    // so no second reply is sent.
    auto refuse = [&] {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("Unexpected arguments (%1)").arg(signature)));
        return true;
    };
    if (member == QLatin1String("Activate")) {
        if (signature != QLatin1String("a{sv}")) return refuse();
        // The reply goes out before the signal, so the caller does not wait on whatever the slots
        // do.
        connection.send(message.createReply());
        Q_EMIT activated();
        return true;
    }
    if (member == QLatin1String("Open")) {
        if (signature != QLatin1String("asa{sv}")) return refuse();
        connection.send(message.createReply());
        // The signature check guarantees that argument 0 exists and is a string list.
        Q_EMIT opened(arguments.at(0).toStringList());
        return true;
    }
    if (member == QLatin1String("ActivateAction")) {
        if (signature != QLatin1String("sava{sv}")) return refuse();
        // Argument 1 is the "av" parameter; platform_data is not read.
        const std::optional<QVariantList> parameters = actionParameters(arguments.at(1));
        if (!parameters) return refuse();
        connection.send(message.createReply());
        Q_EMIT actionActivated(arguments.at(0).toString(), *parameters);
        return true;
    }
    return false;
}

// One object serves the one path, so the path argument is ignored.
QString ApplicationBusService::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Application\">"
        "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
        "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
        "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
        "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
        "</interface>");
}

}  // namespace tallowmere::desktop
