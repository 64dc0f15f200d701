// The agent as built, with a short metrics delivery limit, so that a test can wait out an
// attempt to a backend that never answers.
#include "agent/agent.hpp"
#include "process/short_limit/short_limit.hpp"

int main(int argc, char** argv) {
  moxtrellan::process_main(argc, argv, {.delivery_attempt_limit = moxtrellan::testkit::kShortDeliveryLimit});
}
