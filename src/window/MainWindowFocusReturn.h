#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tallowmere {

// Gives the main window the keys back when another window of the program
// (a sheet, an alert, a file dialog, the preferences) closes and no other
// takes them. A window manager does this itself; without one the keyboard
// focus falls to the root window, and keys go nowhere until a click.
class MainWindowFocusReturn : public QObject {
    Q_OBJECT
public:
    // Watches every window of the application on behalf of `mainWindow`.
    explicit MainWindowFocusReturn(QWidget* mainWindow, QObject* parent = nullptr);
    ~MainWindowFocusReturn() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void returnFocus();

    QPointer<QWidget> mainWindow_;
    bool scheduled_ = false;
};

}  // namespace tallowmere
