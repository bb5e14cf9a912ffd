/*
 * Drives DesktopNotificationCenter against fake notification servers on the session bus. deliver()
 * sends a notification and blocks until the centre reports the ID the server gave, or none. The
 * fake servers record what was sent and can click, close or refuse. The tests check the hints and
 * text sent, that a click reaches only its own notification's handler, that closed notifications
 * are forgotten, and that the centre closes what the plain server still shows when it ends. When
 * both a plain and an activating server are present, the activating one is used.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QThread>
#include <memory>

#include "platform/desktop/ApplicationBusService.h"
#include "platform/desktop/DesktopNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ui/FakeGtkNotificationServer.h"
#include "support/ui/FakeNotificationServer.h"
#include "support/ui/UiWait.h"

using namespace tallowmere;
using desktop::DesktopNotificationCenter;
using notifications::NotificationID;
using notifications::UserNotification;

namespace {

// A null userInfo, the default, leaves the notification's own userInfo as it was.
UserNotification notification(const std::string& title, const std::string& text, nlohmann::json userInfo = {}) {
    UserNotification shown;
    shown.title = title;
    shown.informativeText = text;
    if (!userInfo.is_null()) shown.userInfo = std::move(userInfo);
    return shown;
}

// Delivers and waits for the server's answer.
std::optional<NotificationID> deliver(DesktopNotificationCenter& center, UserNotification shown,
                                      DesktopNotificationCenter::ActivationHandler onActivation = {}) {
    // The completion can come after deliver returns, so the flag is polled for up to 20 seconds;
    // on a timeout the returned ID is empty.
    bool done = false;
    std::optional<NotificationID> id;
    center.deliver(std::move(shown), std::move(onActivation), [&](std::optional<NotificationID> given) {
        id = given;
        done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done; }, 20000));
    return id;
}

TEST(DesktopNotificationCenter, DeliversWithItsHintsAndRoutesEachClickToItsOwnHandler) {
    test::FakeNotificationServer server("fake-notifications-routes");
    ASSERT_TRUE(server.registered());
    DesktopNotificationCenter center(QDBusConnection::sessionBus());

    struct Click {
        NotificationID id;
        nlohmann::json userInfo;
        bool onMainThread;
    };
    std::vector<Click> first;
    std::vector<Click> second;
    // Makes a handler that appends each click to the given list, noting whether it ran on the
    // application's main thread.
    auto recorder = [](std::vector<Click>& clicks) {
        return [&clicks](NotificationID id, const nlohmann::json& userInfo) {
            clicks.push_back({id, userInfo, QThread::currentThread() == qApp->thread()});
        };
    };
    // The brackets and ampersand show the escaping: the summary passes through as it is, while the
    // body is escaped for markup. soundName "default" goes out as the sound-name hint
    // message-new-instant.
    auto sounding = notification("Big <news>", "a <b> & c", {{"which", 1}});
    sounding.soundName = "default";
    const auto firstID = deliver(center, sounding, recorder(first));
    const auto secondID = deliver(center, notification("Quiet", "", {{"which", 2}}), recorder(second));
    ASSERT_TRUE(firstID && secondID);
    EXPECT_NE(*firstID, *secondID);
    EXPECT_EQ(server.capabilityRequests(), 1) << "asked once";

    ASSERT_EQ(server.notified().size(), 2u);
    const auto& loud = server.notified()[0];
    EXPECT_EQ(loud.appName, QStringLiteral("Tallowmere"));
    EXPECT_EQ(loud.summary, QStringLiteral("Big <news>")) << "a summary is never markup";
    EXPECT_EQ(loud.body, QStringLiteral("a &lt;b&gt; &amp; c"));
    EXPECT_EQ(loud.actions, (QStringList{"default", "Show"}));
    EXPECT_EQ(loud.hints.value("desktop-entry").toString(), QStringLiteral("org.tallowmere.Tallowmere"));
    EXPECT_EQ(loud.hints.value("sound-name").toString(), QStringLiteral("message-new-instant"));
    // A timeout of -1 leaves how long the notification stays to the server.
    EXPECT_EQ(loud.timeout, -1);
    EXPECT_FALSE(loud.image);
    EXPECT_FALSE(server.notified()[1].hints.contains("sound-name"));
    EXPECT_EQ(server.notified()[1].body, QString());

    // Only the second notification's handler runs, with its own ID and userInfo, and on the main
    // thread.
    server.invokeAction(*secondID);
    ASSERT_TRUE(test::waitUntil([&] { return !second.empty(); }));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second[0].id, *secondID);
    EXPECT_EQ(second[0].userInfo, (nlohmann::json{{"which", 2}}));
    EXPECT_TRUE(second[0].onMainThread);

    // Another action, then a close by the server: the first is forgotten
    // and a late click on it does nothing.
    server.invokeAction(*firstID, "other");
    server.closeNotification(*firstID);
    // shownCount falls to 1 once the close reaches the centre; waiting for that keeps the late
    // click from racing it.
    ASSERT_TRUE(test::waitUntil([&] { return center.shownCount() == 1; }));
    // A click on the forgotten ID does nothing while the second still routes, as the wait for its
    // second click shows.
    server.invokeAction(*firstID);
    server.invokeAction(*secondID);
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 2; }));
    EXPECT_TRUE(first.empty());

    center.remove(*secondID);
    center.remove(*firstID);  // closed already: not sent
    ASSERT_TRUE(test::waitUntil([&] { return !server.closed().empty(); }));
    EXPECT_EQ(server.closed(), std::vector<uint>{*secondID});
    EXPECT_EQ(center.shownCount(), 0u);
}

// This server lists only body and actions, so markup goes out raw, and the body is cut at 300
// characters. A megabyte of x gives 300, and 299 letters then five faces give the letters and one
// face, though that face takes two UTF-16 units.
TEST(DesktopNotificationCenter, WithoutBodyMarkupTheTextGoesRawAndLongTextIsCut) {
    test::FakeNotificationServer server("fake-notifications-plain", {QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    DesktopNotificationCenter center(QDBusConnection::sessionBus());
    const std::string megabyte(1 << 20, 'x');
    std::string faces(299, 'a');
    for (int n = 0; n < 5; ++n) faces += "\U0001F642";
    ASSERT_TRUE(deliver(center, notification("raw", "<b>bold</b> & more")));
    ASSERT_TRUE(deliver(center, notification("long", megabyte)));
    ASSERT_TRUE(deliver(center, notification("faces", faces)));
    ASSERT_EQ(server.notified().size(), 3u);
    EXPECT_EQ(server.notified()[0].body, QStringLiteral("<b>bold</b> & more"));
    EXPECT_EQ(server.notified()[1].body, QString(300, 'x'));
    EXPECT_EQ(server.notified()[2].body, QString(299, 'a') + QString::fromUtf8("\U0001F642"))
        << "a character is never split";
}

// The centre goes out of scope with one notification still shown, and its ending asks the server
// to close exactly that ID.
TEST(DesktopNotificationCenter, EndingClosesWhatIsStillShown) {
    test::FakeNotificationServer server("fake-notifications-ending");
    ASSERT_TRUE(server.registered());
    std::optional<NotificationID> id;
    {
        DesktopNotificationCenter center(QDBusConnection::sessionBus());
        id = deliver(center, notification("left", "over"));
        ASSERT_TRUE(id);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !server.closed().empty(); }));
    EXPECT_EQ(server.closed(), std::vector<uint>{*id});
}

// With no server registered, both deliveries yield no ID and the log gets a single warning, not
// one per delivery. A server that fails Notify also yields no ID and adds one line.
TEST(DesktopNotificationCenter, WithoutAServerItWarnsOnceAndAFailingNotifyIsLogged) {
    test::LogCapture log;
    {
        DesktopNotificationCenter center(QDBusConnection::sessionBus());
        EXPECT_FALSE(deliver(center, notification("one", "")));
        EXPECT_FALSE(deliver(center, notification("two", "")));
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("no desktop notification server"), std::string::npos) << log.lines()[0];

    test::FakeNotificationServer server("fake-notifications-failing");
    ASSERT_TRUE(server.registered());
    server.failNotify();
    DesktopNotificationCenter center(QDBusConnection::sessionBus());
    EXPECT_FALSE(deliver(center, notification("refused", "")));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[1].find("Notify error"), std::string::npos) << log.lines()[1];
}

}  // namespace

// Where the session has a server that activates the program's actions, the
// notification names the program and its action; the click reaches the
// program through the bus, and the notification stays once the centre ends.
TEST(DesktopNotificationCenter, WithAnActivatingServerTheClickAsksTheProgramForItsAction) {
    // Both kinds of server are registered; everything goes to the activating one and the plain one
    // receives nothing.
    test::FakeNotificationServer freedesktop("fake-notifications-beside");
    test::FakeGtkNotificationServer server("fake-gtk-notifications");
    ASSERT_TRUE(server.registered());
    // The program's service is registered under the desktop entry name, so the server's click can
    // reach it over the bus.
    desktop::ApplicationBusService program(QDBusConnection::sessionBus(),
                                           QString::fromLatin1(DesktopNotificationCenter::kDesktopEntry));
    ASSERT_TRUE(program.registerOnBus());
    std::vector<std::pair<QString, QVariantList>> actions;
    QObject::connect(&program, &desktop::ApplicationBusService::actionActivated,
                     [&](const QString& name, const QVariantList& parameters) { actions.emplace_back(name, parameters); });

    auto center = std::make_unique<DesktopNotificationCenter>(QDBusConnection::sessionBus());
    auto shown = notification("Big <news>", "a <b> & c");
    // The default action's name goes out prefixed with app. and its parameter as the target. The 2
    // by 1 image is sent as PNG, and the assertions expect a red then a blue pixel.
    shown.defaultAction = notifications::NotificationAction{"showArticle", "x-tallowmere://store/Article/p7"};
    shown.contentImage = notifications::NotificationImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
    const auto id = deliver(*center, shown);
    const auto plain = deliver(*center, notification("Plain", ""));
    ASSERT_TRUE(id && plain);
    ASSERT_EQ(server.added().size(), 2u);
    EXPECT_TRUE(freedesktop.notified().empty());
    const auto& added = server.added()[0];
    EXPECT_EQ(added.applicationID, QStringLiteral("org.tallowmere.Tallowmere"));
    // The server's ID is the centre's numeric ID written as a string.
    EXPECT_EQ(added.id, QString::number(*id));
    EXPECT_EQ(added.title, QStringLiteral("Big <news>"));
    EXPECT_EQ(added.body, QStringLiteral("a <b> & c"));
    EXPECT_EQ(added.defaultAction, QStringLiteral("app.showArticle"));
    EXPECT_EQ(added.target, QVariant(QStringLiteral("x-tallowmere://store/Article/p7")));
    const QImage icon = QImage::fromData(added.iconPNG, "PNG");
    ASSERT_EQ(icon.size(), QSize(2, 1));
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(icon.pixelColor(1, 0), QColor(0, 0, 255));
    // A notification without a default action sends neither an action name nor a target.
    EXPECT_TRUE(server.added()[1].defaultAction.isEmpty());
    EXPECT_FALSE(server.added()[1].target.isValid());

    // The click is a bus call from the server to the program; once it finishes without error, the
    // action signal has been emitted with its parameter unchanged.
    QDBusPendingCallWatcher click(server.click(added));
    ASSERT_TRUE(test::waitUntil([&] { return click.isFinished(); }, 20000));
    EXPECT_FALSE(click.isError()) << click.error().message().toStdString();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].first, QStringLiteral("showArticle"));
    EXPECT_EQ(actions[0].second, QVariantList{QStringLiteral("x-tallowmere://store/Article/p7")});

    center->remove(*id);
    EXPECT_TRUE(test::waitUntil([&] { return !server.removed().empty(); }, 20000));
    EXPECT_EQ(server.removed(), std::vector<QString>{QString::number(*id)});
    // Ending the centre sends no further removal, so the notification not removed by hand stays on
    // the server. processEvents lets any queued call go out before the count is checked.
    center.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.removed().size(), 1u);
}
