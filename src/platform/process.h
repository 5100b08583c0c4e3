#pragma once
// The running program as a process.

namespace platform {

// Replaces the process with a fresh start of the same program and arguments. An
// AppImage starts again from its file, which an update may just have replaced.
[[noreturn]] void restart_self();

}  // namespace platform
