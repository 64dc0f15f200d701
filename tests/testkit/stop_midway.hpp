#pragma once
#include <stop_token>

#include "collector/traits.hpp"
#include "testkit/tcp_relay.hpp"

namespace moxtrellan::testkit {

// What becomes of the request under way once the stop is requested.
enum class HeldAnswer {
  Delivered,  // the server's answer is let through
  Lost,       // the connection is closed instead: the request fails
};

// For a collector that reaches its server through `relay` and was given `stop`'s token:
// starts a collection with the server's answers held, requests the stop once the first
// request has reached the server, then lets the answer through or closes the connection.
// Expects (gtest) that the collection ends as abandoned and that nothing more is sent to
// the server, nor a connection opened, by it or by a collection and a health check asked
// after the stop.
void expect_nothing_sent_after_a_stop_midway(collector::Collector& collector, TcpRelay& relay,
                                             std::stop_source& stop, HeldAnswer then = HeldAnswer::Delivered);

}  // namespace moxtrellan::testkit
