#pragma once

#include <any>
#include <optional>

#include "window/ActionPayload.h"

namespace tallowmere {

// An action with what it carries. Built only through of<A>(), whose
// parameter is the action's payload type, so a sender cannot hand over an
// object its receiver does not read; the receiver asks payload<A>() for the
// same type.
class ActionArguments {
public:
    template <Action A>
        requires(!actionCarriesPayload<A>)
    static ActionArguments of() {
        return ActionArguments(A, std::any());
    }
    template <Action A>
        requires actionCarriesPayload<A>
    static ActionArguments of(ActionPayloadType<A> payload) {
        return ActionArguments(A, std::any(std::move(payload)));
    }
    // An action known only at run time that carries nothing; none for one
    // that needs an object.
    static std::optional<ActionArguments> withoutPayload(Action action) {
        if (carriesPayload(action)) return std::nullopt;
        return ActionArguments(action, std::any());
    }

    Action action() const { return action_; }
    // What the action carries; none when these are the arguments of another action.
    template <Action A>
        requires actionCarriesPayload<A>
    const ActionPayloadType<A>* payload() const {
        if (action_ != A) return nullptr;
        return std::any_cast<ActionPayloadType<A>>(&payload_);
    }

private:
    ActionArguments(Action action, std::any payload) : action_(action), payload_(std::move(payload)) {}

    Action action_;
    std::any payload_;
};

}  // namespace tallowmere
