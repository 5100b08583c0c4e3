#pragma once
// The running program as a process, and the programs it starts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Replaces the process with a fresh start of the same program and arguments. An
// AppImage starts again from its file, any other build from the path it was started
// from; an update may just have put a new program at either.
[[noreturn]] void restart_self();

// This process's id, and whether the process of an id has ended: false while it
// runs, and false too where the system will not say (another user's process).
std::uint64_t current_process_id();
bool process_has_ended(std::uint64_t pid);

// How a started program ended.
struct Exit {
  int status = 0;  // exit status, or the signal number when `signalled`
  bool signalled = false;
};

// Runs argv[0] (a path) with the arguments argv[1...], directly and never through a
// shell, with standard input from /dev/null and no descriptor of ours but standard
// output and error, and waits for it. Error: it could not be started.
std::expected<Exit, std::string> run_and_wait(const std::vector<std::string>& argv);

#if !defined(_WIN32)
// The program's file as it was at start; empty when the system does not say.
std::filesystem::path program_file();

// The steps of run_and_wait, for a caller that must know the child while it runs.
// The child starts with default signal dispositions, nothing blocked, and in a
// process group of its own, so that signals meant for the shell's group (a
// terminal's interrupt) do not end it half-way. Gives its process id.
std::expected<int, std::string> start_program(const std::vector<std::string>& argv);
// Waits until the child has ended, calls `before_reap` while its process id still
// names it (so a signal sent before then cannot reach another process), then
// collects it.
std::expected<Exit, std::string> wait_for_program(int pid, const std::function<void()>& before_reap);
// The name of the program a process runs now (it changes when the process starts
// another program in its place); empty when there is no such process.
std::string program_name(int pid);
// Asks a process to end (SIGTERM).
void ask_to_end(int pid);

// Runs a program as run_and_wait does and gives what it wrote to standard output,
// at most `max_output` bytes of it (the rest is read and dropped).
struct Output {
  Exit exit;
  std::string text;
};
std::expected<Output, std::string> run_and_read(const std::vector<std::string>& argv, std::size_t max_output);
#endif

#if defined(_WIN32)
// Starts `program` with the parameter text through the shell's "open" verb, with no
// working folder, shown normally, without waiting for it. Error: the system's
// description of the failure.
std::expected<void, std::string> shell_start(const std::string& program, const std::string& parameters);

// The end of an update: starts the installer with shell_start and ends the process
// with exit code 0 whatever the start reported.
[[noreturn]] void start_installer_and_exit(const std::string& program, const std::string& parameters);

// The arguments this program was started with, without the program itself, split
// as the system's command-line parser splits them.
std::vector<std::string> own_arguments();
#endif

}  // namespace platform
