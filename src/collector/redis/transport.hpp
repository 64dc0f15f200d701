#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::collector::redis {

// Time limits of one connection, so that a silent server never holds the cycle for long.
struct TransportOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // name look-up excluded; TLS included
  std::chrono::milliseconds io_timeout{10'000};       // one command: sending and the whole reply
  // Extra trusted certificates (PEM) beside the system's roots, for TLS.
  std::optional<std::filesystem::path> ca_file;
};

using Deadline = std::chrono::steady_clock::time_point;

// A TCP stream to a server, plain or over TLS (peer certificate and host name verified).
// Errors are one-line texts.
class Stream {
 public:
  static tl::expected<Stream, std::string> connect(const std::string& host, std::uint16_t port, bool tls,
                                                   const TransportOptions& options);

  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  tl::expected<void, std::string> write_all(std::string_view data, Deadline deadline);
  // Some bytes (at least one) into `buffer`; the peer closing is an error.
  tl::expected<std::size_t, std::string> read_some(char* buffer, std::size_t size, Deadline deadline);
  // What a look before a command found instead of a quiet stream.
  struct Unquiet {
    // The peer's end ("connection closed by server") or a failure: the stream is dead, and
    // nothing that was waiting could be read. Otherwise bytes have arrived ("the server
    // sent bytes that no command asked for").
    bool ended = false;
    std::string text;
  };
  // Looks, without waiting, whether anything is there to be read. TLS records that carry no
  // data (session tickets) are taken in and count as nothing.
  tl::expected<void, Unquiet> nothing_waiting();

 private:
  struct State;
  explicit Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace moxtrellan::collector::redis
