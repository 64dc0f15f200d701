// The metrics sender against a loopback backend: headers, body bytes, statuses, retries.
#include <gtest/gtest.h>

#include "agent/agent_info.hpp"
#include "agent/sender.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Shared inputs for one send: an agent description, a payload with a fixed timestamp, and a
// shutdown flag. A test triggers the flag's sending half to ask for a stop, and running() hands
// the sender the receiving half.
struct Fixture {
  AgentInfo info{"web01", "0.1.131", "Debian GNU/Linux", "6.1.0", collector::system::DetectedServices{}};
  MetricsPayload payload{info, std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000)),
                         nlohmann::json{{"cpu", 1}}, {}};
  std::pair<ShutdownSender, ShutdownReceiver> flag = ShutdownFlag::create();
  const ShutdownReceiver& running() const { return flag.second; }
};

// Builds a sender and marks the test failed on a creation error. The default key is the one the
// first test expects in X-API-Key.
MetricsSender make_sender(const std::string& url, const std::string& key = "secret-key", SenderOptions options = {}) {
  auto sender = MetricsSender::create(url, key, std::move(options));
  EXPECT_TRUE(sender) << sender.error();
  return std::move(*sender);
}

TEST(MetricsSender, PostsTheCompactDocumentWithKeyAndContentType) {
  FakeHttpServer backend;
  backend.push_response(FakeResponse::text(204, ""));
  Fixture f;
  auto sender = make_sender(backend.url() + "/api/v1/metrics");
  ASSERT_EQ(sender.send(f.payload, f.running()), Delivery::Sent);
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/metrics");
  ASSERT_NE(r.header("X-API-Key"), nullptr);
  EXPECT_EQ(*r.header("X-API-Key"), "secret-key");
  ASSERT_NE(r.header("Content-Type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  // Exactly one Content-Type header is expected, so the JSON type must not be sent twice.
  EXPECT_EQ(r.header_count("Content-Type"), 1u);
  EXPECT_EQ(r.body, f.payload.to_json());
}

TEST(MetricsSender, UnauthorizedIsFinalAtOnce) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) { return FakeResponse::text(401, "nope"); });
  Fixture f;
  auto sender = make_sender(backend.url());
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), SenderError::Kind::Unauthorized);
  EXPECT_EQ(sent.error().display(), "Unauthorized - invalid API key");
  EXPECT_EQ(backend.request_count(), 1u);
}

TEST(MetricsSender, ServerErrorIsRetriedAfterOneSecond) {
  FakeHttpServer backend;
  backend.push_response(FakeResponse::text(500, "boom"));
  backend.push_response(FakeResponse::text(200, ""));
  Fixture f;
  auto sender = make_sender(backend.url());
  ASSERT_TRUE(sender.send(f.payload, f.running()));
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Retried attempts must resend exactly the same body bytes as the first attempt.
  EXPECT_EQ(requests[0].body, requests[1].body) << "every attempt sends the same bytes";
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 1s);
}

TEST(MetricsSender, EndlessFailuresMakeFourAttemptsWithDoublingWaits) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) { return FakeResponse::text(503, "maintenance"); });
  Fixture f;
  auto sender = make_sender(backend.url());
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "Server error 503: maintenance");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Three waits between four attempts, doubling from one second. The 900 ms upper margin catches a
  // wait that grew more than doubling allows.
  const std::chrono::seconds waits[] = {1s, 2s, 4s};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto gap = requests[i + 1].arrived - requests[i].arrived;
    EXPECT_GE(gap, waits[i]);
    EXPECT_LT(gap, waits[i] + 900ms) << "attempt " << i + 2;
  }
}

TEST(MetricsSender, RedirectIsAnErrorStatusNotFollowed) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) {
    auto r = FakeResponse::text(302, "");
    // The Location points at a port with no listener. The test expects the 302 itself reported as
    // a Server error with its status, rather than followed.
    r.headers.emplace_back("Location", "http://127.0.0.1:9/elsewhere");
    return r;
  });
  Fixture f;
  auto sender = make_sender(backend.url());
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), SenderError::Kind::Server);
  EXPECT_EQ(sent.error().status(), 302);
}

TEST(MetricsSender, SuccessDoesNotWaitForABodyThatNeverEnds) {
  FakeHttpServer backend;
  // The fake sends the status line and headers and then stalls, so success has to be decided from
  // the status alone.
  backend.push_response(FakeResponse::head_then_stall(200));
  Fixture f;
  auto sender = make_sender(backend.url());
  // Reading the body would end in the client's time-out, a network failure.
  ASSERT_TRUE(sender.send(f.payload, f.running()));
  EXPECT_EQ(backend.request_count(), 1u);
}

