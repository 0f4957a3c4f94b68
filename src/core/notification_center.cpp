/*
 * Keeps subscriptions in a vector in subscription order and delivers each post synchronously by
 * scanning that vector. A Subscription ties one token to a centre and removes it when reset, moved
 * over or destroyed. Tokens come from a counter starting at 1, so a Subscription holding token 0
 * stands for no subscription.
 */
#include "core/notification_center.h"

#include <algorithm>

namespace strido {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::subscribe(const std::string& name, const void* sender,
                                                        Observer observer) {
    // Tokens come from a counter and are not handed out again, so unsubscribing with a stale token
    // removes nothing.
    const Token token = nextToken_++;
    entries_.push_back({token, name, sender, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::unsubscribe(Token token) {
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& notification) {
    // Deliver over a snapshot of the matching tokens; each is looked up again before its call so that
    // an observer removed by an earlier one in the same delivery is skipped.
    std::vector<Token> targets;
    for (const auto& e : entries_) {
        // A subscription made with nullptr matches every sender, but not the other way round. An
        // observer of sender A is not called for a post whose sender is nullptr, because A differs
        // from nullptr.
        if (e.name == notification.name && (e.sender == nullptr || e.sender == notification.sender)) {
            targets.push_back(e.token);
        }
    }
    for (const Token token : targets) {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [token](const Entry& e) { return e.token == token; });
        if (found == entries_.end()) continue;
        const auto observer = found->observer;  // keeps it alive if it unsubscribes itself
        (*observer)(notification);
    }
}

void NotificationCenter::post(const std::string& name, const void* sender) {
    post(Notification{name, sender, {}});
}

Subscription::Subscription(Subscription&& other) noexcept : center_(other.center_), token_(other.token_) {
    other.center_ = nullptr;
    other.token_ = 0;
}

// Without the self check, reset() would end the subscription before its own token was copied back
// into it.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        token_ = other.token_;
        other.center_ = nullptr;
        other.token_ = 0;
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

// Unsubscribing a token that is already gone does nothing, so reset() may run any number of times.
void Subscription::reset() {
    if (center_ != nullptr) center_->unsubscribe(token_);
    center_ = nullptr;
    token_ = 0;
}

}  // namespace strido
