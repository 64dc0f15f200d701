#pragma once
#include <memory>

namespace moxtrellan::support {

// Calls the C library's own release function for a handle.
template <auto Free>
struct CFree {
  template <typename T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

// An owned handle of a C library, released by `Free` when the owner goes:
// CPtr<SSL, SSL_free>, CPtr<CURL, curl_easy_cleanup>.
template <typename T, auto Free>
using CPtr = std::unique_ptr<T, CFree<Free>>;

}  // namespace moxtrellan::support
