#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strido {

struct Notification {
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, std::any> userInfo;
};

// Named events delivered synchronously on the posting thread, to observers in the order they
// subscribed: what one layer tells others, such as the port discovery's arrivals and removals.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    // The application's default centre.
    static NotificationCenter& defaultCenter();

    // sender == nullptr observes the event from any sender.
    Token subscribe(const std::string& name, const void* sender, Observer observer);
    // Safe during delivery: an observer removed while an event is delivered is not called for it.
    void unsubscribe(Token token);
    void post(const Notification& notification);
    void post(const std::string& name, const void* sender);

private:
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        std::shared_ptr<Observer> observer;
    };
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

// Unsubscribes on destruction, so an object's subscriptions end with it.
class Subscription {
public:
    Subscription() = default;
    Subscription(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void reset();

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace strido
