/*
 * Pins down how CompletionHandler wraps a callback. The static_asserts forbid building one empty
 * by default or from a literal nullptr, while ignoreCompletion converts to handlers of any
 * signature. The test shows that a handler may be called without checking, whether it was built
 * from an empty std::function, from a null function pointer, or left behind by a move.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <type_traits>

#include "foundation/CompletionHandler.h"

using namespace tallowmere;

namespace {

using Done = CompletionHandler<void()>;
using Answer = CompletionHandler<void(std::optional<int>)>;

// An empty completion cannot be written down; no answer is asked for by name.
static_assert(!std::is_default_constructible_v<Done>);
static_assert(!std::is_constructible_v<Done, std::nullptr_t>);
static_assert(!std::is_convertible_v<std::nullptr_t, Answer>);
static_assert(std::is_convertible_v<IgnoredCompletion, Done>);
static_assert(std::is_convertible_v<IgnoredCompletion, Answer>);
// A callable with a different signature is refused at compile time, not adapted.
static_assert(!std::is_convertible_v<std::function<void(bool)>, Done>);

TEST(CompletionHandler, EveryCompletionCanBeCalled) {
    Done ignored = ignoreCompletion;
    ignored();
    Done fromEmpty = std::function<void()>();
    fromEmpty();
    // Unlike a literal nullptr, a null pointer variable of function type converts, and the handler
    // it yields may still be called.
    void (*none)(std::optional<int>) = nullptr;
    Answer fromNullPointer = none;
    fromNullPointer(std::nullopt);

    int calls = 0;
    Done counted = [&] { ++calls; };
    Done moved = std::move(counted);
    counted();  // what a move leaves behind does nothing
    moved();
    EXPECT_EQ(calls, 1);

    std::optional<int> answered;
    Answer answer = [&](std::optional<int> value) { answered = value; };
    answer({});
    EXPECT_EQ(answered, std::nullopt);
    answer(7);
    EXPECT_EQ(answered, 7);
}

}  // namespace
