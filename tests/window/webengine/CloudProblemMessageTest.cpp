// The window tells once that the configured cloud cannot be used, and once that it is full.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "cloud/CloudProblems.h"
#include "store/PersistentState.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "window/AppDelegate.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;

namespace {

std::vector<QMessageBox*> cloudMessages() {
    std::vector<QMessageBox*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("cloudProblemMessage")) found.push_back(box);
    }
    return found;
}

}  // namespace

TEST(CloudProblemMessage, ARefusedLoginIsToldOnceHoweverOftenItIsReported) {
    PersistentState::shared()->setFirstLaunch(false);
    AppDelegate delegate;
    delegate.mainWindowController().showWindow();
    // Reported from background threads, as the cloud managers do, again and again.
    CloudProblems::report(CloudProblem::loginRefused);
    CloudProblems::report(CloudProblem::unreachable);
    CloudProblems::report(CloudProblem::loginRefused);
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    // Any later message would come with the reports still queued.
    test::drainMainThread();
    const auto shown = cloudMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("refused your sign-in")));
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("keeps working")));
    // The window stays usable meanwhile.
    EXPECT_FALSE(shown[0]->isModal());
    test::Screenshot shot(shown[0], QStringLiteral("cloud-problem-message"));
    shown[0]->close();

    // A full account is told once too, apart from the sign-in.
    CloudProblems::report(CloudProblem::storageFull);
    CloudProblems::report(CloudProblem::storageFull);
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    test::drainMainThread();
    const auto full = cloudMessages();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_TRUE(full[0]->text().contains(QStringLiteral("stores as much as the sync server allows")));
    EXPECT_TRUE(full[0]->text().contains(QStringLiteral("kept on this computer")));
    full[0]->close();
}

TEST(CloudProblemMessage, ARefusalReportedBeforeTheWindowIsToldWhenItComes) {
    PersistentState::shared()->setFirstLaunch(false);
    // The cloud is first tried while the store opens, before there is a
    // window, and a refused login is not tried again.
    CloudProblems::report(CloudProblem::loginRefused);
    CloudProblems::report(CloudProblem::unreachable);
    AppDelegate delegate;
    delegate.mainWindowController().showWindow();
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    test::waitUntil([] { return false; }, 200);
    const auto shown = cloudMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("refused your sign-in")));
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("keeps working")));
    shown[0]->close();
}
