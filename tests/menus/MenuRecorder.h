#pragma once

#include <QObject>
#include <optional>
#include <set>
#include <vector>

#include "platform/desktop/Application.h"
#include "window/ActionTarget.h"

namespace tallowmere::test {

// Stands at the end of the action chain as the application's delegate and
// records every window command it is sent, with its first object.
class RecordingActionTarget : public QObject, public ActionTarget {
public:
    struct Received {
        Action action;
        ActionArguments arguments;
    };

    RecordingActionTarget() { desktop::Application::shared().setDelegate(this); }
    ~RecordingActionTarget() override { desktop::Application::shared().setDelegate(nullptr); }

    bool respondsToAction(Action) const override { return true; }
    void performAction(Action action, const ActionArguments& arguments) override {
        received.push_back({action, arguments});
    }
    bool validateAction(Action action) const override { return !unavailable.count(action); }

    std::optional<Action> lastAction() const {
        if (received.empty()) return std::nullopt;
        return received.back().action;
    }
    // What the last command carried; none when it was another action.
    template <Action A>
    const ActionPayloadType<A>* lastPayload() const {
        if (received.empty()) return nullptr;
        return received.back().arguments.payload<A>();
    }

    std::vector<Received> received;
    // The commands it cannot carry out now.
    std::set<Action> unavailable;
};

}  // namespace tallowmere::test
