/*
 * Exercises ApplicationBusService on the session bus: the object path derived from an application
 * ID, the methods a desktop calls, and refusal of a bus name another connection holds. Calls come
 * from a second connection through call(), so each one crosses the bus and is answered
 * asynchronously. The test then counts what the service's signals delivered.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "platform/desktop/ApplicationBusService.h"
#include "support/ui/UiWait.h"

using namespace tallowmere;
using desktop::ApplicationBusService;

namespace {

// Serves both as the bus name the service takes and, through objectPath, as the path calls are
// sent to.
const QString kID = QStringLiteral("org.example.BusServiceTest");

// A call from another connection, as the desktop makes it; its error name, empty on success.
QString call(const QString& member, const QVariantList& arguments) {
    // connectToBus with a name already in use returns the existing connection, so every call after
    // the first reuses this one.
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    auto message = QDBusMessage::createMethodCall(kID, ApplicationBusService::objectPath(kID),
                                                  ApplicationBusService::kInterface, member);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(caller.asyncCall(message));
    // Waits up to 20 seconds for the reply; a success gives an empty name, which is why callers
    // compare against QString().
    EXPECT_TRUE(test::waitUntil([&] { return watcher.isFinished(); }, 20000));
    return watcher.isError() ? watcher.error().name() : QString();
}

// An "av": each value in a variant of its own.
QVariant inVariants(const QVariantList& values) { return QVariant::fromValue(values); }

}  // namespace

// Dots become slashes under a leading slash, and a hyphen, which an object path may not hold,
// becomes an underscore.
TEST(ApplicationBusService, ObjectPathFollowsTheApplicationID) {
    EXPECT_EQ(ApplicationBusService::objectPath(QStringLiteral("org.tallowmere.Tallowmere")),
              QStringLiteral("/org/tallowmere/Tallowmere"));
    EXPECT_EQ(ApplicationBusService::objectPath(QStringLiteral("org.example.my-app")),
              QStringLiteral("/org/example/my_app"));
}

// What the desktop asks reaches the program as it came; calls of another
// shape are refused and reach nothing.
TEST(ApplicationBusService, HandsOnActivationLinksAndActionsAndRefusesOtherShapes) {
    ApplicationBusService service(QDBusConnection::sessionBus(), kID);
    ASSERT_TRUE(service.registerOnBus());
    int activations = 0;
    std::vector<QStringList> opened;
    std::vector<std::pair<QString, QVariantList>> actions;
    QObject::connect(&service, &ApplicationBusService::activated, [&] { ++activations; });
    QObject::connect(&service, &ApplicationBusService::opened, [&](const QStringList& uris) { opened.push_back(uris); });
    QObject::connect(&service, &ApplicationBusService::actionActivated,
                     [&](const QString& name, const QVariantList& parameters) { actions.emplace_back(name, parameters); });

    // The accepted shapes: Activate with a dictionary, Open with a list of strings and a
    // dictionary, and ActivateAction with a name, a list of variants and a dictionary.
    EXPECT_EQ(call(QStringLiteral("Activate"), {QVariantMap()}), QString());
    EXPECT_EQ(call(QStringLiteral("Open"), {QStringList{QStringLiteral("feed://example.org/a")}, QVariantMap()}),
              QString());
    EXPECT_EQ(call(QStringLiteral("ActivateAction"),
                   {QStringLiteral("showArticle"), inVariants({QStringLiteral("x://store/Article/p1")}), QVariantMap()}),
              QString());
    EXPECT_EQ(call(QStringLiteral("ActivateAction"), {QStringLiteral("other"), inVariants({}), QVariantMap()}),
              QString());

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // Each call from here has a missing or mistyped argument and gets InvalidArgs; a method the
    // interface lacks fails with some error, whatever its name.
    EXPECT_EQ(call(QStringLiteral("Activate"), {}), invalid);
    EXPECT_EQ(call(QStringLiteral("Open"), {QStringLiteral("feed://example.org/a"), QVariantMap()}), invalid);
    EXPECT_EQ(call(QStringLiteral("ActivateAction"), {QStringLiteral("showArticle"), QStringLiteral("p1"), QVariantMap()}),
              invalid);
    EXPECT_EQ(call(QStringLiteral("ActivateAction"), {QStringLiteral("showArticle")}), invalid);
    EXPECT_FALSE(call(QStringLiteral("Quit"), {}).isEmpty());

    // Only the four well-formed calls reached the signals, in order and with their arguments
    // unchanged.
    EXPECT_EQ(activations, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringList{QStringLiteral("feed://example.org/a")});
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].first, QStringLiteral("showArticle"));
    EXPECT_EQ(actions[0].second, QVariantList{QStringLiteral("x://store/Article/p1")});
    EXPECT_EQ(actions[1].first, QStringLiteral("other"));
    EXPECT_TRUE(actions[1].second.isEmpty());
}

// A second connection asks for the name the first already holds and is refused. The named
// connection is dropped at the end so it does not outlive the test.
TEST(ApplicationBusService, ANameHeldByAnotherProcessIsNotTaken) {
    ApplicationBusService first(QDBusConnection::sessionBus(), kID);
    ASSERT_TRUE(first.registerOnBus());
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ApplicationBusService second(other, kID);
    EXPECT_FALSE(second.registerOnBus());
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}
