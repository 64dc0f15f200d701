// The agent as built, with the seams of process/seams/seams.hpp.
#include "agent/agent.hpp"
#include "process/seams/seams.hpp"

int main(int argc, char** argv) {
  using namespace moxtrellan::testkit;
  moxtrellan::process_main(argc, argv,
                           {.delivery_attempt_limit = kShortDeliveryLimit,
                            .docker_probe_path = kDockerProbeFile,
                            .kubernetes_marker = kKubernetesMarkerFile});
}
