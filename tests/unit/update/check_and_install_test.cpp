#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include "service_fixture.h"
#include "update/update.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* endpoint = "/u/{{target}}/{{arch}}/{{current_version}}?bundle_type={{bundle_type}}";
// The path the service sees once the placeholders are filled. Routes are keyed by the path alone,
// so the query with the bundle type is left out.
constexpr const char* filled = "/u/linux/x86_64/1.0.8";

// A running "AppImage" in a temporary folder, named to the updater through APPIMAGE.
class CheckAndInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    appimage = temp.path / "Vontaro.AppImage";
    // Tests compare against this exact text to tell whether the program was replaced.
    fixture::write_file(appimage, "the running program");
    ::chmod(appimage.c_str(), 0755);
    ::setenv("APPIMAGE", appimage.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("APPIMAGE"); }

  // Publishes `contents` as release 1.0.9 and returns its signature.
  std::string publish(const std::string& contents, bool no_length = false) {
    const auto& svc = fixture::service();
    fixture::write_file(svc.root / "new.AppImage", contents);
    // The signature covers the bytes on disk at this moment; a test that rewrites the file
    // afterwards makes the two disagree.
    const std::string signature = fixture::sign(svc.key, svc.root / "new.AppImage", false);
    json doc{{"version", "1.0.9"},
             {"platforms", {{"linux-x86_64-appimage", {{"url", svc.url("/new.AppImage")}, {"signature", signature}}}}}};
    // Replaces the routes with the release document and the file it points to. With no_length the
    // download comes without an announced size.
    svc.set_routes({{filled, {{"status", 200}, {"body", doc.dump()}}},
                    {"/new.AppImage", {{"file", "new.AppImage"}, {"no_length", no_length}}}});
    return signature;
  }

  // GoogleTest builds a new fixture object for each test, so each one has its own folder and
  // program file.
  fixture::TempDir temp;
  fs::path appimage;
};

TEST_F(CheckAndInstall, RepliesNoUpdateWithTheShellsVersion) {
  const auto& svc = fixture::service();
  svc.set_routes({{filled, {{"status", 204}}}});
  auto r = update::check_and_install(svc.settings(endpoint), {});
  ASSERT_TRUE(r) << r.error();
  // Compared as text, so the order of the keys counts as well; a plain nlohmann::json would sort
  // them and put content_length first.
  EXPECT_EQ(r->to_json().dump(),
            R"({"status":"no_update","current_version":"1.0.8","version":null,"downloaded_bytes":0,"content_length":null})");
}

TEST_F(CheckAndInstall, InstallsANewerAppImage) {
  const auto& svc = fixture::service();
  // The second pass downloads without an announced size: downloaded_bytes is still 1500000, but
  // content_length stays null.
  for (bool no_length : {false, true}) {
    const std::string contents(1'500'000, 'N');
    publish(contents, no_length);
    auto r = update::check_and_install(svc.settings(endpoint), {});
    ASSERT_TRUE(r) << r.error();
    json expected{{"status", "installed"}, {"current_version", "1.0.8"}, {"version", "1.0.9"},
                  {"downloaded_bytes", contents.size()}, {"content_length", nullptr}};
    if (!no_length) expected["content_length"] = contents.size();
    // Converting to plain json makes this comparison independent of key order.
    EXPECT_EQ(json(r->to_json()), expected);
    EXPECT_EQ(fixture::read_file(appimage), contents);
    struct stat st {};
    ::stat(appimage.c_str(), &st);
    // The mask drops the file type bits. The new file must carry the 0755 that SetUp gave the old
    // one, or the program could no longer be started.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Puts the old text back, since both passes publish the same contents and the second would
    // otherwise find them already in place.
    fixture::write_file(appimage, "the running program");
  }
}

