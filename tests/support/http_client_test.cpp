/*
 * Exercises HttpClient against FakeHttpServer. The tests cover which headers go out and how
 * status, headers and bodies come back. They cover when a body is skipped or drained, and how time
 * limits, stop requests, transport failures and bad input map to HttpError kinds. Connection reuse
 * and the setup checks on PEM material are tested too. Each test starts a server, queues scripted
 * answers or sets a handler, and sends requests built by the helpers below. It then checks both
 * the client's results and the server's record of requests and accepted connections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "collector/settings.hpp"
#include "support/http_client.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/loopback_port.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::support {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Defaults to a 10 s limit. The timeout argument always overrides options.timeout; every other
// field of options is kept.
HttpClient make_client(std::chrono::milliseconds timeout = 10s, HttpClientOptions options = {}) {
  options.timeout = timeout;
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().message;
  return std::move(*client);
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

// A nullopt body means a POST with no body at all; the first test checks that it arrives with
// Content-Length 0.
HttpRequest post(std::string url, std::optional<std::string> body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  return request;
}

// Sorting lets the comparison ignore the order in which headers arrived.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HttpClient, RequestsCarryOnlyTheGivenHeaders) {
  FakeHttpServer server;
  auto client = make_client();

  auto request = get(server.url() + "/api/v1/commands?x=1");
  request.headers = {{"X-API-Key", "secret"}};
  ASSERT_TRUE(client.send(request));

  // The acknowledgement: a POST with nothing in it.
  request = post(server.url() + "/ack", std::nullopt);
  request.headers = {{"X-API-Key", "secret"}};
  ASSERT_TRUE(client.send(request));

  // A JSON document large enough that curl would ask for "100-continue" on its own.
  const std::string document = "{\"data\":\"" + std::string(2 << 20, 'a') + "\"}";
  request = post(server.url() + "/api/v1/metrics", document);
  request.headers = {{"X-API-Key", "secret"}, {"Content-Type", "application/json"}};
  ASSERT_TRUE(client.send(request));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/commands?x=1");
  // A GET carries Host plus the given headers only; no User-Agent, Accept or other default header
  // appears.
  EXPECT_EQ(sorted(seen[0].header_names()), (std::vector<std::string>{"Host", "X-API-Key"}));
  EXPECT_EQ(*seen[0].header("X-API-Key"), "secret");

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/ack");
  EXPECT_EQ(sorted(seen[1].header_names()), (std::vector<std::string>{"Content-Length", "Host", "X-API-Key"}));
  EXPECT_EQ(*seen[1].header("Content-Length"), "0");
  EXPECT_EQ(seen[1].body, "");

  // Expect is absent from the recorded names, so the client sent the large body without waiting
  // for 100 Continue.
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(sorted(seen[2].header_names()),
            (std::vector<std::string>{"Content-Length", "Content-Type", "Host", "X-API-Key"}));
  // The caller's Content-Type is sent once, not added a second time by the client.
  EXPECT_EQ(seen[2].header_count("Content-Type"), 1u);
  EXPECT_EQ(*seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].body, document);
}

TEST(HttpClient, HeadersKeepOrderRepeatsAndEmptyValues) {
  FakeHttpServer server;
  // The user_agent option adds a User-Agent header, which the previous test's client did not send.
  auto client = make_client(10s, HttpClientOptions{.user_agent = "moxtrellan-agent/test"});
  auto request = get(server.url());
  // A tab inside a value and an empty value are both accepted, and a repeated name is sent twice.
  request.headers = {{"Authorization", "Bearer a\tb"}, {"X-Twice", "1"}, {"X-Twice", "2"}, {"X-Empty", ""}};
  ASSERT_TRUE(client.send(request));
  const auto seen = server.requests().at(0);
  EXPECT_EQ(*seen.header("Authorization"), "Bearer a\tb");
  EXPECT_EQ(seen.header_count("X-Twice"), 2u);
  ASSERT_NE(seen.header("X-Empty"), nullptr);
  EXPECT_EQ(*seen.header("X-Empty"), "");
  EXPECT_EQ(*seen.header("User-Agent"), "moxtrellan-agent/test");
}

TEST(HttpClient, AnswersCarryStatusHeadersAndBody) {
  FakeHttpServer server;
  auto client = make_client();
  struct Case {
    FakeResponse answer;
    long status;
    std::string body;
  };
  auto with_header = FakeResponse::json(200, "{\"commands\":[]}");
  with_header.headers.emplace_back("X-Request-Id", "abc");
  auto chunked = FakeResponse::text(503, "");
  chunked.headers.emplace_back("Transfer-Encoding", "chunked");
  // Chunks of 5 and 6 bytes, "maint" and "enance", join to "maintenance", followed by the
  // zero-length last chunk.
  chunked.body = "5\r\nmaint\r\n6\r\nenance\r\n0\r\n\r\n";
  const std::vector<Case> cases = {
      {with_header, 200, "{\"commands\":[]}"},
      {FakeResponse::text(204, ""), 204, ""},
      {FakeResponse::text(404, "no such page"), 404, "no such page"},
      {FakeResponse::text(500, "boom"), 500, "boom"},
      {chunked, 503, "maintenance"},
      {FakeResponse::text(599, "odd"), 599, "odd"},
  };
  // All answers are queued first. The server uses them in order, one per request, so each response
  // below pairs with the case at the same index.
  for (const auto& c : cases) server.push_response(c.answer);
  for (const auto& c : cases) {
    const auto response = client.send(get(server.url() + "/x"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->body_error.has_value());
    EXPECT_FALSE(response->body_skipped);
  }
  ASSERT_EQ(server.request_count(), cases.size());
}

TEST(HttpClient, RedirectIsAnAnswerNotFollowed) {
  FakeHttpServer server;
  auto client = make_client();
  // The Location points back at the same server, yet it records only one request, so the redirect
  // was not followed.
  auto redirect = FakeResponse::text(302, "moved");
  redirect.headers.emplace_back("Location", server.url() + "/elsewhere");
  server.push_response(redirect);
  const auto response = client.send(get(server.url() + "/here"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  // header() matches the name regardless of case: lowercase "location" finds the Location header.
  EXPECT_EQ(*response->header("location"), server.url() + "/elsewhere");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, SkippedBodyIsNotWaitedFor) {
  FakeHttpServer server;
  // A body announced as longer than what is drained, of which nothing comes: skipping
  // must not wait for it. A skipped body that cannot be read is no error, so only the
  // wait would tell; the time limit is far beyond the test's own, so a client that
  // waited would fail the test by its time-out.
  auto client = make_client(1h);
  // SkipOnSuccessOrUnauthorized skips the body for both 200 and 401.
  for (long status : {200L, 401L}) {
    server.push_response(FakeResponse::head_then_stall(static_cast<int>(status)));
    auto request = post(server.url() + "/api/v1/metrics", "{}");
    request.body_mode = BodyMode::SkipOnSuccessOrUnauthorized;
    const auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, status);
    EXPECT_TRUE(response->body_skipped);
    EXPECT_FALSE(response->body_error.has_value());
  }

  struct Case {
    BodyMode mode;
    long status;
    bool skipped;
  };
  // A body is skipped only when the status falls in the mode's set. SkipOnSuccess leaves 401 and
  // 500 unskipped, SkipOnUnauthorized leaves 200 unskipped, and Read never skips.
  const Case cases[] = {
      {BodyMode::SkipOnSuccess, 401, false},           {BodyMode::SkipOnSuccess, 500, false},
      {BodyMode::SkipOnUnauthorized, 200, false},      {BodyMode::SkipOnUnauthorized, 401, true},
      {BodyMode::SkipOnSuccessOrUnauthorized, 404, false}, {BodyMode::Read, 200, false},
  };
  for (const auto& c : cases) {
    server.push_response(FakeResponse::text(static_cast<int>(c.status), "why"));
    auto request = get(server.url());
    request.body_mode = c.mode;
    const auto response = client.send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body_skipped, c.skipped) << c.status;
    EXPECT_EQ(response->body, c.skipped ? "" : "why");
  }

}

TEST(HttpClient, SkippedBodyUpTo64KiBIsDrainedSoTheConnectionServesTheNextRequest) {
  FakeHttpServer server;
  auto client = make_client();
  auto chunked_over_limit = FakeResponse::text(200, "");
  chunked_over_limit.headers.emplace_back("Transfer-Encoding", "chunked");
  // The chunk size is written in hex: one chunk of kDrainedBodyBytes + 1 bytes, just over the
  // drain limit.
  chunked_over_limit.body = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", kDrainedBodyBytes + 1,
                                        std::string(kDrainedBodyBytes + 1, 'c'));
  struct Case {
    FakeResponse answer;
    bool reused;
  };
  // Bodies up to kDrainedBodyBytes are drained and the connection is reused. One byte more,
  // whether announced by Content-Length or sent as a chunk, makes the client drop the connection.
  const std::vector<Case> cases = {
      {FakeResponse::text(204, ""), true},
      {FakeResponse::json(200, "{\"status\":\"ok\"}"), true},
      {FakeResponse::text(401, "denied"), true},
      {FakeResponse::text(200, std::string(kDrainedBodyBytes, 'x')), true},
      {FakeResponse::text(200, std::string(kDrainedBodyBytes + 1, 'x')), false},
      {chunked_over_limit, false},
  };
  for (const auto& c : cases) {
    server.push_response(c.answer);
    auto request = post(server.url() + "/api/v1/metrics", "{}");
    request.body_mode = BodyMode::SkipOnSuccessOrUnauthorized;
    const auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_TRUE(response->body_skipped);
    EXPECT_FALSE(response->body_error.has_value());
    // A follow-up request shows whether the connection was kept: the last two recorded requests
    // share a connection id only if it was.
    ASSERT_TRUE(client.send(get(server.url() + "/next")));
    const auto seen = server.requests();
    EXPECT_EQ(seen.at(seen.size() - 1).connection == seen.at(seen.size() - 2).connection, c.reused)
        << c.answer.status << " with " << c.answer.body.size() << " body bytes";
  }
}

// A skipped body that stalls is given up after about kDrainTime: the answer is still a
// success, and its connection is not used again.
TEST(HttpClient, SkippedBodyThatStallsIsGivenUpWithinTheDrainTime) {
  FakeHttpServer server;
  // Announces 100 bytes but sends only 10 and then nothing, so the drain stalls.
  server.push_response(FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
  auto client = make_client(1min);
  auto request = post(server.url() + "/api/v1/metrics", "{}");
  request.body_mode = BodyMode::SkipOnSuccessOrUnauthorized;
  const auto started = std::chrono::steady_clock::now();
  const auto response = client.send(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body_skipped);
  EXPECT_FALSE(response->body_error.has_value());
  EXPECT_GE(took, kDrainTime);
  // The bound is well under the 1 min request limit, so passing shows the drain gave up on its own
  // timer.
  EXPECT_LT(took, 10s) << "the request's own limit was waited for";

  ASSERT_TRUE(client.send(get(server.url() + "/next")));
  // The abandoned connection is not reused, so the next request needs a second accepted
  // connection.
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// Once its stop is requested, a client abandons the request under way and starts no other.
TEST(HttpClient, StopAbandonsTheRequestUnderWayAndRefusesNewOnes) {
  FakeHttpServer server;
  auto never = FakeResponse::text(200, "late");
  never.delay = 1h;
  // The server records the request before it asks the handler, so the handler may run
  // after this test has ended: it holds its own answer.
  server.set_handler([never](const auto&) { return never; });
  std::stop_source stop;
  auto client = make_client(1min, HttpClientOptions{.stop = stop.get_token()});

  std::thread stopper([&] {
    // The stop is requested only after the server has recorded the request, so the request is
    // under way when the stop arrives. If no request comes within 20 s, the stop is never
    // requested and the assertion below fails.
    if (server.wait_for_requests(1, 20s)) stop.request_stop();
  });
  const auto response = client.send(get(server.url() + "/stats"));
  stopper.join();
  ASSERT_TRUE(stop.stop_requested());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(response.error().message, "abandoned: the agent is stopping");

  // With the stop already requested, the next request fails as Cancelled without connecting, so
  // both the request count and the connection count stay at 1.
  const auto refused = client.send(get(server.url() + "/after"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// libcurl 7.88.1 reads freed memory when a handle that has done a transfer gets a reply
// whose first header line is folded; every request runs on a fresh handle.
TEST(HttpClient, FoldedFirstHeaderLineAfterATransferFailsOnlyThatRequest) {
  FakeHttpServer server;
  server.push_response(FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  // The line after the status line starts with a space, making it a folded header line.
  server.push_response(FakeResponse::raw("HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 0\r\n\r\n"));
  auto client = make_client();
  ASSERT_TRUE(client.send(get(server.url() + "/first")));
  const auto folded = client.send(get(server.url() + "/second"));
  ASSERT_FALSE(folded);
  EXPECT_EQ(folded.error().kind, HttpErrorKind::Transport) << folded.error().message;
  // The client stays usable after that failed request.
  const auto after = client.send(get(server.url() + "/after"));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->status, 200);
}

TEST(HttpClient, ZeroTimeLimitFailsEveryRequestAtOnceUnsent) {
  FakeHttpServer server;
  // request_timeout turns whole seconds into a duration: 0 gives 0 ms and 5 gives 5 s.
  EXPECT_EQ(collector::request_timeout(0), 0ms);
  EXPECT_EQ(collector::request_timeout(5), 5s);
  auto client = make_client(collector::request_timeout(0));
  for (auto request : {get(server.url()), post(server.url() + "/api", "{}")}) {
    const auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::Timeout);
    EXPECT_EQ(response.error().message, "Timeout was reached");
  }
  // With a zero limit nothing reaches the server, not even a connection.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST(HttpClient, BodyThatCannotBeReadIsABodyErrorWithTheStatus) {
  FakeHttpServer server;
  // The 300 ms limit bounds the stalled body, and max_body_bytes = 16 bounds the body's size.
  auto client = make_client(300ms, HttpClientOptions{.max_body_bytes = 16});

  server.push_response(FakeResponse::head_then_stall(200));
  auto stalled = client.send(get(server.url()));
  ASSERT_TRUE(stalled) << stalled.error().message;
  // The head did arrive, so the result is a response with status 200 and a Timeout body_error
  // rather than a failed request.
  EXPECT_EQ(stalled->status, 200);
  ASSERT_TRUE(stalled->body_error.has_value());
  EXPECT_EQ(stalled->body_error->kind, HttpErrorKind::Timeout) << stalled->body_error->message;
  EXPECT_EQ(stalled->body, "");

  // 17 bytes is one over the limit; the status is still reported while the body is dropped.
  server.push_response(FakeResponse::text(500, std::string(17, 'x')));
  auto large = client.send(get(server.url()));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 500);
  ASSERT_TRUE(large->body_error.has_value());
  EXPECT_EQ(large->body_error->message, "Response body is larger than 16 bytes");
  EXPECT_EQ(large->body, "");

  // Exactly 16 bytes is within the limit and is kept.
  server.push_response(FakeResponse::text(200, std::string(16, 'x')));
  auto at_limit = client.send(get(server.url()));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body, std::string(16, 'x'));
}

TEST(HttpClient, NoAnswerIsAnError) {
  FakeHttpServer server;
  auto client = make_client(300ms);

  // Nothing listens on this port, so the connect fails and ECONNREFUSED is kept in connect_errno.
  const auto refused = client.send(get(fmt::format("http://127.0.0.1:{}/", testkit::free_loopback_port())));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Couldn't connect to server")) << refused.error().message;
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
  EXPECT_EQ(refused.error().connect_errno, ECONNREFUSED);

  auto slow = FakeResponse::text(200, "late");
  slow.delay = 10s;
  server.push_response(slow);
  // A 10 s delay against the 300 ms limit times out after the connection was made, so
  // connect_errno stays 0.
  const auto timed_out = client.send(get(server.url()));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().message.starts_with("Timeout was reached")) << timed_out.error().message;
  EXPECT_EQ(timed_out.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(timed_out.error().connect_errno, 0);

  server.push_response(FakeResponse::close_without_answer());
  const auto closed = client.send(get(server.url()));
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().message.empty());
  // Whatever the wording, the message stays on one line.
  EXPECT_EQ(closed.error().message.find('\n'), std::string::npos);
}

// curl's texts quote what the environment gives it: a proxy address with a password and a
// line break shows neither.
TEST(HttpClient, CurlTextsHideUrlPasswordsAndEscapeControls) {
  const std::string proxy = "http://user:s3cret\n2026-01-01T00:00:00Z  INFO forged@127.0.0.1:99999";
  ::setenv("http_proxy", proxy.c_str(), 1);
  auto client = make_client(2s);
  const auto failed = client.send(get(fmt::format("http://127.0.0.1:{}/", testkit::free_loopback_port())));
  ::unsetenv("http_proxy");
  ASSERT_FALSE(failed);
  // Everything between the scheme and the '@', line break included, shows as ***.
  EXPECT_EQ(failed.error().message, "Couldn't resolve proxy name: Unsupported proxy syntax in 'http://***@127.0.0.1:99999'");
}

TEST(HttpClient, BadHeaderValuesAreRefusedBeforeSending) {
  FakeHttpServer server;
  auto client = make_client();
  // Refused values: a line feed, a lone CR, a NUL (hence the explicit length 4), DEL and an escape
  // byte.
  const std::vector<std::string> values = {"key\nX-Evil: 1", "key\r", std::string("ke\0y", 4), "key\x7f", "\x1b[0m"};
  for (const auto& value : values) {
    auto request = post(server.url(), "{}");
    request.headers = {{"X-API-Key", value}};
    const auto response = client.send(request);
    ASSERT_FALSE(response) << "value accepted";
    EXPECT_TRUE(response.error().message.starts_with("Failed to build request:")) << response.error().message;
    EXPECT_EQ(response.error().kind, HttpErrorKind::Build);
    EXPECT_NE(response.error().message.find("X-API-Key"), std::string::npos);
    // The message names the header but holds no part of its value.
    EXPECT_EQ(response.error().message.find("key"), std::string::npos) << "the value leaked into the error";
  }
  auto bad_name = get(server.url());
  // A space in a header name is refused as well.
  bad_name.headers = {{"X Bad", "v"}};
  EXPECT_FALSE(client.send(bad_name));

  // Only the valid request that follows reaches the server.
  ASSERT_TRUE(client.send(get(server.url() + "/after")));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/after");
}

TEST(HttpClient, BadUrlsAreRefused) {
  auto client = make_client();
  // Empty or unparsable URLs, a host with a space, ftp and file schemes and a URL without a scheme
  // all fail when the request is built.
  for (const std::string url : {"", "not a url", "http://", "http://exa mple.com/", "ftp://127.0.0.1/", "file:///etc/passwd",
                                "localhost:8080/api"}) {
    const auto response = client.send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_TRUE(response.error().message.starts_with("Failed to build request:")) << response.error().message;
  }
}

TEST(HttpClient, ReusesTheConnection) {
  FakeHttpServer server;
  auto client = make_client();
  ASSERT_TRUE(client.send(get(server.url() + "/1")));
  ASSERT_TRUE(client.send(post(server.url() + "/2", "{}")));
  ASSERT_TRUE(client.send(get(server.url() + "/3")));
  // Three requests, GET and POST mixed, share one connection.
  EXPECT_EQ(server.connections_accepted(), 1u);

  // A HEAD answer has no body, however long its Content-Length.
  server.push_response(FakeResponse::text(200, "not sent"));
  HttpRequest head = get(server.url() + "/head");
  head.method = "HEAD";
  const auto response = client.send(head);
  ASSERT_TRUE(response) << response.error().message;
  // The header still says 8, the length of "not sent", yet no body is read and the connection
  // stays usable for the next request.
  EXPECT_EQ(*response->header("Content-Length"), "8");
  EXPECT_EQ(response->body, "");
  ASSERT_TRUE(client.send(get(server.url() + "/after-head")));
  EXPECT_EQ(server.connections_accepted(), 1u);

  // A moved client keeps its connection.
  HttpClient moved = std::move(client);
  ASSERT_TRUE(moved.send(get(server.url() + "/4")));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(HttpClient, OneClientServesSeveralThreads) {
  FakeHttpServer server;
  server.set_handler([](const testkit::RecordedRequest& request) { return FakeResponse::text(200, request.target); });
  auto client = make_client();
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  // A thread counts an answer only when the echoed body is its own target, so an answer delivered
  // to the wrong thread lowers the total.
  std::atomic<int> answered{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string target = fmt::format("/{}/{}", t, i);
        const auto response = client.send(get(server.url() + target));
        if (response && response->body == target) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 3 * kPerThread);
}

TEST(HttpClient, TalksOverAUnixSocket) {
  const testkit::TempDir dir;
  const auto path = dir.path() / "http.sock";
  // The server listens on the socket path. The client sends there whatever host the URL names, and
  // the server records only the path.
  FakeHttpServer server(testkit::FakeHttpServerOptions{.unix_socket_path = path.string()});
  server.push_response(FakeResponse::text(200, "OK"));
  auto client = make_client(10s, HttpClientOptions{.unix_socket_path = path.string()});
  const auto response = client.send(get("http://localhost/v1.47/_ping"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "OK");
  EXPECT_EQ(server.requests().at(0).target, "/v1.47/_ping");
}

TEST(FakeHttpServer, DecodesChunkedBodiesAndAnswersExpectContinue) {
  FakeHttpServer server;
  auto client = make_client();
  const std::string body(100000, 'z');
  auto request = post(server.url() + "/upload", body);
  // The caller's Transfer-Encoding and Expect headers are sent as given. The server answers the
  // Expect header and reassembles the 100000 chunked bytes into one body.
  request.headers = {{"Transfer-Encoding", "chunked"}, {"Expect", "100-continue"}};
  const auto response = client.send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(*seen.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(seen.body, body);
}

TEST(FakeHttpServer, HandlerAnswersAfterTheScriptAndWaitIsBounded) {
  FakeHttpServer server;
  server.set_handler([](const testkit::RecordedRequest& request) { return FakeResponse::text(200, request.target); });
  // The scripted answer serves the first request, and the handler answers every request after it.
  server.push_response(FakeResponse::text(201, "scripted"));
  auto client = make_client();
  EXPECT_EQ(client.send(get(server.url() + "/a"))->body, "scripted");
  EXPECT_EQ(client.send(get(server.url() + "/b"))->body, "/b");
  // wait_for_requests returns true once the count is reached, and false when the time runs out
  // first.
  EXPECT_TRUE(server.wait_for_requests(2, 1s));
  EXPECT_FALSE(server.wait_for_requests(3, 10ms));
}

TEST(HttpStatus, DisplayForms) {
  struct Case {
    long code;
    const char* text;
  };
  const Case cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {209, "209 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  // The code is joined with its reason phrase, or with "<unknown status code>" when it has none,
  // as for 0, 209, 509 and 599.
  for (const auto& c : cases) EXPECT_EQ(status_display(c.code), c.text);
}

// ---- client certificates given as PEM texts

TEST(HttpClient, ChecksPemMaterialAtConstruction) {
  const auto& pki = testkit::shared_test_pki();
  const struct {
    std::string cert, key;
  } first{pki.untrusted.cert_pem, pki.untrusted.key_pem}, second{pki.client.cert_pem, pki.client.key_pem};
  struct Case {
    std::string ca, cert, key;
    std::string error;  // empty: accepted
  };
  // A certificate and its key may come together in one PEM text, as in the second case. A key
  // without a certificate, a certificate without a key and a key from another certificate are each
  // refused with their own message.
  const std::vector<Case> cases = {
      {first.cert, first.cert, first.key, ""},
      {"", first.cert + first.key, "", ""},
      {"", second.cert, second.key, ""},
      {"garbage", "", "", "Invalid CA certificate: no PEM certificate found"},
      {"", "garbage", first.key, "Invalid client certificate: no PEM certificate found"},
      {"", first.cert, "garbage", "Invalid client key: no unencrypted PEM private key found"},
      {"", first.cert, "", "Invalid client key: no unencrypted PEM private key found"},
      {"", first.cert, second.key, "Invalid client key: it does not match the client certificate"},
      {"", "", first.key, "Invalid client key: a client key needs a client certificate"},
  };
  FakeHttpServer server;
  for (const auto& c : cases) {
    auto client =
        HttpClient::create(HttpClientOptions{.ca_pem = c.ca, .client_cert_pem = c.cert, .client_key_pem = c.key});
    if (c.error.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error().message;
      // The material is handed to curl with every request; plain HTTP leaves it unused.
      const auto response = client->send(get(server.url()));
      EXPECT_TRUE(response) << response.error().message;
    } else {
      ASSERT_FALSE(client.has_value()) << c.error;
      EXPECT_EQ(client.error().message, c.error);
      // Every refusal at creation is of kind Setup.
      EXPECT_EQ(client.error().kind, HttpErrorKind::Setup);
    }
  }
}

}  // namespace
}  // namespace moxtrellan::support
