// The HTTP client against a server that answers whatever the input says. The first byte
// chooses the request (method, when the body is read, a small body limit); the rest holds
// up to three raw replies separated by "~~~~", one request each, all on one client, so
// that kept connections are reused as in the agent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/raw_server.hpp"
#include "support/backend_headers.hpp"
#include "support/http_client.hpp"
#include "support/http_status.hpp"
#include "support/utf8.hpp"

using namespace moxtrellan;

namespace {

constexpr support::BodyMode kBodyModes[] = {support::BodyMode::Read, support::BodyMode::SkipOnSuccess,
                                            support::BodyMode::SkipOnUnauthorized,
                                            support::BodyMode::SkipOnSuccessOrUnauthorized};

void check_error(const support::HttpError& error, bool input_has_marker) {
  fuzz::check(error.message.find_first_of("\r\n") == std::string::npos, "an HTTP error of more than one line",
              error.message);
  if (!input_has_marker) fuzz::expect_no_marker(error.message, "HTTP error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto server = fuzz::RawServer::tcp();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto replies = fuzz::split_parts(fuzz::as_text(data + 1, size - 1), "~~~~", 3);
  const bool input_has_marker = fuzz::has_marker(fuzz::as_text(data, size));

  support::HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.user_agent = "moxtrellan-agent-fuzz";
  if (flags & 0x10) options.max_body_bytes = 64;
  auto client = support::HttpClient::create(options);
  fuzz::check(client.has_value(), "the client could not be built");

  server->serve(replies);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    support::HttpRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/api/v1/commands", server->port());
    request.body_mode = kBodyModes[(flags + i) & 3];
    if (flags & 0x04) {
      request.method = "POST";
      request.body = R"({"status":"completed","message":null})";
      support::json_content_type_header(request);
    }
    support::api_key_header(request, "key-SeCrEt-value");
    auto response = client->send(request);
    if (!response) {
      check_error(response.error(), input_has_marker);
      continue;
    }
    (void)support::status_display(response->status);
    (void)response->header("Content-Type");
    if (response->body_error) check_error(*response->body_error, input_has_marker);
    if (response->body_skipped) fuzz::check(response->body.empty(), "a skipped body that is not empty");
    fuzz::check(response->body.size() <= options.max_body_bytes, "a body above the limit");
    fuzz::expect_log_excerpt(support::log_excerpt(response->body));
  }
  server->serve({});
  return 0;
}
