#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "platform/cloud/Configuration.h"
#include "platform/defaults/UserDefaults.h"
#include "prefs/CloudBackingEntry.h"
#include "prefs/PreferencesAdvancedViewController.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace tallowmere;
using Kind = CloudBackingEntry::Kind;

namespace {

std::string refusalKey(const CloudBackingEntry::Outcome& outcome) {
    const auto* refusal = std::get_if<CloudBackingEntry::Refusal>(&outcome);
    return refusal ? refusal->key : std::string();
}

TEST(CloudBackingEntry, ChecksEachKindOfEntry) {
    test::TempDir folder;
    const auto file = (folder.path() / "cloud.sqlite").string();
    struct Case {
        Kind kind;
        std::string input;
        std::string setting;  // empty when refused
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {Kind::none, "anything", "none", ""},
        {Kind::localFile, "  " + file + " ", file, ""},
        {Kind::localFile, "", "", "cloud_file_missing"},
        {Kind::localFile, "cloud.sqlite", "", "cloud_file_not_absolute"},
        {Kind::localFile, (folder.path() / "missing" / "cloud.sqlite").string(), "", "cloud_file_folder_missing"},
        {Kind::localFile, folder.path().string(), "", "cloud_file_is_folder"},
        {Kind::localFile, file + "?account=eve", "", "cloud_file_unusable"},
        {Kind::postgres, "host=127.0.0.1 dbname=news user=alice", "host=127.0.0.1 dbname=news user=alice", ""},
        {Kind::postgres, "postgresql://alice:s3cret@127.0.0.1/news", "postgresql://alice:s3cret@127.0.0.1/news", ""},
        {Kind::postgres, " ", "", "cloud_connection_missing"},
        {Kind::postgres, "host=127.0.0.1 port", "", "cloud_connection_unreadable"},
        {Kind::postgres, "colour=blue", "", "cloud_connection_unreadable"},
    };
    for (const auto& item : cases) {
        const auto outcome = CloudBackingEntry::settingText(item.kind, item.input);
        EXPECT_EQ(refusalKey(outcome), item.refusal) << item.input;
        if (item.refusal.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << item.input;
            EXPECT_EQ(std::get<std::string>(outcome), item.setting);
            const auto back = CloudBackingEntry::fromSetting(item.setting);
            EXPECT_EQ(back.kind, item.kind) << item.input;
        }
    }
    // libpq says itself what it cannot read.
    const auto unreadable = CloudBackingEntry::settingText(Kind::postgres, "host=127.0.0.1 port");
    EXPECT_NE(std::get<CloudBackingEntry::Refusal>(unreadable).detail.find("port"), std::string::npos);
    EXPECT_EQ(CloudBackingEntry::masked("postgresql://alice:s3cret@127.0.0.1/news").find("s3cret"), std::string::npos);
}

// An unwritable folder, seen by a user who is not allowed to write there (root
// may write anywhere, so it asks as "nobody").
TEST(CloudBackingEntry, RefusesAFileInAFolderItCannotWrite) {
    test::TempDir folder;
    const auto locked = folder.path() / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0555);
    const auto file = (locked / "cloud.sqlite").string();
    if (::geteuid() != 0) {
        EXPECT_EQ(refusalKey(CloudBackingEntry::settingText(Kind::localFile, file)), "cloud_file_folder_unwritable");
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const bool refused =
            refusalKey(CloudBackingEntry::settingText(Kind::localFile, file)) == "cloud_file_folder_unwritable";
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The pane's rows write the setting the next start reads; a refused entry
// leaves it alone and says why; a password is masked and never logged.
TEST(PreferencesAdvancedViewController, CloudAccountRoundTripsThroughTheSetting) {
    test::TempDir folder;
    auto defaults = defaults::UserDefaults::standard();
    defaults->removeObject(cloud::Configuration::settingKey);
    const auto file = (folder.path() / "cloud.sqlite").string();
    const std::string connection = "postgresql://alice:s3cret@127.0.0.1:5999/news";
    test::LogCapture log;

    struct Case {
        Kind kind;
        int index;
        std::string input;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {Kind::localFile, 1, file, file},
        {Kind::postgres, 2, connection, ""},
        {Kind::none, 0, "", ""},
    };
    for (const auto& item : cases) {
        {
            PreferencesAdvancedViewController pane;
            pane.view();
            pane.cloudBackingPopUp()->setCurrentIndex(item.index);
            Q_EMIT pane.cloudBackingPopUp()->activated(item.index);
            pane.cloudBackingField()->setText(QString::fromStdString(item.input));
            Q_EMIT pane.cloudBackingField()->textEdited(pane.cloudBackingField()->text());
            pane.cloudBackingApplyButton()->click();
            EXPECT_TRUE(pane.cloudStatusTextField()->text().contains(QStringLiteral("next start")))
                << pane.cloudStatusTextField()->text().toStdString();
        }
        const auto stored = defaults::UserDefaults::standard()->string(cloud::Configuration::settingKey);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(cloud::Configuration::parse(*stored).kind, cloud::Configuration::parse(item.input).kind);

        PreferencesAdvancedViewController again;
        again.view();
        EXPECT_EQ(again.cloudBackingPopUp()->currentIndex(), item.index);
        const QString shown = again.cloudBackingField()->text();
        if (item.kind == Kind::postgres) {
            EXPECT_FALSE(shown.contains(QStringLiteral("s3cret"))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral("alice")));
            // Applying again what is shown keeps the stored string, password and all.
            again.cloudBackingApplyButton()->click();
            EXPECT_EQ(defaults::UserDefaults::standard()->string(cloud::Configuration::settingKey), connection);
        } else {
            EXPECT_EQ(shown.toStdString(), item.shown);
        }
    }

    // Refused: the setting stays, the status says why in libpq's words.
    PreferencesAdvancedViewController pane;
    pane.view();
    pane.cloudBackingPopUp()->setCurrentIndex(2);
    Q_EMIT pane.cloudBackingPopUp()->activated(2);
    pane.cloudBackingField()->setText(QStringLiteral("host=127.0.0.1 port"));
    Q_EMIT pane.cloudBackingField()->textEdited(pane.cloudBackingField()->text());
    pane.cloudBackingApplyButton()->click();
    EXPECT_TRUE(pane.cloudStatusTextField()->text().contains(QStringLiteral("cannot be read")));
    EXPECT_TRUE(pane.cloudStatusTextField()->text().contains(QStringLiteral("port")));
    EXPECT_EQ(defaults::UserDefaults::standard()->string(cloud::Configuration::settingKey), "none");

    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    defaults::UserDefaults::standard()->removeObject(cloud::Configuration::settingKey);
}

}  // namespace
