#pragma once
// Turning an endpoint template into the address of one update check.
#include <string>
#include <string_view>

namespace update {

struct EndpointValues {
  std::string current_version;  // text form; encoded by fill_endpoint
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// Percent-encodes bytes below 0x20, 0x7F, "+" and bytes above 0x7F.
std::string encode_version(std::string_view version);

// Replaces the encoded placeholders ("%7B%7Bname%7D%7D") and then the plain ones
// ("{{name}}"), each in the order current_version, target, arch, bundle_type.
std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values);

}  // namespace update
