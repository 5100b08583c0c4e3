#pragma once
// File names for saved downloads: the cleaning of a page's suggested name, its split
// into stem and extension, and the numbered candidates of the free-name search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

inline constexpr std::string_view default_download_name = "vontaro-download";

// What of a suggested name can reach a file name is the start of its stem (a name
// takes at most the folder's NAME_MAX: 255 bytes, or 765 for Windows' 255 UTF-16
// units) and its extension, at its end. Of a longer name the cleaning reads only
// this many bytes at each end, which leaves room for all the white space and
// invisible characters a real name has, and bounds what it holds (it decodes the
// name into code points of 4 bytes each).
inline constexpr std::size_t kept_name_end_bytes = 16 * 1024;

// Drops format characters (a right-to-left override would make "invoice\u202Efdp.sh"
// show as "invoicehs.pdf"), trims, replaces characters that paths or terminals treat
// specially with "_", collapses runs of white space and trims dots; the default
// name when nothing is left. A name longer than twice `kept_end_bytes` is first cut
// to its first and its last `kept_end_bytes`, at character boundaries.
std::string clean_file_name(std::optional<std::string_view> suggested,
                            std::size_t kept_end_bytes = kept_name_end_bytes);

struct FileNameParts {
  std::string stem;
  std::string extension;  // "" or "." followed by at least one character
  std::string mark;       // said of the file after the stem and counter, never shortened
};

// Splits at the last "." that has a character on both sides.
FileNameParts split_file_name(std::string_view name);

// counter 0: stem + mark + extension; otherwise stem + "-" + counter + mark +
// extension. A name longer than `max_bytes` (the folder's name limit) loses the end
// of its stem, at a character boundary, so that the counter, the mark and the
// extension stay; an extension that leaves no room for the stem is shortened with
// it. Only a limit too small for the mark itself shortens the mark.
std::string candidate_name(const FileNameParts& parts, std::uint64_t counter,
                           std::size_t max_bytes = std::string::npos);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace commands
