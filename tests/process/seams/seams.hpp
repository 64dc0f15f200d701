#pragma once
#include <chrono>

namespace moxtrellan::testkit {

// What the seams agent binary (process/seams/main.cpp) changes of the agent as built.
// A short metrics delivery attempt limit, so that a test can wait out an attempt to a
// backend that never answers.
inline constexpr std::chrono::milliseconds kShortDeliveryLimit{2000};
// Files in the working directory whose presence makes the Docker and Kubernetes kinds
// available, in place of the engine's socket and the K3S kubeconfig of the host.
inline constexpr const char* kDockerProbeFile = "docker-probe";
inline constexpr const char* kKubernetesMarkerFile = "kubernetes-marker";

}  // namespace moxtrellan::testkit
