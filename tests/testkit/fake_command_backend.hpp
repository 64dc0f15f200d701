#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/fake_http_server.hpp"

namespace moxtrellan::testkit {

// A command as the fake backend sends it. Every field is shaped freely by the test; the
// signature is computed with the backend's signing scheme unless one is given.
struct FakeCommand {
  std::string id;         // any text form of a UUID
  std::string server_id;  // any text form of a UUID
  std::string command_type = "health_check";
  nlohmann::json payload;  // null by default
  std::int64_t priority = 0;
  std::string issued_at;
  std::string expires_at;
  std::optional<std::string> signature;  // nothing: signed correctly
};

// The monitoring backend on loopback: accepts metrics POSTs with 200, serves queued poll
// answers on GET .../api/v1/commands (an empty list when none is queued), and answers
// acknowledgements and status reports with 200 unless a failure is queued for them.
// Every request is recorded in arrival order.
class FakeCommandBackend {
 public:
  explicit FakeCommandBackend(std::string api_key);

  // "http://127.0.0.1:<port>"
  std::string url() const { return server_.url(); }
  // The commands base URL the agent derives from url().
  std::string commands_url() const { return url() + "/api/v1/commands"; }

  // The backend's signing scheme: HKDF-SHA256 key from the API key (salt
  // "moxtrellan-command-key", info "command-signing"), HMAC-SHA256 over
  // "id:server_id:command_type:canonical payload:issued_at:expires_at", lower-case hex.
  std::string signed_message(const FakeCommand& command) const;
  std::string sign(const FakeCommand& command) const;
  // The command as a JSON object with its signature.
  nlohmann::json to_json(const FakeCommand& command) const;

  // The next poll gets {"commands":[...]} with these commands.
  void queue_poll(const std::vector<FakeCommand>& commands);
  // The next poll gets this answer as it stands.
  void queue_poll_answer(int status, std::string body, FakeHeaders extra_headers = {});
  // The next acknowledgement / status report gets this answer instead of 200.
  void queue_ack_answer(int status, std::string body);
  void queue_status_answer(int status, std::string body);
  // The next acknowledgement gets no answer (the connection is closed).
  void queue_ack_without_answer();
  // The next acknowledgement is answered only after an hour.
  void queue_ack_held();
  // Called with each request as it arrives, before it is answered (on the server's thread).
  void on_request(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The requests about commands (polls, acknowledgements, status reports), metrics left out.
  std::vector<RecordedRequest> command_requests() const;
  // Waits until `count` command requests have arrived.
  bool wait_for_command_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until a request whose target ends with `suffix` has arrived.
  bool wait_for_target_suffix(const std::string& suffix, std::chrono::milliseconds timeout) const;

 private:
  FakeResponse answer(const RecordedRequest& request);

  std::string api_key_;
  std::vector<std::uint8_t> command_key_;
  mutable std::mutex mutex_;
  std::deque<FakeResponse> polls_;
  std::deque<FakeResponse> acks_;
  std::deque<FakeResponse> statuses_;
  std::function<void(const RecordedRequest&)> hook_;
  FakeHttpServer server_;
};

// "2026-03-01T08:15:30Z" for a time point, seconds precision.
std::string rfc3339_seconds(std::chrono::system_clock::time_point tp);

}  // namespace moxtrellan::testkit
