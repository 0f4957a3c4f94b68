#pragma once

#include <memory>

namespace strido {

// Base of every delegate interface: it carries a liveness flag that senders watch, so a delegate
// (a window, a test fixture) that is destroyed is never called back.
class Trackable {
public:
    Trackable() = default;
    Trackable(const Trackable&) : alive_(std::make_shared<bool>(true)) {}
    Trackable& operator=(const Trackable&) { return *this; }
    virtual ~Trackable() { *alive_ = false; }

    std::weak_ptr<bool> aliveToken() const { return alive_; }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A non-owning reference to a delegate that reads as empty once the delegate is gone.
template <class T>
class DelegateRef {
public:
    DelegateRef() = default;
    DelegateRef(T* delegate) { reset(delegate); }  // NOLINT: implicit on purpose, like a plain pointer

    void reset(T* delegate) {
        ptr_ = delegate;
        alive_ = delegate != nullptr ? delegate->aliveToken() : std::weak_ptr<bool>{};
    }

    T* get() const {
        if (ptr_ == nullptr) return nullptr;
        const auto alive = alive_.lock();
        return alive && *alive ? ptr_ : nullptr;
    }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* other) const { return get() == other; }

private:
    T* ptr_ = nullptr;
    std::weak_ptr<bool> alive_;
};

}  // namespace strido
