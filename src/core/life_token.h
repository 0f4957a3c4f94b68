#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace strido {

namespace detail {
struct LifeState {
    std::recursive_mutex mutex;
    bool alive = true;
};
}  // namespace detail

// What a deferred call (a posted task, a delegate reference, a background thread's hand-over) holds to
// learn whether the object it would reach still exists. Copyable and safe on any thread; a default one
// watches nothing and is never alive.
class LifeWatch {
public:
    LifeWatch() = default;

    bool alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->alive;
    }

    // Runs fn only while the life lasts, holding it open meanwhile: an end() on another thread waits for
    // fn to return. Returns whether fn ran.
    template <class Fn>
    bool whileAlive(Fn&& fn) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->alive) return false;
        std::forward<Fn>(fn)();
        return true;
    }

private:
    friend class LifeToken;
    explicit LifeWatch(std::shared_ptr<detail::LifeState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::LifeState> state_;
};

// The one liveness idiom of the code base: an object holds a LifeToken and hands out watches of it.
// The owner calls end() first thing in its destructor, before any member is torn down, so nothing
// reaches it while it is half destroyed; the token's own destructor ends it too for owners with
// nothing to tear down. A copied object starts a life of its own.
class LifeToken {
public:
    LifeToken() : state_(std::make_shared<detail::LifeState>()) {}
    ~LifeToken() { end(); }
    LifeToken(const LifeToken&) : LifeToken() {}
    LifeToken& operator=(const LifeToken&) { return *this; }

    // From here on every watch reads "gone"; waits for a whileAlive call running on another thread.
    void end() {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    // Ends the current life and starts a new one: watches handed out so far read "gone", new ones
    // follow the new life. For calls that only the latest round of some work may make.
    void renew() {
        end();
        state_ = std::make_shared<detail::LifeState>();
    }
    bool alive() const { return LifeWatch(state_).alive(); }
    LifeWatch watch() const { return LifeWatch(state_); }

private:
    std::shared_ptr<detail::LifeState> state_;
};

}  // namespace strido
