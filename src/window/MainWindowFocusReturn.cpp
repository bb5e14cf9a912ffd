#include "window/MainWindowFocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tallowmere {
namespace {

// A window that holds the keys while shown: not a menu, a tooltip or a splash.
bool takesKeys(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Drawer;
}

}  // namespace

MainWindowFocusReturn::MainWindowFocusReturn(QWidget* mainWindow, QObject* parent)
    : QObject(parent), mainWindow_(mainWindow) {
    if (qApp) qApp->installEventFilter(this);
}

MainWindowFocusReturn::~MainWindowFocusReturn() {
    if (qApp) qApp->removeEventFilter(this);
}

bool MainWindowFocusReturn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Hide || scheduled_ || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == mainWindow_ || !takesKeys(widget)) return false;
    // Once the window is gone and whatever it opened or closed in turn has shown itself.
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        returnFocus();
    });
    return false;
}

void MainWindowFocusReturn::returnFocus() {
    if (!mainWindow_ || !mainWindow_->isVisible() || mainWindow_->isMinimized()) return;
    // Another window of ours still open keeps the keys (or takes them itself).
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != mainWindow_ && window->isVisible() && takesKeys(window)) return;
    }
    mainWindow_->activateWindow();
}

}  // namespace tallowmere
