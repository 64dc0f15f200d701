/*
 * Tests how a docker settings JSON value becomes a DockerConfig, and how the factory reports bad
 * settings and decides whether it is available. docker_config_from_settings is checked directly
 * for its defaults and per-key reading. Type errors are checked through
 * DockerCollectorFactory::create, whose error carries a kind and a message. Availability is
 * checked against real files and symlinks made in a temporary directory.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/docker/docker_collector.hpp"
#include "collector/docker/settings.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan::collector::docker {
namespace {

using nlohmann::json;

TEST(DockerSettings, ValuesThatAreNotANonEmptyObjectGiveTheDefaults) {
  // Null, an empty object and every non-object kind, array and scalars alike, all yield the
  // default config rather than an error.
  for (const auto& settings : {json(nullptr), json::object(), json::array({"x"}), json("text"), json(3), json(true)}) {
    const auto config = docker_config_from_settings(settings);
    ASSERT_TRUE(config) << settings.dump();
    EXPECT_EQ(*config, DockerConfig{}) << settings.dump();
    EXPECT_EQ(config->socket, "/var/run/docker.sock");
    EXPECT_FALSE(config->include_stopped);
    EXPECT_TRUE(config->ignore_containers.empty());
  }
}

TEST(DockerSettings, EachKeyHasItsOwnDefaultAndUnknownKeysAreIgnored) {
  // Keys are case-sensitive: "Socket" is unknown and ignored, so socket keeps its default while
  // include_stopped is still read.
  const auto config = docker_config_from_settings(json{{"include_stopped", true}, {"Socket", "/x"}, {"other", 1}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->socket, "/var/run/docker.sock");
  EXPECT_TRUE(config->include_stopped);

  const auto full = docker_config_from_settings(
      json{{"socket", "unix:///run/docker.sock"}, {"ignore_containers", {"web", "0123"}}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->socket, "unix:///run/docker.sock");  // kept as written
  EXPECT_EQ(full->ignore_containers, (std::vector<std::string>{"web", "0123"}));
}

TEST(DockerSettings, ValuesOfTheWrongKindAreConfigErrorsNamingTheKind) {
  struct Case {
    json settings;
    std::string message;
  };
  // Each message names the offending value and its kind. A null socket is an error, not a request
  // for the default, and one bad element fails the whole ignore_containers list.
  const Case cases[] = {
      {json{{"include_stopped", "true"}},
       "Invalid Docker config: invalid type: string \"true\", expected a boolean"},
      {json{{"socket", 5}}, "Invalid Docker config: invalid type: integer `5`, expected a string"},
      {json{{"socket", nullptr}}, "Invalid Docker config: invalid type: null, expected a string"},
      {json{{"ignore_containers", {"web", 7}}}, "Invalid Docker config: invalid type: integer `7`, expected a string"},
  };
  const DockerCollectorFactory factory;
  for (const auto& c : cases) {
    const auto created = factory.create(c.settings, {});
    ASSERT_FALSE(created) << c.settings.dump();
    EXPECT_EQ(created.error().kind(), CollectorError::Kind::Config);
    EXPECT_EQ(created.error().message(), c.message);
  }
}

TEST(DockerFactory, IsAvailableOnlyWhenTheProbedPathExists) {
  const testkit::TempDir dir;
  // An empty regular file is enough: only existence is probed, not whether the path is a socket.
  const auto present = dir.write("docker.sock", "");
  EXPECT_TRUE(DockerCollectorFactory(present.string()).is_available());
  EXPECT_FALSE(DockerCollectorFactory((dir.path() / "absent.sock").string()).is_available());

  // The link is followed: a dangling one counts as absent.
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.sock");
  EXPECT_FALSE(DockerCollectorFactory((dir.path() / "dangling.sock").string()).is_available());
  // A link to an existing file counts as present.
  std::filesystem::create_symlink(present, dir.path() / "link.sock");
  EXPECT_TRUE(DockerCollectorFactory((dir.path() / "link.sock").string()).is_available());

  EXPECT_EQ(DockerCollectorFactory().name(), "docker");
}

}  // namespace
}  // namespace moxtrellan::collector::docker
