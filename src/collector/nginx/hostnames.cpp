/*
 * Finds the nginx server names by running the configuration dump directly, then through sudo, then
 * by reading configuration files, returning the first source that yields them. run_dump wraps the
 * process runner into a DumpRun, and dump_failure turns the last standard error into the returned
 * text. The stop token is passed to each run and checked between stages, so no later stage starts
 * once a stop is requested.
 */
#include "collector/nginx/hostnames.hpp"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "collector/nginx/log_target.hpp"
#include "collector/nginx/server_names.hpp"
#include "logging/logging.hpp"
#include "support/abandoned.hpp"
#include "support/file.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::nginx {

namespace {

namespace fs = std::filesystem;

// The outcome of one configuration dump, its outputs decoded.
struct DumpRun {
  // True only when the program ran to its end with exit status 0.
  bool exited_zero = false;
  std::string out;
  std::string err;
  // Set when standard output reached the output limit and was cut there.
  bool out_truncated = false;
};

// The system's reason inside the runner's "could not start {program}: {reason}".
std::string start_failure_reason(const support::ProcessError& error, const std::string& program) {
  // Removing the prefix keeps the caller's own "Failed to execute ..." text from repeating the
  // program: "could not start nginx: No such file or directory" becomes "No such file or
  // directory"; a message without the prefix is kept whole.
  const std::string prefix = fmt::format("could not start {}: ", support::log_text(program));
  const auto& text = error.message();
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Runs the dump. Nothing when the program cannot be started (the reason in `reason`);
// a run that is killed for time or by the stop, or cannot be waited for, counts as
// failed, its error text standing for its standard error.
std::optional<DumpRun> run_dump(const std::string& program, const std::vector<std::string>& args,
                                const HostnameSources& sources, const std::stop_token& stop, std::string& reason) {
  support::ProcessOptions options;
  options.time_limit = sources.time_limit;
  options.output_limit = sources.output_limit;
  options.stop = stop;
  auto result = support::run_program(program, args, options);
  if (!result) {
    // Only a start failure ends the lookup; timeouts, kills and wait errors become a failed
    // DumpRun whose err holds the runner's message, so the next stage still runs.
    if (result.error().kind() == support::ProcessError::Kind::CouldNotStart) {
      reason = start_failure_reason(result.error(), program);
      return std::nullopt;
    }
    return DumpRun{false, {}, result.error().message()};
  }
  // Both outputs are decoded lossily, so invalid bytes do not stop parsing.
  return DumpRun{result->exited_with(0), support::to_utf8_lossy(result->out), support::to_utf8_lossy(result->err),
                 result->out_truncated};
}

std::vector<std::string> names_from_dump(const DumpRun& run, const HostnameSources& sources) {
  // A cut dump is still used; names declared before the cut are returned.
  if (run.out_truncated) {
    log_warn(kLogTarget, "nginx -T output exceeds {} bytes; server names past that point are not reported",
             sources.output_limit);
  }
  return extract_server_names(run.out);
}

bool declares_servers(const std::string& text) {
  // A plain text test: a run that exited non-zero but printed server declarations is still
  // accepted by read_nginx_hostnames.
  return text.find("server_name") != std::string::npos || text.find("server {") != std::string::npos;
}

void add_names_from_file(const fs::path& path, std::set<std::string>& names) {
  const auto content = support::read_file(path.string(), support::kTextFileMaxBytes);
  // A file that cannot be read or is not valid UTF-8 adds nothing and does not end the scan.
  if (!content || !support::is_valid_utf8(*content)) return;
  for (auto& name : extract_server_names(*content)) names.insert(std::move(name));
}

// The names declared in the configuration files themselves.
std::vector<std::string> names_from_config_files(const std::vector<fs::path>& paths) {
  // The set removes names repeated across files and returns them sorted.
  std::set<std::string> names;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A path whose status cannot be read, or that does not exist, is skipped without a message.
    if (ec || !fs::exists(status)) continue;
    if (fs::is_regular_file(status)) {
      add_names_from_file(path, names);
    } else if (fs::is_directory(status)) {
      // Only regular files directly in the directory are read, not subdirectories; an iteration
      // error stops the loop but keeps the names already found.
      fs::directory_iterator it(path, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec) && !entry_ec) add_names_from_file(it->path(), names);
      }
    }
  }
  return {names.begin(), names.end()};
}

std::string first_lines_joined(const std::string& text, std::size_t count) {
  std::string joined;
  std::size_t taken = 0;
  for (auto line : support::split_lines(text)) {
    // With count 3, "a\r\nb\nc\nd" gives "a | b | c".
    if (taken == count) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (taken > 0) joined += " | ";
    joined += line;
    ++taken;
  }
  return joined;
}

std::string dump_failure(const std::string& err) {
  // Permission-style errors get a hint and only their first three lines; any other error is shown
  // whole, bounded by log_excerpt.
  if (err.find("Read-only file system") != std::string::npos || err.find("Permission denied") != std::string::npos) {
    return fmt::format("nginx -T failed due to filesystem permissions. Check nginx config for invalid paths: {}",
                       support::log_excerpt(first_lines_joined(err, 3)));
  }
  return fmt::format("nginx -T failed: {}", support::log_excerpt(err));
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> read_nginx_hostnames(const std::string& nginx_binary,
                                                                         const HostnameSources& sources,
                                                                         const std::stop_token& stop) {
  std::string reason;
  const auto direct = run_dump(nginx_binary, {"-T"}, sources, stop, reason);
  if (!direct) return tl::unexpected(fmt::format("Failed to execute {}: {}", support::log_text(nginx_binary), reason));
  // A zero exit is accepted even when the dump declares no servers.
  if (declares_servers(direct->out) || direct->exited_zero) return names_from_dump(*direct, sources);
  // Checked before sudo starts, so a stop during the direct run ends the lookup here.
  if (stop.stop_requested()) return support::abandoned();

  // "--" keeps a program name that starts with "-" from being read as an option of sudo.
  const auto elevated = run_dump(sources.sudo_program, {"-n", "--", nginx_binary, "-T"}, sources, stop, reason);
  if (!elevated) {
    return tl::unexpected(fmt::format("Failed to execute sudo {}: {}", support::log_text(nginx_binary), reason));
  }
  if (declares_servers(elevated->out) || elevated->exited_zero) return names_from_dump(*elevated, sources);
  if (stop.stop_requested()) return support::abandoned();

  auto from_files = names_from_config_files(sources.config_paths);
  // An empty file result falls through to the error.
  if (!from_files.empty()) return from_files;

  // sudo's standard error is preferred when it has text; otherwise the direct run's is used.
  return tl::unexpected(dump_failure(!elevated->err.empty() ? elevated->err : direct->err));
}

}  // namespace moxtrellan::collector::nginx
