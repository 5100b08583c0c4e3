#pragma once
// The application context: the static configuration, the access policy and the
// embedded pages, assembled once at start-up and read-only afterwards.

#include <expected>
#include <span>
#include <string>

#include "app/access_policy.h"
#include "app/embedded_pages.h"
#include "app/static_config.h"
#include "update/protocol/semver.h"

namespace app {

struct Context {
  StaticConfig config;
  update::Version version;
  AccessPolicy policy;
  std::span<const EmbeddedPage> pages;
};

// Fails when the version is not a semantic version or a policy pattern does not parse.
std::expected<Context, std::string> assemble_context();

}  // namespace app
