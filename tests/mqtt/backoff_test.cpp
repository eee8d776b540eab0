/*
 * Pins the backoff's wait sequence: doubling up to a ceiling, and back to the start after a reset.
 */
#include "backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::mqtt {
namespace {

using std::chrono::seconds;

TEST(Backoff, DoublesFromOneSecondUpToThirty) {
    Backoff backoff;
    std::vector<seconds> waits;
    for (int i = 0; i < 8; ++i) {
        waits.push_back(backoff.next());
    }
    // Doubling 16 s would give 32 s; the ceiling holds it at 30 s.
    EXPECT_EQ(waits, (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8),
                                           seconds(16), seconds(30), seconds(30), seconds(30)}));
}

TEST(Backoff, StartsAgainAtOneSecondAfterAConnection) {
    Backoff backoff;
    backoff.next();
    backoff.next();
    backoff.next();
    // Without the reset the next wait would be 8 s.
    backoff.reset();
    EXPECT_EQ(backoff.next(), seconds(1));
    EXPECT_EQ(backoff.next(), seconds(2));
}

} // namespace
} // namespace qv::mqtt
