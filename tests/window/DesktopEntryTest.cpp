#include <gtest/gtest.h>

#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "foundation/AppUtils.h"



// The desktop entry that makes the program a handler of "feed" links: valid
// for the desktop's tools, started with the link as its one argument.
TEST(DesktopEntry, ValidAndHandlesFeedLinks) {
    const QString file = QStringLiteral(TALLOWMERE_DESKTOP_FILE);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate (desktop-file-utils) is not installed";
    QProcess validate;
    validate.start(validator, {file});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString()
                                      << validate.readAllStandardError().toStdString();

    QFile entry(file);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const auto lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=tallowmere %u")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/feed;")));
}

// The desktop starts the program through the session bus under the name
// its entry's file carries, from the service of that name.
TEST(DesktopEntry, NamesTheProgramOnTheSessionBusAsItsServiceDoes) {
    const QString id = QString::fromUtf8(tallowmere::AppUtils::applicationID().data(),
                                         static_cast<qsizetype>(tallowmere::AppUtils::applicationID().size()));
    EXPECT_EQ(QFileInfo(QStringLiteral(TALLOWMERE_DESKTOP_FILE)).fileName(), id + QStringLiteral(".desktop"));
    EXPECT_EQ(QFileInfo(QStringLiteral(TALLOWMERE_SERVICE_FILE)).fileName(), id + QStringLiteral(".service"));
    QFile entry(QStringLiteral(TALLOWMERE_DESKTOP_FILE));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')).contains(QStringLiteral("DBusActivatable=true")));
    QFile service(QStringLiteral(TALLOWMERE_SERVICE_FILE));
    ASSERT_TRUE(service.open(QIODevice::ReadOnly | QIODevice::Text));
    const auto lines = QString::fromUtf8(service.readAll()).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("[D-BUS Service]"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=") + id));
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=/usr/bin/tallowmere")));
}
