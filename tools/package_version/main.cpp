// Prints the Debian form of a semantic version of the shell, or with --semantic the
// semantic version of a package's version, by the definition the installer checks
// packages with (update/install/package_version.h):
//   vontaro-package-version 1.0.9-rc.1     ->  1.0.9~rc.1
//   vontaro-package-version --semantic 1.0.9~rc.1  ->  1.0.9-rc.1
#include <cstdio>
#include <string>
#include <string_view>

#include "update/install/package_version.h"

int main(int argc, char** argv) {
  const bool semantic = argc == 3 && std::string_view(argv[1]) == "--semantic";
  if (argc != 2 && !semantic) {
    std::fprintf(stderr, "usage: %s [--semantic] <version>\n", argv[0]);
    return 2;
  }
  const std::string_view version = argv[argc - 1];
  const std::string out = semantic ? update::semantic_version(version) : update::package_version(version);
  std::printf("%s\n", out.c_str());
  return 0;
}
