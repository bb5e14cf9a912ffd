#include "window/FatalErrorAlert.h"

#include <QApplication>
#include <QMessageBox>

#include "foundation/AppUtils.h"
#include "platform/dispatch/FatalErrorPresenter.h"

namespace tallowmere {

namespace {

void showFatalErrorAlert(const std::string& text) {
    // A stop during the last steps after the application object went.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(AppUtils::appName()), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // The file's path and the error can be copied into a report (the whole
    // message also with the copy key).
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace

void FatalErrorAlert::install() { dispatch::FatalErrorPresenter::install(&showFatalErrorAlert); }

}  // namespace tallowmere