TEST_F(CheckAndInstall, NamesTheStageThatFailed) {
  const auto& svc = fixture::service();
  const auto settings = svc.settings(endpoint);
  // Gives the rows that write their own document a signature in the real format.
  const std::string good = publish("release bytes");
  const struct {
    const char* name;
    std::function<void(update::Settings&)> setup;
    std::string error;  // expected prefix
  } cases[] = {
      {"no endpoints", [](update::Settings& s) { s.endpoints.clear(); },
       "初始化自动更新失败：Updater does not have any endpoints set."},
      {"plain http endpoint", [](update::Settings& s) { s.endpoints = {"http://127.0.0.1/"}; },
       "初始化自动更新失败：The configured updater endpoint must use a secure protocol like `https`."},
      {"service unreachable", [](update::Settings& s) { s.endpoints = {fixture::unreachable_url("/u")}; },
       "检查自动更新失败：error sending request for url ("},
      {"download 404",
       [&](update::Settings&) {
         json doc{{"version", "1.0.9"}, {"url", svc.url("/missing.AppImage")}, {"signature", good}};
         svc.set_routes({{filled, {{"status", 200}, {"body", doc.dump()}}}});
       },
       "下载或安装自动更新失败：`Download request failed with status: 404 Not Found`"},
      {"signed by another key",
       [&](update::Settings&) {
         publish("release bytes");
         json doc{{"version", "1.0.9"},
                  {"url", svc.url("/new.AppImage")},
                  {"signature", fixture::sign(svc.other_key, svc.root / "new.AppImage", true)}};
         svc.set_routes({{filled, {{"status", 200}, {"body", doc.dump()}}},
                         {"/new.AppImage", {{"file", "new.AppImage"}}}});
       },
       "下载或安装自动更新失败：the update was signed with another key"},
      {"tampered file",
       [&](update::Settings&) {
         // Signs the release first and changes its last letter afterwards. The length stays at 13
         // bytes, so only the signature can give the change away.
         publish("release bytes");
         fixture::write_file(svc.root / "new.AppImage", "release bytez");
       },
       "下载或安装自动更新失败：the update signature does not match the downloaded file"},
      {"no APPIMAGE", [&](update::Settings&) { publish("release bytes"); ::unsetenv("APPIMAGE"); },
       "下载或安装自动更新失败：cannot update the AppImage"},
      {"bundle type unknown",
       [&](update::Settings& s) {
         s.bundle_type = "unknown";
         svc.set_routes({{filled, {{"status", 200}, {"body", json{{"version", "1.0.9"}, {"url", svc.url("/x")},
                                                                   {"signature", good}}.dump()}}}});
       },
       "下载或安装自动更新失败：self-update is not supported for bundle type `unknown`"},
  };
  // The request count after the loop covers the last row alone, because each round clears the
  // record. The row with the unknown bundle type must therefore stay last.
  for (const auto& c : cases) {
    // Each row changes its own copy of the settings, and APPIMAGE is set again because one row
    // removes it.
    auto s = settings;
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    c.setup(s);
    svc.clear_requests();
    auto r = update::check_and_install(s, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << "\n  got: " << r.error();
    EXPECT_EQ(fixture::read_file(appimage), "the running program") << c.name;
    // The program itself is the one entry allowed: a failed update leaves no partial download
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1) << c.name;
  }
  // A kind that cannot be installed is refused before anything is downloaded.
  EXPECT_EQ(svc.requests().size(), 1u);
}

// Two updates of the same file run at once. Counters shared between them could add up to 4000000
// instead of the 2000000 each reply must report.
TEST_F(CheckAndInstall, OverlappingRunsKeepTheirOwnCounters) {
  const auto& svc = fixture::service();
  const std::string contents(2'000'000, 'P');
  publish(contents);
  const auto settings = svc.settings(endpoint);
  // The tasks hold references to settings, which is declared before the futures. Should an
  // assertion return early, the futures' destructors wait for the tasks before settings goes away.
  auto a = std::async(std::launch::async, [&] { return update::check_and_install(settings, {}); });
  auto b = std::async(std::launch::async, [&] { return update::check_and_install(settings, {}); });
  for (auto* f : {&a, &b}) {
    auto r = f->get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->downloaded_bytes, contents.size());
    EXPECT_EQ(r->content_length, contents.size());
  }
  EXPECT_EQ(fixture::read_file(appimage), contents);
}

}  // namespace
