/*
 * Runs the Debian install path against real packages built with `dpkg-deb`, with a small shell
 * script in place of the elevation tool. The scripts leave marker files in a temporary folder, and
 * the tests read these back to learn whether the tool ran, with which arguments and how far it
 * got. A separate base folder is handed to `install_deb` in the tests that check for leftovers, so
 * that emptiness there speaks for its cleanup alone. The last test goes through the whole update
 * command and the fixture's HTTP service, which is shared between tests, so its request log is
 * cleared first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "service_fixture.h"
#include "update/install/deb_installer.h"
#include "update/install/interrupted_install.h"
#include "update/install/package_version.h"
#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The `ar` magic, one 60-byte member header for `debian-binary` and its content; the size field
// says 4, the length of "2.0\n". No control or data member follows, so this serves for recognition
// and as a file to offer, not for an install.
const std::string deb_start = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

// The span borrows the string's memory without a copy, so the string has to outlive the call that
// reads it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The `#!` line lets the kernel start the file directly, and the mode makes it executable; without
// the mode it would count as a missing tool.
void write_program(const fs::path& path, const std::string& body) {
  fixture::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The tool is the system's own, by its absolute path; one that is not an executable
// file there is missing (a program of that name on PATH is never asked:
// deb_update.*'s stand-in on PATH records no call).
TEST(DebInstaller, TakesTheElevationToolByItsAbsolutePath) {
  fixture::TempDir temp;
  write_program(temp.path / "pkexec", "exit 0\n");
  fixture::write_file(temp.path / "plain", "not executable");
  const std::string missing =
      "cannot install the package: the elevation tool `pkexec` was not found (install the pkexec package)";
  // `temp.path / ""` names the folder itself. A folder carries execute bits too, so a check of
  // permissions alone would take it for a tool.
  for (const char* absent : {"none", "plain", ""})
    EXPECT_EQ(update::find_elevation_tool(temp.path / absent).error(), missing) << absent;
  EXPECT_EQ(update::find_elevation_tool(temp.path / "pkexec").value(), temp.path / "pkexec");
  EXPECT_EQ(update::Settings{}.elevation_tool, "/usr/bin/pkexec");
}

TEST(DebInstaller, RecognisesADebianPackage) {
  EXPECT_TRUE(update::is_deb_package(bytes_of(deb_start)));
  // The bare magic is a valid empty archive, and the third sample is an archive whose first member
  // has another name, so the magic alone is not enough. "\x7f" and "ELF" are separate literals
  // because `E` is a hex digit and would be read as part of the escape.
  for (const std::string other : {"", "!<arch>\n", "!<arch>\ncontrol.tar.xz   ", "\x7f" "ELF", "PK\x03\x04"})
    EXPECT_FALSE(update::is_deb_package(bytes_of(other))) << other;
}

// A real package made with the package system's own tool, as its bytes.
std::string make_deb(const fs::path& dir, const std::string& name, const std::string& version, const std::string& arch) {
  // The staged tree holds only the control file, so the package has valid metadata and no files to
  // install. Both the tree and the built file are removed again, which leaves the caller's folder
  // as it was and lets it be used for another build.
  const fs::path stage = dir / "stage";
  fs::create_directories(stage / "DEBIAN");
  fixture::write_file(stage / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                                       "\nArchitecture: " + arch +
                                                       "\nMaintainer: Test <t@example.org>\nDescription: test\n");
  const auto built = fixture::run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", stage.string(),
                                   (dir / "p.deb").string()});
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_EQ(built.status, 0) << built.output;
  fs::remove_all(stage);
  std::string bytes = fixture::read_file(dir / "p.deb");
  fs::remove(dir / "p.deb");
  return bytes;
}

// The version is given in both forms: the one with the hyphen shows up in the folder and file
// names handed to the installer, the one with the tilde is what the package's control data must
// equal.
update::DebUpdate shell_update(const std::string& arch) {
  return {"Vontaro", "1.0.9-rc.1", {"vontaro-desktop", "1.0.9~rc.1", arch}};
}

TEST(DebInstaller, UsesThePackageSystemsVersionForm) {
  // Only the hyphen that opens the pre-release becomes a tilde; the one inside `rc-2` stays. The
  // package system sorts `~` before the end of a string, so 1.0.9~rc.1 is older than 1.0.9, while
  // 1.0.9-rc.1 would be read as revision `rc.1` of 1.0.9 and sort after it.
  const std::pair<const char*, const char*> forms[] = {
      {"1.0.9", "1.0.9"},
      {"1.0.9-rc.1", "1.0.9~rc.1"},
      {"1.0.9-rc-2+b-1", "1.0.9~rc-2+b-1"},
      {"1.0.9+b-1", "1.0.9+b-1"},  // a hyphen in the build metadata stays
  };
  // Each pair is checked in both directions, so the conversion must lose nothing.
  for (const auto& [semantic, packaged] : forms) {
    EXPECT_EQ(update::package_version(semantic), packaged) << semantic;
    EXPECT_EQ(update::semantic_version(packaged), semantic) << packaged;
  }
}

// The stand-in elevation tool records its arguments and the package it was handed,
// then ends as the row says. Whatever the end, the update's folder is gone afterwards.
TEST(DebInstaller, HandsThePackageOverAndRemovesItInEveryCase) {
  // pkexec itself ends with 126 for a dismissed dialog and with 127 when it gets no authorization;
  // other statuses are those of the program it ran, hence 100 is reported as the installer's.
  // `kill -9 $$` makes the script kill itself, so the parent sees a death by signal and not an
  // exit status.
  const struct {
    const char* name;
    const char* ending;
    std::string error;  // empty: success
  } rows[] = {
      {"installed", "exit 0", ""},
      {"authentication dismissed", "exit 126", "administrator rights were not granted: the authentication was dismissed"},
      {"rights refused", "exit 127", "administrator rights were refused or could not be obtained"},
      {"installer failed", "exit 100", "the package installer `/usr/bin/apt-get` failed with exit status 100"},
      {"installer killed", "kill -9 $$", "the package installer was ended by signal 9"},
  };
  const std::string arch = update::machine_architecture().value();
  fixture::TempDir made;
  const std::string package = make_deb(made.path, "vontaro-desktop", "1.0.9~rc.1", arch);
  for (const auto& row : rows) {
    fixture::TempDir temp;
    const fs::path tool = temp.path / "pkexec";
    const fs::path base = temp.path / "tmp";
    fs::create_directory(base);
    // The loop leaves the last argument, the package path, in `last`. The copy has to be made
    // while the script runs, because the package is gone once `install_deb` returns; the row's
    // ending comes last so that both records are complete even when the script kills itself.
    write_program(tool, "printf '%s\\n' \"$@\" > " + (temp.path / "args").string() + "\nfor a; do last=$a; done\ncp \"$last\" " +
                            (temp.path / "handed.deb").string() + "\n" + row.ending + "\n");
    auto r = update::install_deb(bytes_of(package), tool, shell_update(arch), base, {});
    if (row.error.empty()) {
      EXPECT_TRUE(r) << row.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error(), row.error) << row.name;
    }
    const std::string args = fixture::read_file(temp.path / "args");
    // What follows `updater-` in the folder's name is left open, so the arguments are compared
    // from both ends. `--no-remove` makes apt-get give up rather than remove another package.
    const std::string prefix = "/usr/bin/apt-get\ninstall\n--yes\n--no-remove\n" + base.string() + "/Vontaro-1.0.9-rc.1-updater-";
    EXPECT_TRUE(args.starts_with(prefix)) << row.name << ": " << args;
    EXPECT_TRUE(args.ends_with("/Vontaro-1.0.9-rc.1-installer.deb\n")) << row.name << ": " << args;
    EXPECT_EQ(fixture::read_file(temp.path / "handed.deb"), package) << row.name;
    EXPECT_TRUE(fs::is_empty(base)) << row.name;
  }
}

// A validly signed package that is not the offered release of the shell for this
// machine never reaches the elevation tool, and leaves nothing behind.
TEST(DebInstaller, RefusesAnotherPackageVersionOrArchitecture) {
  const std::string arch = update::machine_architecture().value();
  // Differs from this machine's architecture whichever that is: arm64 on amd64, amd64 elsewhere.
  const std::string other_arch = arch == "amd64" ? "arm64" : "amd64";
  // Each row differs from the offer in one field. 1.0.8 is older than the offered 1.0.9~rc.1 and
  // 1.0.9 is newer, and both are refused: the version must be equal, not just high enough. `all`
  // is refused too, although the package system would install it on this machine.
  const struct {
    const char* name;
    const char* version;
    std::string arch;
    std::string error;
  } rows[] = {
      {"other-program", "1.0.9~rc.1", arch, "the package is `other-program`, not `vontaro-desktop`"},
      {"vontaro-desktop", "1.0.8", arch, "the package holds version 1.0.8, the service offered 1.0.9~rc.1"},
      {"vontaro-desktop", "1.0.9", arch, "the package holds version 1.0.9, the service offered 1.0.9~rc.1"},
      {"vontaro-desktop", "1.0.9~rc.1", other_arch,
       "the package is built for `" + other_arch + "`, this machine is `" + arch + "`"},
      {"vontaro-desktop", "1.0.9~rc.1", "all", "the package is built for `all`, this machine is `" + arch + "`"},
  };
  for (const auto& row : rows) {
    fixture::TempDir temp;
    write_program(temp.path / "pkexec", "touch " + (temp.path / "called").string() + "\n");
    fs::create_directory(temp.path / "tmp");
    const std::string package = make_deb(temp.path, row.name, row.version, row.arch);
    auto r = update::install_deb(bytes_of(package), temp.path / "pkexec", shell_update(arch), temp.path / "tmp", {});
    // An unexpected success turns into an empty string, which equals no row's error and so fails
    // the comparison.
    EXPECT_EQ(r ? std::string() : r.error(), row.error) << row.name << " " << row.version << " " << row.arch;
    EXPECT_FALSE(fs::exists(temp.path / "called"));
    EXPECT_TRUE(fs::is_empty(temp.path / "tmp"));
  }
}

// The end of the runs while the elevation tool runs: a prompt still waiting (the
// tool is still pkexec) is withdrawn, an install the user agreed to (pkexec has
// started the installer in its place) is waited for. A run that the end reaches
// before the tool starts never starts it.
TEST(DebInstaller, TheEndOfTheRunsWithdrawsAPromptAndWaitsForAnInstall) {
  const std::string arch = update::machine_architecture().value();
  // The first script stays the process that was started. The second replaces itself through `exec`
  // and touches `started` only afterwards, so the end cannot arrive while it still looks like a
  // prompt; its one second of sleep keeps the install under way when the end comes. The
  // redirection keeps a `sleep` that outlives its script from holding the inherited output open.
  const struct {
    const char* name;
    const char* tool;  // writes "started" once it is in the state the row is about; empty: the end comes first
    std::string result;
    bool installed;
  } rows[] = {
      {"prompt waiting", "touch started\nsleep 30 >/dev/null 2>&1\ntouch installed\n", update::stopped_text(), false},
      {"installing", "exec sh -c 'touch started; sleep 1; touch installed'\n", "installed", true},
      {"not started yet", "", update::stopped_text(), false},
  };
  for (const auto& row : rows) {
    fixture::TempDir temp;
    fs::create_directory(temp.path / "tmp");
    write_program(temp.path / "pkexec", "cd " + temp.path.string() + "\ntouch called\n" + row.tool);
    const std::string package = make_deb(temp.path, "vontaro-desktop", "1.0.9~rc.1", arch);
    std::stop_source ending;
    // The stop is requested before the thread exists, so `called` must never appear.
    if (!*row.tool) ending.request_stop();
    // Written by the thread and read after `join`, so it needs no lock.
    std::string result;
    std::thread run([&] {
      auto r = update::install_deb(bytes_of(package), temp.path / "pkexec", shell_update(arch), temp.path / "tmp",
                                   ending.get_token());
      result = r ? "installed" : r.error();
    });
    if (*row.tool) {
      while (!fs::exists(temp.path / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ending.request_stop();
    }
    run.join();
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(fs::exists(temp.path / "called"), *row.tool != '\0') << row.name;
    EXPECT_EQ(fs::exists(temp.path / "installed"), row.installed) << row.name;
    EXPECT_TRUE(fs::is_empty(temp.path / "tmp")) << row.name;
  }
}

// An install that a session's end interrupted leaves a note; the next start asks the
// real package database (a private one here) and speaks only when the package needs
// repair. The note goes once the package is in order.
TEST(DebInstaller, TheNextStartSaysWhenAnInterruptedInstallNeedsRepair) {
  // Sets an environment variable for the scope and puts the former state back at its end,
  // unsetting the variable if there was none. The old value is copied before `setenv`, which may
  // invalidate the pointer `getenv` gave.
  struct Setting {
    std::string name, saved;
    bool had;
    Setting(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
      if (had) saved = std::getenv(n);
      ::setenv(n, value.c_str(), 1);
    }
    ~Setting() { had ? (void)::setenv(name.c_str(), saved.c_str(), 1) : (void)::unsetenv(name.c_str()); }
  };
  fixture::TempDir temp;
  fs::create_directories(temp.path / "dpkg" / "updates");
  fs::create_directories(temp.path / "dpkg" / "info");
  // Child processes inherit the environment, so the package tools read this folder instead of the
  // machine's database. Both variables must be set before the first call below.
  const Setting admin("DPKG_ADMINDIR", (temp.path / "dpkg").string());
  const Setting state("XDG_STATE_HOME", (temp.path / "state").string());
  const fs::path note = update::install_note("vontaro-desktop");
  EXPECT_EQ(note, temp.path / "state" / "vontaro-desktop" / "install-under-way");
  const std::string repair = "the last update of vontaro-desktop was interrupted and the package system needs repair: "
                             "run `sudo dpkg --configure -a`";
  // The status field holds the wanted action, an error flag and the state; the rows vary only the
  // state.
  const struct {
    const char* status;
    bool repair;
  } rows[] = {{"install ok unpacked", true}, {"install ok half-configured", true}, {"install ok half-installed", true},
              {"install ok installed", false}};
  for (const auto& row : rows) {
    fixture::write_file(temp.path / "dpkg" / "status", std::string("Package: vontaro-desktop\nStatus: ") + row.status +
                                                          "\nVersion: 1.0.9\nArchitecture: amd64\n"
                                                          "Maintainer: T <t@example.org>\nDescription: t\n\n");
    // Without a note nothing is said, even about a package that is half installed.
    EXPECT_EQ(update::interrupted_install_notice("vontaro-desktop"), std::nullopt) << "no note: " << row.status;
    fs::create_directories(note.parent_path());
    fixture::write_file(note, "1.0.9\n");
    EXPECT_EQ(update::interrupted_install_notice("vontaro-desktop").value_or(""), row.repair ? repair : "") << row.status;
    // The note stays while repair is needed, so a later start speaks again.
    EXPECT_EQ(fs::exists(note), row.repair) << row.status;
    // Clears the note for the next row's first check; removing a file that is already gone is no
    // error.
    fs::remove(note);
  }
}

// The base folder is the temporary folder itself, so the script must remain its single entry. The
// fixed `amd64` does not tie the test to a machine, since the refusal comes before architectures
// are compared.
TEST(DebInstaller, RefusesWhatIsNotAPackageBeforeWritingAnything) {
  fixture::TempDir temp;
  write_program(temp.path / "pkexec", "touch " + (temp.path / "called").string() + "\n");
  const std::string appimage = "\x7f" "ELF an AppImage";
  auto r = update::install_deb(bytes_of(appimage), temp.path / "pkexec", shell_update("amd64"), temp.path, {});
  EXPECT_EQ(r.error(), "the update is not a Debian package");
  EXPECT_FALSE(fs::exists(temp.path / "called"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1);
}

// Without the elevation tool a packaged shell says so, before downloading anything.
TEST(DebInstaller, AMissingElevationToolFailsTheCommandBeforeTheDownload) {
  fixture::TempDir temp;
  const auto& svc = fixture::service();
  fixture::write_file(svc.root / "new.deb", deb_start);
  json doc{{"version", "1.0.9"},
           {"platforms",
            {{"linux-x86_64-deb",
              {{"url", svc.url("/new.deb")}, {"signature", fixture::sign(svc.key, svc.root / "new.deb", false)}}}}}};
  svc.set_routes({{"/d/1.0.8", {{"status", 200}, {"body", doc.dump()}}}, {"/new.deb", {{"file", "new.deb"}}}});
  svc.clear_requests();
  auto settings = svc.settings("/d/{{current_version}}?bundle_type={{bundle_type}}");
  settings.bundle_type = "deb";
  settings.elevation_tool = (temp.path / "pkexec").string();
  auto r = update::check_and_install(settings, {});
  // After the command's own prefix comes the same text that `find_elevation_tool` returns.
  EXPECT_EQ(r.error(), "下载或安装自动更新失败：cannot install the package: the elevation tool `pkexec` was not found "
                       "(install the pkexec package)");
  // One request means that only the update check went out and `/new.deb` was never fetched. ASSERT
  // guards the index on the next line.
  ASSERT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(svc.requests()[0]["path"], "/d/1.0.8?bundle_type=deb");
}

}  // namespace
