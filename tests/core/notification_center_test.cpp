/*
 * Tests NotificationCenter. post calls each matching observer synchronously, in subscription
 * order, before it returns. An observer subscribed with a sender hears only that sender's posts,
 * while one subscribed with nullptr hears all posts. Unsubscribing during delivery takes effect
 * within the same post, and a Subscription unsubscribes when it is destroyed.
 */
#include "core/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strido {
namespace {

TEST(NotificationCenter, DeliversSynchronouslyInSubscriptionOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.subscribe("DLBIN_CHECK", nullptr, [&](const Notification&) { calls.push_back("first"); });
    center.subscribe("DLBIN_CHECK", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.subscribe("OTHER", nullptr, [&](const Notification&) { calls.push_back("other"); });
    center.post("DLBIN_CHECK", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST(NotificationCenter, SenderFilterAndUserInfo) {
    NotificationCenter center;
    int mine = 0;
    int any = 0;
    int value = 0;
    const int senderA = 0;
    // Senders are compared by address, so two ints holding the same value still count as different
    // senders.
    const int senderB = 0;
    center.subscribe("E", &senderA, [&](const Notification&) { ++mine; });
    center.subscribe("E", nullptr, [&](const Notification& n) {
        ++any;
        value = std::any_cast<int>(n.userInfo.at("k"));
    });
    center.post(Notification{"E", &senderB, {{"k", 7}}});
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(value, 7);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsSkipped) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // second is declared before first's lambda, so the lambda can capture it by reference and read
    // the token once it is assigned.
    NotificationCenter::Token second = 0;
    NotificationCenter::Token first = 0;
    first = center.subscribe("E", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.unsubscribe(first);   // removes itself
        center.unsubscribe(second);  // and the next one
    });
    second = center.subscribe("E", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.subscribe("E", nullptr, [&](const Notification&) { calls.push_back("third"); });
    center.post("E", nullptr);
    center.post("E", nullptr);
    // Trace: on the first post, first runs and removes itself and second, so second is skipped and
    // third runs. The second post finds only third left.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
}

TEST(NotificationCenter, SubscriptionEndsWithItsOwner) {
    NotificationCenter center;
    int calls = 0;
    {
        Subscription sub(center, center.subscribe("E", nullptr, [&](const Notification&) { ++calls; }));
        center.post("E", nullptr);
    }
    center.post("E", nullptr);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace strido
