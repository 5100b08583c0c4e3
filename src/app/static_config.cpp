/*
 * Fills one StaticConfig from the compiled-in names and build settings. The product name and
 * version are set first, because the package and updater parts copy them from there; the security
 * settings keep their defaults.
 */
#include "app/static_config.h"

#include "app/build_settings.h"

namespace app {

StaticConfig static_config() {
  StaticConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(app_version);
  config.identifier = std::string(identifier);
  config.local_page_folder = "../shell-static";
  config.package = {config.product_name, config.version, "", "", "vontaro-desktop"};
  config.updater.endpoints = {build::update_endpoint};
  config.updater.pubkey = build::update_pubkey;
  config.updater.ca_file = build::update_ca_file;
  config.updater.stall_seconds = build::update_stall_seconds;
  config.updater.check_seconds = build::update_check_seconds;
  // The build setting is in MiB and the field in bytes: a shift by 20 multiplies by 1,048,576, so
  // 3 becomes 3,145,728.
  config.updater.max_download_bytes = build::update_max_download_mib << 20;
  config.updater.product_name = config.product_name;
  config.updater.package_name = config.package.package_name;
  config.updater.current_version = config.version;
  config.download_ceiling_bytes = build::download_ceiling_mib << 20;
  return config;
}

}  // namespace app
