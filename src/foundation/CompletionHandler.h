#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace tallowmere {

// What a caller passes where it wants no answer from a completion.
struct IgnoredCompletion {
    explicit constexpr IgnoredCompletion() = default;
};
inline constexpr IgnoredCompletion ignoreCompletion{};

template <typename Signature>
class CompletionHandler;

// A completion that can always be called. An empty braced list or a null
// pointer does not compile; a caller that wants no answer says so with
// `ignoreCompletion`; an empty function handed over at run time becomes one
// that does nothing.
template <typename... Args>
class CompletionHandler<void(Args...)> {
public:
    CompletionHandler() = delete;
    CompletionHandler(std::nullptr_t) = delete;
    CompletionHandler(IgnoredCompletion) : function_(doNothing) {}
    CompletionHandler(const CompletionHandler&) = default;
    CompletionHandler& operator=(const CompletionHandler&) = default;
    // What is left behind by a move can still be called.
    CompletionHandler(CompletionHandler&& other) noexcept : function_(std::exchange(other.function_, doNothing)) {}
    CompletionHandler& operator=(CompletionHandler&& other) noexcept {
        function_ = std::exchange(other.function_, doNothing);
        return *this;
    }

    template <typename Function>
        requires(!std::same_as<std::remove_cvref_t<Function>, CompletionHandler> &&
                 !std::same_as<std::remove_cvref_t<Function>, IgnoredCompletion> &&
                 !std::same_as<std::remove_cvref_t<Function>, std::nullptr_t> &&
                 std::is_invocable_v<std::decay_t<Function>&, Args...>)
    CompletionHandler(Function&& function) : function_(std::forward<Function>(function)) {
        if (!function_) function_ = doNothing;
    }

    void operator()(Args... arguments) const { function_(std::forward<Args>(arguments)...); }

    // There is always something to call.
    explicit operator bool() const noexcept { return true; }

private:
    static void doNothing(Args...) {}

    std::function<void(Args...)> function_;
};

}  // namespace tallowmere
