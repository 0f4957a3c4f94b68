#pragma once

#include "core/life_token.h"

namespace strido {

// Base of every delegate interface: the life that senders watch, so a delegate (a window, a manager, a
// test fixture) that is destroyed is never called back. Inherited virtually, so an object that is the
// delegate of several senders has one life. A delegate whose destruction could make a sender call it
// (it cancels work, closes a port) calls endLife() first thing in its destructor.
class Trackable {
public:
    LifeWatch lifeWatch() const { return life_.watch(); }

protected:
    Trackable() = default;
    Trackable(const Trackable&) = default;
    Trackable& operator=(const Trackable&) = default;
    virtual ~Trackable() = default;

    void endLife() { life_.end(); }

private:
    LifeToken life_;
};

// A non-owning reference to a delegate that reads as empty once the delegate's life has ended. Main
// thread only, like the delegate calls themselves.
template <class T>
class DelegateRef {
public:
    DelegateRef() = default;
    DelegateRef(T* delegate) { reset(delegate); }  // NOLINT: implicit on purpose, like a plain pointer

    void reset(T* delegate) {
        ptr_ = delegate;
        life_ = delegate != nullptr ? delegate->lifeWatch() : LifeWatch{};
    }

    T* get() const { return ptr_ != nullptr && life_.alive() ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* other) const { return get() == other; }

private:
    T* ptr_ = nullptr;
    LifeWatch life_;
};

}  // namespace strido
