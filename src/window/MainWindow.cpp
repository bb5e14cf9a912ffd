#include "window/MainWindow.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaMethod>

#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"

namespace tallowmere {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) { applyTheme(); }

void MainWindow::applyTheme() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ThemesManager::shared().colors().windowBackground);
    setPalette(colours);
    applyThemeToMenuBar();
}

// The bar lies on the window's background, so its titles take the colour the
// theme writes titles in over that background: the desktop's own text colour
// can be as dark as a dark theme's background.
void MainWindow::applyThemeToMenuBar() {
    QWidget* bar = menuWidget();
    if (!bar) return;
    const QColor text = ThemesManager::shared().colors().readerTitle;
    QPalette colours = bar->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            colours.setColor(group, role, text);
    }
    bar->setPalette(colours);
}

void MainWindow::childEvent(QChildEvent* event) {
    QMainWindow::childEvent(event);
    // A bar set after the window was made, once it is about to show.
    if (event->polished() && event->child() == menuWidget()) applyThemeToMenuBar();
}

// Keys that no widget took travel on to the controllers of the window.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (ActionRouter::sendKeyEvent(event)) return event->accept();
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&MainWindow::closeRequested))) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The program quits once its termination has run; until then the window stays.
    event->ignore();
    Q_EMIT closeRequested();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    Q_EMIT frameChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Q_EMIT frameChanged();
}

}  // namespace tallowmere
