/*
 * Joins the static configuration, its parsed version, the access policy and the embedded pages
 * into one Context, or returns the error text of the first step that fails.
 */
#include "app/context.h"

#include "app/build_settings.h"
#include "app/developer_tools.h"

namespace app {

std::expected<Context, std::string> assemble_context() {
  StaticConfig config = static_config();
  auto version = update::parse_version(config.version);
  if (!version) return std::unexpected("invalid version `" + config.version + "`: " + version.error());
  auto policy = make_access_policy(build::product_host, extra_origins());
  if (!policy) return std::unexpected(policy.error());
  return Context{std::move(config), std::move(*version), std::move(*policy), embedded_pages()};
}

}  // namespace app
