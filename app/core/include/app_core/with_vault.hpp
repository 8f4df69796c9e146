#pragma once
// The session lock and one step run on the open vault under it.
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace app_core {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNoVault = "no vault is open";

// A value behind a mutex. A holder that leaves by an exception may have left the value half
// changed, so the lock is poisoned from then on and every later taker is told so.
template <class T>
class Locked {
public:
    class Guard {
    public:
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

    private:
        friend class Locked;
        Guard(Locked* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Locked* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    // Waits for the lock; fails when a holder left it poisoned.
    std::expected<Guard, std::string> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
        return Guard(this, std::move(l));
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

namespace detail {
template <class R>
struct StepResult {
    using type = R;
    static std::expected<R, std::string> wrap(R&& r) { return std::move(r); }
};
template <>
struct StepResult<void> {
    using type = void;
};
template <class R>
struct StepResult<std::expected<R, std::string>> {
    using type = R;
    static std::expected<R, std::string> wrap(std::expected<R, std::string>&& r) { return std::move(r); }
};
}  // namespace detail

// Runs `step` on the open session under the session lock. A step may return a value or a
// std::expected<_, std::string>; its error passes through unchanged.
template <class Session, class Step>
auto with_vault(Locked<std::optional<Session>>& slot, Step&& step)
    -> std::expected<typename detail::StepResult<std::invoke_result_t<Step, Session&>>::type, std::string> {
    using Raw = std::invoke_result_t<Step, Session&>;
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    if (!**guard) return std::unexpected(std::string(kNoVault));
    if constexpr (std::is_void_v<Raw>) {
        step(***guard);
        return {};
    } else {
        return detail::StepResult<Raw>::wrap(step(***guard));
    }
}

}  // namespace app_core
