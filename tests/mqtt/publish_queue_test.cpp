#include "publish_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::mqtt {
namespace {

QueuedMessage Reading(int n, int address = 2) {
    return {"wind/" + std::to_string(address) + "/state", std::to_string(n), address};
}

// Sends everything waiting, as the publisher does on a connection, giving mids from firstMid.
std::vector<std::string> SendAll(PublishQueue& queue, int firstMid, std::size_t window = 100) {
    std::vector<std::string> sent;
    int mid = firstMid;
    while (queue.inFlight() < window) {
        const QueuedMessage* m = queue.nextToSend();
        if (m == nullptr) {
            break;
        }
        sent.push_back(m->payload);
        queue.markSent(mid++);
    }
    return sent;
}

TEST(PublishQueue, KeepsAMessageUntilItsAcknowledgement) {
    PublishQueue queue(10);
    queue.push(Reading(1));
    queue.push(Reading(2));
    EXPECT_EQ(SendAll(queue, 1), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(queue.nextToSend(), nullptr);
    EXPECT_TRUE(queue.acknowledge(1));
    EXPECT_EQ(queue.size(), 1U);
    EXPECT_FALSE(queue.acknowledge(1)) << "a second PUBACK for the same mid removes nothing";
    EXPECT_FALSE(queue.acknowledge(99));
    EXPECT_TRUE(queue.acknowledge(2));
    EXPECT_TRUE(queue.empty());
}

TEST(PublishQueue, SendsTheUnconfirmedAgainInOrderAfterALostConnection) {
    PublishQueue queue(10);
    for (int n = 1; n <= 5; ++n) {
        queue.push(Reading(n));
    }
    SendAll(queue, 1, 3); // 1, 2, 3 in flight
    EXPECT_TRUE(queue.acknowledge(1));
    queue.returnInFlight();
    queue.push(Reading(6));
    EXPECT_EQ(SendAll(queue, 50), (std::vector<std::string>{"2", "3", "4", "5", "6"}));
    EXPECT_FALSE(queue.acknowledge(2)) << "mids of the lost connection are forgotten";
    EXPECT_EQ(queue.dropped(), 0U);
}

TEST(PublishQueue, DropsTheOldestWaitingPastTheBound) {
    PublishQueue queue(3);
    for (int n = 1; n <= 7; ++n) {
        queue.push(Reading(n));
    }
    EXPECT_EQ(queue.size(), 3U);
    EXPECT_EQ(queue.dropped(), 4U);
    EXPECT_EQ(SendAll(queue, 1), (std::vector<std::string>{"5", "6", "7"}));
}

TEST(PublishQueue, KeepsMessagesInFlightWhenDroppingWaitingOnes) {
    PublishQueue queue(3);
    queue.push(Reading(1));
    SendAll(queue, 1); // 1 in flight
    for (int n = 2; n <= 5; ++n) {
        queue.push(Reading(n));
    }
    // 1 is on the wire; the oldest waiting (2, then 3) made room.
    EXPECT_EQ(queue.dropped(), 2U);
    EXPECT_TRUE(queue.acknowledge(1));
    EXPECT_EQ(SendAll(queue, 2), (std::vector<std::string>{"4", "5"}));
}

// Two sensors share the queue; each one's readings are counted apart: which were confirmed,
// dropped past the bound, and still waiting.
TEST(PublishQueue, CountsTheReadingsOfEachSensor) {
    PublishQueue queue(4);
    queue.push(Reading(1, 2));
    queue.push(Reading(2, 3));
    SendAll(queue, 1); // both in flight
    EXPECT_EQ(queue.acknowledge(1), 2) << "the confirmed reading names its sensor";
    EXPECT_EQ(queue.acknowledge(2), 3);
    EXPECT_EQ(queue.acknowledge(2), std::nullopt);
    for (int n = 3; n <= 8; ++n) {
        queue.push(Reading(n, n % 2 == 0 ? 2 : 3));
    }
    // 3 (sensor 3) and 4 (sensor 2) made room for 7 and 8.
    EXPECT_EQ(queue.dropped(2), 1U);
    EXPECT_EQ(queue.dropped(3), 1U);
    EXPECT_EQ(queue.size(2), 2U);
    EXPECT_EQ(queue.size(3), 2U);
    EXPECT_EQ(queue.dropped(7), 0U) << "a sensor never seen";
    EXPECT_EQ(queue.size(7), 0U);
}

TEST(PublishQueue, DropsTheOldestInFlightWhenNothingWaits) {
    PublishQueue queue(2);
    queue.push(Reading(1));
    queue.push(Reading(2));
    SendAll(queue, 1);
    queue.push(Reading(3));
    EXPECT_EQ(queue.dropped(), 1U);
    EXPECT_FALSE(queue.acknowledge(1)) << "the dropped message is no longer awaited";
    EXPECT_TRUE(queue.acknowledge(2));
    EXPECT_EQ(SendAll(queue, 3), (std::vector<std::string>{"3"}));
}

} // namespace
} // namespace qv::mqtt
