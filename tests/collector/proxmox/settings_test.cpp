/*
 * Checks how proxmox_config_from_settings turns JSON into a ProxmoxConfig, and that
 * ProxmoxCollectorFactory reports bad settings as Config errors that never quote the token.
 * Settings may be an object keyed by field name, with unknown keys ignored. They may also be an
 * array read by position in field order, where trailing fields may be left out. Every rejection is
 * CollectorError::config with the prefix "Invalid Proxmox config: ".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/proxmox/proxmox_collector.hpp"
#include "collector/proxmox/settings.hpp"

namespace moxtrellan::collector::proxmox {
namespace {

using nlohmann::json;

// Only api_token is required; every other field takes its default.
TEST(ProxmoxSettings, TokenAloneTakesTheDefaults) {
  const auto config = proxmox_config_from_settings(json{{"api_token", "monitor@pve!agent=secret"}});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 8006);
  EXPECT_EQ(config->api_token, "monitor@pve!agent=secret");
  EXPECT_EQ(config->node, "");
  EXPECT_TRUE(config->verify_ssl);
  EXPECT_EQ(config->timeout_seconds, 10u);
  EXPECT_TRUE(config->include_stopped);
  EXPECT_TRUE(config->ignore_vmids.empty());
}

TEST(ProxmoxSettings, AllKeysByNameOrPosition) {
  const json object = {{"host", "pve.lan"},   {"port", 8443},           {"api_token", "t"},
                       {"node", "pve2"},      {"verify_ssl", false},    {"timeout_seconds", 3},
                       {"include_stopped", false}, {"ignore_vmids", {100, 101}}, {"extra", "ignored"}};
  // Positions follow the field order: host, port, api_token, node, verify_ssl, timeout_seconds,
  // include_stopped, ignore_vmids.
  const json array = {"pve.lan", 8443, "t", "pve2", false, 3, false, {100, 101}};
  for (const auto& value : {object, array}) {
    const auto config = proxmox_config_from_settings(value);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(*config, (ProxmoxConfig{"pve.lan", 8443, "t", "pve2", false, 3, false, {100, 101}}));
  }
  // An array must reach api_token, its third element; the fields after it default. A two-element
  // array fails, as a case below shows.
  const auto short_array = proxmox_config_from_settings(json{"pve.lan", 8443, "t"});
  ASSERT_TRUE(short_array) << short_array.error().message();
  EXPECT_EQ(short_array->node, "");
}

TEST(ProxmoxSettings, ValuesThatDoNotFit) {
  struct Case {
    json settings;
    std::string message;
  };
  // No coercion or clamping: 70000 does not fit u16, a quoted port stays a string, a null node is
  // an error rather than absent, and vmids must be non-negative integers.
  const std::vector<Case> cases = {
      {json(nullptr), "invalid type: null, expected struct ProxmoxConfig"},
      {json("pve"), "invalid type: string \"pve\", expected struct ProxmoxConfig"},
      {json::object(), "missing field `api_token`"},
      {json{{"host", "pve"}}, "missing field `api_token`"},
      {json{{"api_token", "t"}, {"port", 70000}}, "invalid value: integer `70000`, expected u16"},
      {json{{"api_token", "t"}, {"port", "8006"}}, "invalid type: string \"8006\", expected u16"},
      {json{{"api_token", "t"}, {"node", nullptr}}, "invalid type: null, expected a string"},
      {json{{"api_token", "t"}, {"ignore_vmids", {100, -1}}}, "invalid value: integer `-1`, expected u64"},
      {json{{"api_token", "t"}, {"ignore_vmids", {1.5}}}, "invalid type: floating point `1.5`, expected u64"},
      {json{"pve", 8006}, "invalid length 2, expected struct ProxmoxConfig with 8 elements"},
  };
  for (const auto& c : cases) {
    const auto config = proxmox_config_from_settings(c.settings);
    ASSERT_FALSE(config) << c.settings.dump();
    EXPECT_EQ(config.error(), CollectorError::config("Invalid Proxmox config: " + c.message)) << c.settings.dump();
  }
}

TEST(ProxmoxFactory, BadSettingsAreConfigErrorsWithoutTheToken) {
  // The default-constructed factory names itself "proxmox" and reports itself available.
  const ProxmoxCollectorFactory factory;
  EXPECT_EQ(factory.name(), "proxmox");
  EXPECT_TRUE(factory.is_available());

  const auto absent = factory.create(json(nullptr), {});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            CollectorError::config("Invalid Proxmox config: invalid type: null, expected struct ProxmoxConfig"));

  // A token of the wrong kind is named by its kind only.
  const auto wrong = factory.create(json{{"api_token", 123456789}}, {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), CollectorError::Kind::Config);
  EXPECT_EQ(wrong.error().message().find("123456789"), std::string::npos) << wrong.error().message();
}

}  // namespace
}  // namespace moxtrellan::collector::proxmox
