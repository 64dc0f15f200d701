/*
 * Checks that a stop requested in the middle of a collection ends it as abandoned and keeps the
 * collector from sending anything further. The relay holds the server's answers, so the stop can
 * be placed while the first request is still waiting for its answer. Byte and connection counts
 * taken at the stop are then compared with the counts after a further collection and a health
 * check.
 */
#include "testkit/stop_midway.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace moxtrellan::testkit {

namespace {

std::string shown(const collector::Result<nlohmann::json>& result) {
  // On success the text is "collected " plus the JSON, so a collection that wrongly succeeds can
  // never equal the abandoned error's display.
  return result ? "collected " + result->dump() : result.error().display();
}

}  // namespace

void expect_nothing_sent_after_a_stop_midway(collector::Collector& collector, TcpRelay& relay,
                                             std::stop_source& stop, HeldAnswer then) {
  // Holding starts before the collection, so the first answer cannot arrive before the stop is
  // requested.
  relay.hold();
  // The baseline makes the wait count only the bytes of this collection.
  const auto before = relay.client_bytes();
  auto collection = std::async(std::launch::async, [&] { return collector.collect(); });
  EXPECT_TRUE(relay.wait_for_client_bytes(before + 1, std::chrono::seconds(20)))
      << "the collection sent no request; the stop below comes before it";
  stop.request_stop();
  const auto connections = relay.connections();
  // The collection waits for the answer to its first request, held until now: whatever
  // comes after this is sent after the stop.
  const auto at_stop = relay.client_bytes();
  // For Lost, the connections are already closed when release runs, so the kept answer is dropped
  // rather than delivered.
  if (then == HeldAnswer::Lost) relay.close_connections();
  relay.release();

  const auto stopped = collection.get();
  EXPECT_EQ(relay.client_bytes(), at_stop) << "bytes sent after the stop by the collection under way";
  const auto abandoned = collector::collection_abandoned().display();
  EXPECT_EQ(shown(stopped), abandoned);
  // A collection and a health check asked after the stop must be refused without any traffic.
  EXPECT_EQ(shown(collector.collect()), abandoned);
  EXPECT_EQ(collector.health_check().display(), collector::health_check_abandoned().display());
  EXPECT_EQ(relay.client_bytes(), at_stop) << "bytes sent by a collection or health check asked after the stop";
  EXPECT_EQ(relay.connections(), connections) << "connections opened after the stop";
}

}  // namespace moxtrellan::testkit