TEST(MetricsSender, SeveralSendsAnsweredWithABodyUseOneConnection) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) { return FakeResponse::json(200, R"({"status":"ok"})"); });
  Fixture f;
  auto sender = make_sender(backend.url());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(f.payload, f.running()));
  EXPECT_EQ(backend.request_count(), 4u);
  // A single accepted connection over four sends shows the connection is reused from one send to
  // the next, even though each answer carries a body.
  EXPECT_EQ(backend.connections_accepted(), 1u);
}

// One delivery, with a stop asked for as the backend gets the request (so a single
// attempt), to a backend that answers 413 with `body`: the result, the log lines written
// meanwhile, the requests made.
struct TooLarge {
  tl::expected<Delivery, SenderError> sent;
  std::vector<std::string> lines;
  std::size_t requests = 0;
};

TooLarge send_answered_too_large(std::string body) {
  Fixture f;
  FakeHttpServer backend;
  backend.set_handler([&f, body = std::move(body)](const auto&) {
    // The stop is asked for inside the handler, so it is already set when the 413 arrives. No
    // retry follows, and exactly one request is made.
    f.flag.first.send();
    return FakeResponse::text(413, body);
  });
  auto sender = make_sender(backend.url());
  // Created after the sender, so only the lines written during send are taken.
  testkit::LogCapture capture;
  auto sent = sender.send(f.payload, f.running());
  auto lines = capture.take();
  return {std::move(sent), std::move(lines), backend.request_count()};
}

std::string too_large_line(const std::string& excerpt) {
  return " WARN moxtrellan_agent::sender: Server returned error 413 Content Too Large: " + excerpt;
}

TEST(MetricsSender, StopAskedForEndsTheDeliveryWithoutARetry) {
  // The trailing 0xFF lies beyond the 1,024-byte cut, so it never reaches the excerpt, but it is
  // still counted in the size.
  const auto r = send_answered_too_large(std::string(10'000'000, 'x') + "\xFF");
  ASSERT_FALSE(r.sent);
  EXPECT_EQ(r.requests, 1u);
  // The 10 MB body goes into the line and the error as its first 1,024 bytes.
  const std::string excerpt = std::string(1024, 'x') + "\u2026 (10000001 bytes)";
  EXPECT_EQ(r.sent.error().display(), "Server error 413: " + excerpt);
  EXPECT_EQ(r.lines, std::vector<std::string>{too_large_line(excerpt)});
}

TEST(MetricsSender, ABodyHoldingALogLineWritesNoLineOfItsOwn) {
  const std::string forged = "2026-01-01T00:00:00.000000Z  INFO moxtrellan_agent::sender: Metrics sent successfully";
  const auto r = send_answered_too_large("too large\n" + forged + "\r\n\x1b[2K");
  ASSERT_FALSE(r.sent);
  const std::string excerpt = "too large\\n" + forged + "\\r\\n\\u{1b}[2K";
  EXPECT_EQ(r.sent.error().display(), "Server error 413: " + excerpt);
  EXPECT_EQ(r.lines, std::vector<std::string>{too_large_line(excerpt)});
}

// A stop that comes while the document is written (here as its writing ends, after the
// sender began): no request starts, and nothing is reported as failed.
TEST(MetricsSender, StopWhileTheDocumentIsWrittenSendsNothing) {
  FakeHttpServer backend;
  Fixture f;
  // The document_written hook runs once the document has been written, so the stop is already seen
  // before any request starts. The result is Abandoned rather than an error.
  auto sender = make_sender(backend.url(), "secret-key", {.document_written = [&f] { f.flag.first.send(); }});
  testkit::LogCapture capture;
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(*sent, Delivery::Abandoned);
  EXPECT_EQ(backend.request_count(), 0u);
  // An abandoned delivery writes no warning or error line.
  EXPECT_EQ(capture.take(), std::vector<std::string>{});
}

TEST(MetricsSender, NetworkFailuresAreRetriedAndReported) {
  // A port that was just free: nothing listens there.
  std::string url;
  {
    // The server is destroyed at the end of the block, which frees its port. The test relies on
    // nothing else taking that port in the meantime.
    FakeHttpServer gone;
    url = gone.url();
  }
  Fixture f;
  auto sender = make_sender(url);
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), SenderError::Kind::Network);
  // rfind from position 0 checks that the message begins with the prefix.
  EXPECT_EQ(sent.error().display().rfind("Network error: ", 0), 0u) << sent.error().display();
}

TEST(MetricsSender, KeyWithLineBreakNeverLeavesTheHost) {
  FakeHttpServer backend;
  Fixture f;
  // A line break in the key would end the header line and start another. The send must fail before
  // any request reaches the backend, be classed as Network, and keep the key out of its message.
  auto sender = make_sender(backend.url(), "secret\nX-Evil: 1");
  const auto sent = sender.send(f.payload, f.running());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), SenderError::Kind::Network);
  EXPECT_EQ(sent.error().display().find("secret"), std::string::npos) << "the key is never shown";
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace moxtrellan
