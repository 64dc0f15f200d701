/*
 * Stands in for the agent's command backend: a fake HTTP server whose handler answers from
 * per-route FIFO queues that the test fills. Commands become JSON signed with HMAC-SHA256 over a
 * colon-joined message, under a key derived by HKDF from the API key, unless a test supplies its
 * own signature. Recorded requests can be listed and waited for, with metrics requests left out of
 * the command counts.
 */
#include "testkit/fake_command_backend.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <stdexcept>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "support/c_ptr.hpp"
#include "support/json_text.hpp"
#include "support/uuid.hpp"

namespace moxtrellan::testkit {

namespace {

constexpr std::string_view kSalt = "moxtrellan-command-key";
constexpr std::string_view kInfo = "command-signing";

// HKDF through the EVP_PKEY interface: a different path through OpenSSL than the agent's.
std::vector<std::uint8_t> derive_key(const std::string& api_key) {
  const support::CPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  // The buffer size fixes the output length: 32 bytes of HKDF-SHA256, used as the HMAC key in
  // sign().
  std::vector<std::uint8_t> key(32);
  std::size_t length = key.size();
  const auto* salt = reinterpret_cast<const unsigned char*>(kSalt.data());
  const auto* info = reinterpret_cast<const unsigned char*>(kInfo.data());
  const auto* ikm = reinterpret_cast<const unsigned char*>(api_key.data());
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, static_cast<int>(kSalt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm, static_cast<int>(api_key.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, static_cast<int>(kInfo.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), key.data(), &length) != 1) {
    throw std::runtime_error("fake command backend: HKDF failed");
  }
  return key;
}

std::string normalised_uuid(const std::string& text) {
  auto id = support::parse_uuid(text);
  // A malformed id is sent as it stands; the agent refuses it before any signature check.
  return id ? support::to_string(*id) : text;
}

// A poll is matched by method and path suffix; metrics by suffix alone, whatever the method.
bool is_poll(const RecordedRequest& r) { return r.method == "GET" && r.target.ends_with("/api/v1/commands"); }
bool is_metrics(const RecordedRequest& r) { return r.target.ends_with("/api/v1/metrics"); }

}  // namespace

FakeCommandBackend::FakeCommandBackend(std::string api_key)
    : api_key_(std::move(api_key)), command_key_(derive_key(api_key_)) {
  // Every request goes through answer(), which takes mutex_, so the test's queue_* calls and the
  // answering never touch a queue at once.
  server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeCommandBackend::signed_message(const FakeCommand& command) const {
  // Fields join as id:server_id:type:payload:issued_at:expires_at; ids are normalised so a braced
  // or upper-case id signs the same as its lowercase hyphenated form, and the payload goes through
  // canonical_json.
  return fmt::format("{}:{}:{}:{}:{}:{}", normalised_uuid(command.id), normalised_uuid(command.server_id),
                     command.command_type, support::canonical_json(command.payload), command.issued_at,
                     command.expires_at);
}

std::string FakeCommandBackend::sign(const FakeCommand& command) const {
  const std::string message = signed_message(command);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), command_key_.data(), static_cast<int>(command_key_.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr) {
    throw std::runtime_error("fake command backend: HMAC failed");
  }
  std::string hex;
  // Each MAC byte becomes two lowercase hex digits: 64 characters for SHA-256's 32 bytes.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", mac[i]);
  return hex;
}

nlohmann::json FakeCommandBackend::to_json(const FakeCommand& command) const {
  // A preset signature, even a wrong one, is sent unchanged; otherwise the command is signed here.
  return nlohmann::json{
      {"id", command.id},
      {"server_id", command.server_id},
      {"command_type", command.command_type},
      {"payload", command.payload},
      {"priority", command.priority},
      {"issued_at", command.issued_at},
      {"expires_at", command.expires_at},
      {"signature", command.signature ? *command.signature : sign(command)},
  };
}

void FakeCommandBackend::queue_poll(const std::vector<FakeCommand>& commands) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& command : commands) list.push_back(to_json(command));
  // The whole list goes out as one 200 poll answer shaped {"commands":[...]}.
  queue_poll_answer(200, support::to_compact(nlohmann::json{{"commands", list}}));
}

void FakeCommandBackend::queue_poll_answer(int status, std::string body, FakeHeaders extra_headers) {
  auto response = FakeResponse::json(status, std::move(body));
  for (auto& header : extra_headers) response.headers.push_back(std::move(header));
  std::lock_guard lock(mutex_);
  polls_.push_back(std::move(response));
}

void FakeCommandBackend::queue_ack_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  acks_.push_back(FakeResponse::text(status, std::move(body)));
}

void FakeCommandBackend::queue_status_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(FakeResponse::text(status, std::move(body)));
}

void FakeCommandBackend::queue_ack_without_answer() {
  std::lock_guard lock(mutex_);
  acks_.push_back(FakeResponse::close_without_answer());
}

void FakeCommandBackend::queue_ack_held() {
  auto held = FakeResponse::text(200, "");
  // A 200 with a one-hour delay set on it, far longer than any wait in these tests.
  held.delay = std::chrono::hours(1);
  std::lock_guard lock(mutex_);
  acks_.push_back(std::move(held));
}

void FakeCommandBackend::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

FakeResponse FakeCommandBackend::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // The hook runs with mutex_ held, so it must not call on_request or any queue_* method, which
  // would take mutex_ again on the same thread.
  if (hook_) hook_(request);
  // One queued answer serves one matching request; an empty queue gives the fallback, an empty
  // command list for a poll and an empty 200 for an ack or status.
  auto next = [](std::deque<FakeResponse>& queue, FakeResponse fallback) {
    if (queue.empty()) return fallback;
    FakeResponse response = std::move(queue.front());
    queue.pop_front();
    return response;
  };
  if (is_poll(request)) return next(polls_, FakeResponse::json(200, R"({"commands":[]})"));
  if (request.method == "POST" && request.target.ends_with("/ack")) return next(acks_, FakeResponse::text(200, ""));
  if (request.method == "POST" && request.target.ends_with("/status")) {
    return next(statuses_, FakeResponse::text(200, ""));
  }
  // Everything else, metrics included, gets an empty 200.
  return FakeResponse::text(200, "");
}

std::vector<RecordedRequest> FakeCommandBackend::command_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (!is_metrics(request)) out.push_back(std::move(request));
  }
  return out;
}

bool FakeCommandBackend::wait_for_command_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Metrics requests wake the wait too; they are counted out here.
    const std::size_t total = server_.request_count();
    if (command_requests().size() >= count) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    // When the wait times out, one last count decides.
    if (!server_.wait_for_requests(total + 1, left)) return command_requests().size() >= count;
  }
}

bool FakeCommandBackend::wait_for_target_suffix(const std::string& suffix, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto seen = server_.requests();
    for (const auto& request : seen) {
      if (request.target.ends_with(suffix)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    // Waits for one request more than were scanned, then scans all of them again.
    if (!server_.wait_for_requests(seen.size() + 1, left)) return false;
  }
}

std::string rfc3339_seconds(std::chrono::system_clock::time_point tp) {
  // Floors to whole seconds before formatting, so 12:00:05.900 prints as ...T12:00:05Z.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(tp));
}

}  // namespace moxtrellan::testkit

