#pragma once
// The name of a hidden temporary file in Downloads, ".vontaro-download-<process
// id>-<six characters>.part": a later start can tell from it whether the process
// that wrote the file still runs. Shared by the two systems' files forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string hidden_temp_name(std::string_view six_random_characters);

// The process named in a hidden temporary file's name (the engine's partial file
// beside it, "<name>.wkdownload", included); nothing for any other name.
std::optional<std::uint64_t> hidden_temp_owner(std::string_view name);

}  // namespace platform
