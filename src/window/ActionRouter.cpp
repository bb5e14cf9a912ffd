/*
 * Builds the ordered list of objects that may carry out an action or a key event, and hands the
 * work to the first willing one. The list is rebuilt on every query from the current key window,
 * main window and focus, so a focus change takes effect at once. append() keeps each object only
 * at its first position. targetForAction and sendKeyEvent walk the same list and consider only the
 * objects that are ActionTargets.
 */
#include "window/ActionRouter.h"

#include <QWidget>
#include <algorithm>
#include <deque>

#include "platform/desktop/Application.h"
#include "platform/desktop/ViewController.h"

namespace tallowmere {

namespace {

// Null entries are skipped, and a repeat keeps its earlier, higher-priority place.
void append(std::vector<QObject*>& chain, QObject* object) {
    if (object && std::find(chain.begin(), chain.end(), object) == chain.end()) chain.push_back(object);
}

// The outermost controllers whose views lie in the window, in the order of
// its widgets.
std::vector<desktop::ViewController*> outermostControllers(QWidget* window) {
    // A window that is itself a controller's view has that controller as its only outermost one.
    if (auto* own = desktop::ViewController::controllerOf(window)) return {own};
    std::vector<desktop::ViewController*> found;
    // Breadth-first: descent stops at a widget with a controller, whose inner controllers come
    // later through children(), and never enters a child window.
    std::deque<QWidget*> widgets{window};
    while (!widgets.empty()) {
        QWidget* widget = widgets.front();
        widgets.pop_front();
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow()) continue;
            if (auto* controller = desktop::ViewController::controllerOf(child)) {
                found.push_back(controller);
            } else {
                widgets.push_back(child);
            }
        }
    }
    return found;
}

// The controllers of the window's content, outer ones before inner ones;
// a child controller shown in another window (a sheet) is not among them.
void appendContentControllers(std::vector<QObject*>& chain, QWidget* window) {
    std::deque<desktop::ViewController*> controllers;
    for (auto* controller : outermostControllers(window)) controllers.push_back(controller);
    while (!controllers.empty()) {
        desktop::ViewController* controller = controllers.front();
        controllers.pop_front();
        append(chain, controller);
        for (auto* child : controller->children()) {
            // Only loaded children shown in this same window are queued, and the children of a
            // skipped one are never reached.
            if (child->isViewLoaded() && child->view()->window() == window) controllers.push_back(child);
        }
    }
}

}  // namespace

std::vector<QObject*> ActionRouter::windowChain(QWidget* window) {
    std::vector<QObject*> chain;
    if (!window) return chain;
    QWidget* widget = window->focusWidget();
    // A focus widget that belongs to another window does not count; the walk then starts at the
    // window.
    if (!widget || widget->window() != window) widget = window;
    // The walk stops after the window itself, so no widget outside it joins the chain.
    for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        append(chain, widget);
        append(chain, desktop::ViewController::controllerOf(widget));
    }
    // Whatever has the focus, or when nothing has, the window hands on to
    // the controllers of its content.
    appendContentControllers(chain, window);
    return chain;
}

std::vector<QObject*> ActionRouter::responderChain() {
    auto& application = desktop::Application::shared();
    std::vector<QObject*> chain = windowChain(application.keyWindow());
    QWidget* mainWindow = application.mainWindow();
    // Objects the two windows share stay at their key-window place.
    if (mainWindow && mainWindow != application.keyWindow()) {
        for (QObject* object : windowChain(mainWindow)) append(chain, object);
    }
    append(chain, &application);
    append(chain, application.delegate());
    return chain;
}

ActionTarget* ActionRouter::targetForAction(Action action) {
    for (QObject* object : responderChain()) {
        auto* target = dynamic_cast<ActionTarget*>(object);
        if (target && target->respondsToAction(action)) return target;
    }
    return nullptr;
}

bool ActionRouter::sendKeyEvent(QKeyEvent* event) {
    for (QObject* object : responderChain()) {
        auto* target = dynamic_cast<ActionTarget*>(object);
        if (target && target->handleKeyEvent(event)) return true;
    }
    return false;
}

void sendActionToTarget(const ActionArguments& arguments) {
    ActionTarget* target = ActionRouter::targetForAction(arguments.action());
    if (!target) return;
    target->performAction(arguments.action(), arguments);
}

}  // namespace tallowmere
