#include <gtest/gtest.h>
#include <zip.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "service_fixture.h"
#include "update/install/windows_installer.h"

namespace {

namespace fs = std::filesystem;
using update::InstallMode;
using update::PackageKind;

// Converts each char to an unsigned byte, so "\xD0" becomes 0xD0 even where char is signed. A bare
// literal converts to a string_view that ends at its first zero byte.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A ZIP archive with the given entries, built with libzip; names are stored as given.
std::vector<std::uint8_t> make_zip(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto path = dir / "archive.zip";
  // ZIP_EXCL makes zip_open fail on an existing file, and one test calls make_zip twice in the
  // same folder, so the previous archive has to go first.
  fs::remove(path);
  int error = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, contents] : entries) {
    // A trailing slash marks a directory entry; its contents string is ignored.
    if (name.ends_with('/')) {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it and reads
    // it only in zip_close, so the strings in entries must live until then.
    zip_source_t* src = zip_source_buffer(z, contents.data(), contents.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // Closing is what writes the archive, so the file can be read only after this.
  EXPECT_EQ(zip_close(z), 0);
  return bytes(fixture::read_file(path));
}

TEST(WindowsInstaller, DetectsThePackageKindFromItsFirstBytes) {
  // An MSI needs all eight signature bytes, so the first four alone are refused. The "PK00" prefix
  // is accepted only when a local file header (PK 3 4) follows it, while an end record (PK 5 6)
  // counts only at the very start.
  const struct {
    std::string head;
    std::optional<PackageKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), PackageKind::zip},
      {std::string("PK\x05\x06", 4), PackageKind::zip},
      {std::string("PK\x07\x08", 4), PackageKind::zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
      {"MZ\x90", PackageKind::nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::msi},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {std::string("PK00PK\x05\x06", 8), std::nullopt},
      {std::string("\xD0\xCF\x11\xE0", 4), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"\x7f" "ELF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = update::detect_package_kind(bytes(c.head));
    if (c.kind) {
      EXPECT_EQ(kind.value(), *c.kind) << c.head;
    } else {
      // ASSERT leaves the test here, so error() is read only from a result that failed.
      ASSERT_FALSE(kind) << c.head;
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

TEST(WindowsInstaller, BuildsParameterTextsForEachInstallMode) {
  const std::vector<std::string> none;
  // Each argument takes another quoting path: plain, quoted for its space, quoted with an escaped
  // inner quote, and left bare because a trailing backslash alone needs no quotes. For MSI the
  // joined list sits inside a quoted property value, so every quote is doubled again: "two words"
  // becomes ""two words"" and "q\"uote" becomes ""q\""uote"".
  const std::vector<std::string> args{"--flag", "two words", R"(q"uote)", R"(C:\dir\)"};
  const struct {
    InstallMode mode;
    std::string nsis, nsis_args, msi, msi_args;
  } cases[] = {
      {InstallMode::quiet, "/S /R /UPDATE /ARGS", R"(/S /R /UPDATE /ARGS --flag "two words" "q\"uote" C:\dir\)",
       R"(/i C:\T\V.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
       R"(/i C:\T\V.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag ""two words"" ""q\""uote"" C:\dir\")"},
      {InstallMode::passive, "/P /R /UPDATE /ARGS", R"(/P /R /UPDATE /ARGS --flag "two words" "q\"uote" C:\dir\)",
       R"(/i C:\T\V.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")", ""},
      {InstallMode::basic_ui, "/UPDATE /ARGS", "", R"(/i C:\T\V.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::nsis_parameters(c.mode, none), c.nsis);
    EXPECT_EQ(update::msi_parameters(c.mode, R"(C:\T\V.msi)", none), c.msi);
    // An empty expected text means the combination is not checked for this mode, not that an empty
    // result is wanted.
    if (!c.nsis_args.empty()) {
      EXPECT_EQ(update::nsis_parameters(c.mode, args), c.nsis_args);
    }
    if (!c.msi_args.empty()) {
      EXPECT_EQ(update::msi_parameters(c.mode, R"(C:\T\V.msi)", args), c.msi_args);
    }
  }
  // The package path is quoted only when it needs it: the space in "Temp Dir" brings quotes that
  // C:\T\V.msi did not get.
  EXPECT_EQ(update::msi_parameters(InstallMode::quiet, R"(C:\Temp Dir\V.msi)", none),
            R"(/i "C:\Temp Dir\V.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(update::msi_program(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(update::msi_program(std::nullopt), "msiexec.exe");
  // An empty argument must still produce a pair of quotes, or it would vanish from the command
  // line.
  EXPECT_EQ(update::quote_windows_argument(""), R"("")");
  // Backslashes before the closing quote are doubled, two becoming four; left as they were, the
  // usual Windows argument rules would read the pair back as one.
  EXPECT_EQ(update::quote_windows_argument(R"(a b\\)"), R"("a b\\\\")");
}

TEST(WindowsInstaller, MakesAPrivateUpdateFolderAndNamesTheInstaller) {
  fixture::TempDir temp;
  auto a = update::make_update_folder(temp.path, "Vontaro", "1.0.9");
  // The same name and version must give a second, distinct folder, so two updates never share one.
  auto b = update::make_update_folder(temp.path, "Vontaro", "1.0.9");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string name = a->filename().string();
  // The six extra characters are the part that varies between folders.
  ASSERT_EQ(name.size(), std::string("Vontaro-1.0.9-updater-").size() + 6);
  EXPECT_TRUE(name.starts_with("Vontaro-1.0.9-updater-"));
#if !defined(_WIN32)  // on Windows the folder takes the access list of the user's temporary folder
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  // The parent has to exist already; a missing one is an error and is not created.
  EXPECT_FALSE(update::make_update_folder(temp.path / "missing", "Vontaro", "1.0.9"));

  EXPECT_EQ(update::installer_file_name("Vontaro", "1.0.9", PackageKind::nsis), "Vontaro-1.0.9-installer.exe");
  EXPECT_EQ(update::installer_file_name("Vontaro", "1.0.9", PackageKind::msi), "Vontaro-1.0.9-installer.msi");
}

TEST(WindowsInstaller, UnpacksAnArchiveAndTakesTheFirstInstaller) {
  fixture::TempDir temp;
  // Archive order decides, not type or depth: bin/setup.msi wins because it comes before setup.exe
  // and other.msi. The remaining files are still unpacked, as the reads below show.
  const auto zip = make_zip(temp.path, {{"readme.txt", "hi"},
                                        {"bin/", ""},
                                        {"bin/setup.msi", "msi"},
                                        {"setup.exe", "exe"},
                                        {"other.msi", "second"}});
  const auto out = temp.path / "out";
  fs::create_directory(out);
  auto installer = update::extract_installer(zip, out);
  ASSERT_TRUE(installer) << installer.error();
  EXPECT_EQ(installer->kind, PackageKind::msi);
  EXPECT_EQ(installer->path, out / "bin" / "setup.msi");
  EXPECT_EQ(fixture::read_file(out / "setup.exe"), "exe");
  EXPECT_EQ(fixture::read_file(out / "readme.txt"), "hi");

  // Only the last extension counts, so setup.EXE.txt is a text file and the archive holds no
  // installer.
  const auto none = make_zip(temp.path, {{"readme.txt", "hi"}, {"setup.EXE.txt", "x"}});
  fs::create_directory(temp.path / "none");
  EXPECT_FALSE(update::extract_installer(none, temp.path / "none"));
}

TEST(WindowsInstaller, RefusesArchiveEntriesThatLeaveTheFolder) {
  // Backslashes count as separators and drive letters as roots on every platform the test runs on.
  // "C:evil.exe" is relative to a drive's current folder, and "ok.exe:stream" would name an NTFS
  // alternate stream.
  for (const char* name : {"../evil.exe", "a/../../evil.exe", "..\\evil.exe", "a\\..\\..\\evil.exe", "/abs/evil.exe",
                           "\\\\server\\share\\evil.exe", "C:\\evil.exe", "C:evil.exe", "..", "ok.exe:stream"}) {
    fixture::TempDir temp;
    // An acceptable installer comes first, so an extractor that wrote while still checking would
    // leave first.exe behind.
    const auto zip = make_zip(temp.path, {{"first.exe", "fine"}, {name, "evil"}});
    // Two levels down, so that a climbing name would land inside the temporary folder, where the
    // checks below can see it: both "../evil.exe" and "a/../../evil.exe" work out to a/evil.exe.
    const auto out = temp.path / "a" / "b";
    fs::create_directories(out);
    auto r = update::extract_installer(zip, out);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "the update archive holds an entry outside its folder: `" + std::string(name) + "`");
    // Names are checked before anything is written.
    EXPECT_TRUE(fs::is_empty(out)) << name;
    EXPECT_FALSE(fs::exists(temp.path / "a" / "evil.exe")) << name;
    EXPECT_FALSE(fs::exists(temp.path / "evil.exe")) << name;
  }
}

TEST(WindowsInstaller, PreparesTheLaunchForEachPackageKind) {
  fixture::TempDir temp;
  const std::vector<std::string> no_args;
  auto nsis = update::prepare_windows_installer(bytes("MZ-installer"), "Vontaro", "1.0.9", InstallMode::quiet, no_args,
                                                std::nullopt, temp.path);
  ASSERT_TRUE(nsis) << nsis.error();
  EXPECT_EQ(fs::path(nsis->program).filename(), "Vontaro-1.0.9-installer.exe");
  EXPECT_TRUE(fs::path(nsis->program).parent_path().filename().string().starts_with("Vontaro-1.0.9-updater-"));
  EXPECT_EQ(fixture::read_file(nsis->program), "MZ-installer");
  EXPECT_EQ(nsis->parameters, "/S /R /UPDATE /ARGS");

  const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";
  // For an MSI the program is msiexec from the given Windows folder, and the saved package appears
  // only in the parameters.
  auto msi = update::prepare_windows_installer(bytes(msi_bytes), "Vontaro", "1.0.9", InstallMode::quiet, no_args,
                                               std::string("C:\\Windows"), temp.path);
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
  // Skips the three characters of "/i " and stops before " /quiet", hence the 3 taken off the
  // length. This relies on a temporary path that needs no quotes.
  const auto msi_path = msi->parameters.substr(3, msi->parameters.find(" /quiet") - 3);
  EXPECT_EQ(fs::path(msi_path).filename(), "Vontaro-1.0.9-installer.msi");
  EXPECT_EQ(fixture::read_file(msi_path), msi_bytes);
  EXPECT_EQ(msi->parameters, "/i " + msi_path + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");

  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  auto bad = update::prepare_windows_installer(bytes("\x7f" "ELF"), "Vontaro", "1.0.9", InstallMode::quiet, no_args,
                                               std::nullopt, temp.path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid updater binary format");
}

}  // namespace
