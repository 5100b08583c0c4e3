/*
 * Builds the internal origin from local_scheme, and page addresses beneath it, joined unescaped.
 */
#include "toolkit/app.h"

namespace toolkit {

std::string local_origin() { return std::string(local_scheme) + "://localhost"; }

std::string local_page_url(std::string_view path) { return local_origin() + "/" + std::string(path); }

}  // namespace toolkit
