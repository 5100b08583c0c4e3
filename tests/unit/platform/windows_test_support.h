#pragma once
// Helpers of the Windows platform tests: a fresh folder, file contents and the
// record that the stand-in program (stand_in/record_start.cpp) writes when started.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::filesystem::path fresh_folder() {
  std::random_device random;
  auto folder = std::filesystem::temp_directory_path() / ("kwb-test-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path beside_this_program(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

struct Record {
  std::string command_line;
  std::string working_folder;
  std::vector<std::string> arguments;  // without the program
};

// Waits for the stand-in's record; a started program may take a while under load,
// so the wait is long and only a program that never starts runs it out.
inline std::optional<Record> wait_for_record(const std::filesystem::path& file) {
  for (int i = 0; i < 1200 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::istringstream lines(read_file(file));
  Record record;
  std::getline(lines, record.command_line);
  std::getline(lines, record.working_folder);
  for (std::string line; std::getline(lines, line);) record.arguments.push_back(line);
  return record;
}

}  // namespace test_support
