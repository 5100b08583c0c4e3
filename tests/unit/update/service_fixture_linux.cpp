/*
 * Starts the real peers of the updater tests on Linux as child processes. run() executes one
 * program to its end and collects its output; keys, certificates and signatures are made through
 * it. The Service constructor first makes the authorities, the server certificate and the keys,
 * then starts the Python server with them and waits for the line that tells its port. The server
 * stays up until the destructor stops it, and the temporary folder is removed after that.
 */
#include "service_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace fixture {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// The pointers lead into the strings of args, so args must stay alive and unchanged until exec.
// The closing null pointer is what exec needs to find the end.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

void check_run(const std::vector<std::string>& argv) {
  auto r = run(argv);
  // Putting the program's output into the exception shows why it failed, as nothing else prints
  // it.
  if (r.status != 0) fail("`" + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + "` failed: " + r.output);
}

// Makes a self-signed authority and, when `server_dir` is given, a certificate for
// 127.0.0.1 signed by it.
void make_authority(const fs::path& dir, const std::string& name, bool with_server) {
  const std::string openssl = KWB_OPENSSL;
  const auto key = (dir / (name + ".key")).string(), pem = (dir / (name + ".pem")).string();
  // With -nodes the key is stored without a passphrase, so openssl does not stop to ask for one.
  check_run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", pem, "-days", "2", "-subj", "/CN=" + name});
  if (!with_server) return;
  const auto skey = (dir / "server.key").string(), csr = (dir / "server.csr").string(),
             spem = (dir / "server.pem").string(), ext = (dir / "server.ext").string();
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  check_run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", skey,
             "-out", csr, "-subj", "/CN=127.0.0.1"});
  check_run({openssl, "x509", "-req", "-in", csr, "-CA", pem, "-CAkey", key, "-CAcreateserial", "-out", spem, "-days",
             "2", "-extfile", ext});
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a string it can change.
  std::string pattern = (fs::temp_directory_path() / "kwb-update-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  int pipefd[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program that is run. The copies made
  // by dup2 do not carry the flag, so its standard streams stay open.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) fail("pipe failed");
  // All allocation happens before the fork, so the child only has to make system calls.
  auto args = argv;
  auto env = environment_with(extra_env);
  auto cargs = c_args(args);
  auto cenv = c_args(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::execve(cargs[0], cargs.data(), cenv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // The output is read to its end before waitpid. A program that writes more than the pipe can
  // hold would otherwise block, with both sides waiting for each other.
  RunResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, so neither this step nor a later signing waits for input.
  check_run({KWB_MINISIGN, "-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
  return k;
}

std::string sign(const KeyPair& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  // The path depends only on the signed file, so signatures of the same file share one place. The
  // content is therefore returned and not the path.
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> argv{KWB_MINISIGN, "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                "-x", sig, "-t", trusted_comment};
  // Without -l minisign signs the hash of the file, the "ED" form.
  if (legacy) argv.push_back("-l");
  check_run(argv);
  return base64(read_file(sig));
}

Service::Service() {
  root = temp.path / "www";
  fs::create_directories(root);
  make_authority(temp.path, "test-ca", true);
  make_authority(temp.path, "other-ca", false);
  ca_file = temp.path / "test-ca.pem";
  other_ca_file = temp.path / "other-ca.pem";
  key = make_keys(temp.path, "update");
  other_key = make_keys(temp.path, "other");

  int to_child[2], from_child[2];
  // This pair of pipes carries the server's input and output. The parent keeps the write end of
  // the input open for as long as the server should run.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) fail("pipe failed");
  std::vector<std::string> args{KWB_PYTHON3, KWB_UPDATE_SERVER_SCRIPT, "--root", root.string(),
                                "--cert", (temp.path / "server.pem").string(), "--key", (temp.path / "server.key").string()};
  auto cargs = c_args(args);
  const std::string log = (temp.path / "server.log").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    // Errors go to a file, so they can be quoted below if the server does not start.
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  server_pid = pid;
  server_stdin = to_child[1];

  // Reads up to the first newline, which blocks until the server has told its port. If the server
  // ends early, the read meets the end of the pipe and the line stays incomplete or empty.
  std::string line;
  char c;
  while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(from_child[0]);
  if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) fail("update server did not start: " + read_file(log));
}

Service::~Service() {
  // The input is closed and the signal sent before the wait, so the server has been reaped before
  // the members, and with them the folder it serves, go away.
  if (server_stdin >= 0) ::close(server_stdin);
  if (server_pid > 0) {
    ::kill(server_pid, SIGTERM);
    ::waitpid(server_pid, nullptr, 0);
  }
}

Service& service() {
  // Built on the first call and destroyed at normal process exit. If the constructor throws, the
  // next call tries again.
  static Service instance;
  return instance;
}

std::string unreachable_url(std::string_view path) {
  // Bind an ephemeral port and close it again: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which asks the system to choose a free one; getsockname then tells which it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace fixture
