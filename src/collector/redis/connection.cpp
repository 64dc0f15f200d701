#include "collector/redis/connection.hpp"

#include <hiredis/hiredis.h>

#include <array>

#include <fmt/format.h>

#include "support/abandoned.hpp"
#include "support/c_ptr.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::redis {

namespace {

using ReaderPtr = support::CPtr<redisReader, redisReaderFree>;
using ReplyPtr = support::CPtr<redisReply, freeReplyObject>;

// The RESP form of one command.
tl::expected<std::string, std::string> format_command(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  char* raw = nullptr;
  const int len = redisFormatCommandArgv(&raw, static_cast<int>(argv.size()), argv.data(), lengths.data());
  const support::CPtr<char, redisFreeCommand> command(raw);
  if (len < 0 || !command) return tl::unexpected(std::string("cannot encode the command"));
  return std::string(command.get(), static_cast<std::size_t>(len));
}

constexpr std::string_view kNotText = "the reply is not a text";

}  // namespace

struct RedisConnection::State {
  Stream stream;
  ReaderPtr reader;
  TransportOptions options;
  std::optional<std::string> broken;  // why the connection can no longer be used
  bool ended_unsent = false;          // it broke on the end found before a command went out

  // Transport and protocol failures leave the stream in an unknown place: no reply that
  // arrives later may be taken for the answer to another command.
  std::string fail(std::string error) {
    broken = error;
    return error;
  }

  tl::expected<ReplyPtr, std::string> exchange(const std::vector<std::string>& args) {
    if (broken) return tl::unexpected(fmt::format("connection closed after an earlier failure: {}", *broken));
    auto command = format_command(args);
    if (!command) return tl::unexpected(command.error());
    // Bytes that came since the last reply (a late reply, bytes sent on their own) would be
    // read as this command's reply: the stream is out of step. The server's end (an idle
    // connection let go) leaves the command unsent.
    if (auto quiet = stream.nothing_waiting(); !quiet) {
      ended_unsent = quiet.error().ended;
      return tl::unexpected(fail(std::move(quiet.error().text)));
    }
    const Deadline deadline = std::chrono::steady_clock::now() + options.io_timeout;
    if (auto sent = stream.write_all(*command, deadline); !sent) return tl::unexpected(fail(sent.error()));
    std::array<char, 16384> buffer{};
    std::size_t received = 0;  // of this command's reply
    while (true) {
      void* raw = nullptr;
      if (redisReaderGetReply(reader.get(), &raw) != REDIS_OK) {
        return tl::unexpected(fail(reader->errstr));
      }
      if (raw != nullptr) {
        ReplyPtr reply(static_cast<redisReply*>(raw));
        // One command, one reply: what came after it was not asked for. Left in the reader,
        // it would be read as the next command's reply (an array header there would make
        // the reader reserve room for every element it declares).
        if (reader->pos < reader->len) {
          return tl::unexpected(fail("reply followed by bytes that no command asked for"));
        }
        return reply;
      }
      auto got = stream.read_some(buffer.data(), buffer.size(), deadline);
      if (!got) return tl::unexpected(fail(got.error()));
      // Only texts are asked for: an array is refused at its first byte, before the reader
      // makes an object of each element (a few bytes each on the wire, ten times that here).
      if (received == 0 && reader->pos == reader->len && buffer[0] == '*') {
        return tl::unexpected(fail(std::string(kNotText)));
      }
      // Checked before the bytes go to the reader, so that it never holds more than the
      // bound: a reply that declares a huge size is given up once it has come that far.
      received += *got;
      if (received > kMaxReplyBytes) {
        return tl::unexpected(fail(fmt::format("reply larger than {} MiB", kMaxReplyBytes >> 20)));
      }
      if (redisReaderFeed(reader.get(), buffer.data(), *got) != REDIS_OK) {
        return tl::unexpected(fail(reader->errstr));
      }
    }
  }
};

RedisConnection::RedisConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
RedisConnection::RedisConnection(RedisConnection&&) noexcept = default;
RedisConnection& RedisConnection::operator=(RedisConnection&&) noexcept = default;
RedisConnection::~RedisConnection() = default;

tl::expected<RedisConnection, std::string> RedisConnection::open(const ConnectionTarget& target,
                                                                 const TransportOptions& options,
                                                                 const std::stop_token& stop) {
  auto stream = Stream::connect(target.host, target.port, target.tls, options);
  if (!stream) return tl::unexpected(std::move(stream.error()));
  ReaderPtr reader(redisReaderCreate());
  if (!reader) return tl::unexpected(std::string("out of memory"));
  RedisConnection connection(std::make_unique<State>(State{std::move(*stream), std::move(reader), options, {}}));

  if (target.auth) {
    if (stop.stop_requested()) return support::abandoned();
    std::vector<std::string> auth{"AUTH"};
    if (target.auth->username) auth.push_back(*target.auth->username);
    auth.push_back(target.auth->password);
    if (auto r = connection.command_text(auth); !r) return tl::unexpected(std::move(r.error()));
  }
  if (target.database != 0) {
    if (stop.stop_requested()) return support::abandoned();
    if (auto r = connection.command_text({"SELECT", std::to_string(target.database)}); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  return connection;
}

bool RedisConnection::broken() const { return state_->broken.has_value(); }

bool RedisConnection::ended_before_sending() const { return state_->ended_unsent; }

tl::expected<std::string, std::string> RedisConnection::command_text(const std::vector<std::string>& args) {
  auto reply = state_->exchange(args);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  const redisReply& r = **reply;
  switch (r.type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      return std::string(r.str, r.len);
    case REDIS_REPLY_INTEGER:
      return std::to_string(r.integer);
    case REDIS_REPLY_ERROR:
      // The server's answer to this command: the connection stays in step.
      return tl::unexpected(support::log_excerpt(std::string_view(r.str, r.len)));
    default:
      // A nil, or an array after all: refused like any reply the agent cannot read.
      return tl::unexpected(state_->fail(std::string(kNotText)));
  }
}

}  // namespace moxtrellan::collector::redis
