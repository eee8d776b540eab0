#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace qv::mqtt {

// One reading on its way to the broker.
struct QueuedMessage {
    std::string topic;
    std::string payload;
    int address = 0; // the sensor it is about, for the counts of each sensor
    int mid = 0;     // libmosquitto's message id while the message is in flight
};

// The readings not yet confirmed by the broker, oldest first. The messages in flight (handed to
// the connection, PUBACK awaited) are always the oldest ones; the rest wait their turn. A message
// leaves only on its PUBACK, so a connection lost with messages in flight sends them again, in
// the same order, on the next one. Past the bound the oldest waiting message is dropped and
// counted. Not thread-safe: the publisher guards it.
class PublishQueue {
public:
    explicit PublishQueue(std::size_t limit) : limit_(limit) {}

    // Adds a message at the end, dropping the oldest one first when the queue is full. The
    // dropped one is the oldest waiting message; only when every message is in flight (a bound
    // no larger than the flight window) is it the oldest in flight.
    void push(QueuedMessage message);

    // The oldest message not yet in flight, or nullptr.
    const QueuedMessage* nextToSend() const;
    // The message nextToSend() gave is now in flight under mid.
    void markSent(int mid);
    // The broker confirmed mid: the address of the message it confirmed, or nothing for a mid
    // this queue does not hold (a status message, or a message dropped while in flight).
    std::optional<int> acknowledge(int mid);
    // The connection is gone: every message in flight waits again, in its place.
    void returnInFlight();

    std::size_t size() const { return messages_.size(); }
    std::size_t inFlight() const { return inFlight_; }
    std::size_t dropped() const { return dropped_; }
    bool empty() const { return messages_.empty(); }
    // The same counts for the messages of one sensor.
    std::size_t size(int address) const;
    std::size_t dropped(int address) const;

private:
    std::size_t limit_;
    std::deque<QueuedMessage> messages_;
    std::size_t inFlight_ = 0; // messages_[0, inFlight_) are in flight
    std::size_t dropped_ = 0;
    std::map<int, std::size_t> droppedByAddress_;
};

} // namespace qv::mqtt
