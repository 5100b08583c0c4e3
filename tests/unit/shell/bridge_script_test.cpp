/*
 * Checks how text is quoted as a script literal and how the bridge script is built around a start
 * URL. The first two tests compare plain strings. The last writes the built script and the raw URL
 * to a temporary folder, lets node run them through a harness, and takes the harness's one line of
 * output as the verdict, so it is skipped where node is not installed.
 */
#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using shell::build_bridge_script;
using shell::quote_script_string;

TEST(QuoteScriptString, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The controls U+0080 to U+009F are escaped, yet U+00A0 just above them passes unchanged, as do
  // U+2028 and U+2029. The input with a zero byte needs its explicit length 3, because a plain
  // literal would end at that byte.
  const Case cases[] = {
      {"", R"("")"},
      {"https://a.example/app?x=1", R"("https://a.example/app?x=1")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"\u0080\u0085\u009f", R"("\u0080\u0085\u009f")"},
      {"\u00a0é文\u2028\u2029😀", "\"\u00a0é文\u2028\u2029😀\""},
      {"'</script>`${x}`", "\"'</script>`${x}`\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_script_string(c.input), c.expected) << c.input;
}

TEST(BuildBridgeScript, StartsWithTheStartUrlAndReplacesEveryPlaceholder) {
  const std::string script = build_bridge_script("http://127.0.0.1:8000/app?desktop_boot=1700000000000");
  // The assignment has to be the very first text, so that the rest of the script finds the URL
  // already set.
  const std::string first = "window.KWB_APP_SHELL_START_URL = \"http://127.0.0.1:8000/app?desktop_boot=1700000000000\";\n\n";
  EXPECT_EQ(script.substr(0, first.size()), first);
  for (const char* placeholder : {"__KWB_NATIVE_PLATFORM__", "__KWB_APP_VERSION__", "__KWB_APP_BUILD__", "__KWB_APP_CHANNEL__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(script.find("nativePlatform: \"linux\""), std::string::npos);
  EXPECT_NE(script.find("appVersion: \"1.0.8\""), std::string::npos);
}

TEST(BuildBridgeScript, BehavesInAPage) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
  std::string templ = (fs::temp_directory_path() / "kwb-bridge-XXXXXX").string();
  const fs::path dir = mkdtemp(templ.data());
  // A shared_ptr runs its deleter even when it holds null, so the folder also goes when an ASSERT
  // leaves the test early.
  const std::shared_ptr<void> cleanup(nullptr, [&](void*) { fs::remove_all(dir); });

  // A start URL that no serialised URL would hold raw, to show the quoting round-trips.
  const std::string start_url = "http://x.example/\"a\\b\n\t\r\u2028\u0085\x01'</script>";
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // node starts.
  std::ofstream(dir / "script.js") << build_bridge_script(start_url);
  std::ofstream(dir / "expected.txt") << start_url;

  const std::string command = "node " KWB_TEST_DATA_DIR "/../unit/shell/bridge_script_harness.js " +
                              (dir / "script.js").string() + " " + (dir / "expected.txt").string() + " 2>&1";
  std::string output;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char buffer[4096];
  while (const size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  EXPECT_EQ(output, "bridge script ok\n");
}
