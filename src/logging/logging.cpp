/*
 * Holds the process-wide Sink behind an atomic pointer that install sets once, and forwards
 * enabled, emit and flush to it. Before install, these see null and refuse or drop everything.
 */
#include "logging/logging.hpp"

#include <atomic>


namespace moxtrellan {

namespace {

// The process-wide sink (see install).
std::atomic<const logging::Sink*> installed{nullptr};

}  // namespace

namespace logging {

bool install(std::unique_ptr<Sink> sink) noexcept {
  const Sink* expected = nullptr;
  // The compare-exchange from null lets only the first install succeed. The pointer is released
  // only after success, so a sink passed to a later call is freed by its unique_ptr.
  if (!installed.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) return false;
  (void)sink.release();
  return true;
}

bool enabled(LogLevel level, std::string_view target) noexcept {
  const Sink* logger = installed.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void emit(LogLevel level, std::string_view target, std::string_view message) noexcept {
  if (const Sink* logger = installed.load(std::memory_order_acquire)) logger->emit(level, target, message);
}

void flush(std::chrono::milliseconds max_wait) noexcept {
  if (const Sink* logger = installed.load(std::memory_order_acquire)) logger->flush(max_wait);
}

}  // namespace logging

}  // namespace moxtrellan
