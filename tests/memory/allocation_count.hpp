#pragma once
#include <cstddef>
#include <functional>

namespace moxtrellan::testkit {

// Bytes allocated through operator new on this thread (in total, not at the peak) while
// `run` runs; `succeeded` takes what it returns. This test program replaces the global
// allocation functions to count them, which is why it is a program of its own.
std::size_t bytes_allocated_by(const std::function<bool()>& run, bool& succeeded);

}  // namespace moxtrellan::testkit
