#include "memory/allocation_count.hpp"

#include <cstdlib>
#include <new>

namespace {

// Bytes asked for on this thread while counting is on.
thread_local bool counting = false;
thread_local std::size_t counted_bytes = 0;

}  // namespace

// The compiler, inlining these into the library's containers, takes the free() here for
// a mismatch with operator new: they pair by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) counted_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) counted_bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace moxtrellan::testkit {

std::size_t bytes_allocated_by(const std::function<bool()>& run, bool& succeeded) {
  counted_bytes = 0;
  counting = true;
  succeeded = run();
  counting = false;
  return counted_bytes;
}

}  // namespace moxtrellan::testkit
