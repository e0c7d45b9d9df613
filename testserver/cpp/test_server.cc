/*
 * Runs the Python test server as a child process owned by a C++ object, with a temporary directory
 * for its port file and log. Start builds the command line, forks and execs, then polls until the
 * port file holds a port, the child exits or the timeout passes. The methods share pid_, which is
 * -1 when there is no child left to reap. Reap collects the exit status and resets pid_; running,
 * Stop and the destructor all depend on it, and moves hand pid_ over so that one object owns the
 * child.
 */
#include "testserver/cpp/test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef BRINDLE_TEST_SERVER_SCRIPT
#error "BRINDLE_TEST_SERVER_SCRIPT must name testserver/server.py"
#endif
#ifndef BRINDLE_TEST_SERVER_PYTHON
#error "BRINDLE_TEST_SERVER_PYTHON must name the Python interpreter the build found"
#endif

namespace brindle::testing {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A stop takes milliseconds; on a machine loaded by a parallel test run the interpreter's exit
// has taken over 5 s, so only a server that is really stuck gets SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(20);

// Reads errno when called, so nothing that may change errno should run between the failure and
// this call.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// ---- TempDir ----------------------------------------------------------------

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brindle-ts-XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(ErrnoText("mkdtemp " + pattern));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
  }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // Takes over the current directory and removes it when this block ends; an empty path removes
    // nothing.
    TempDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

// ---- TestServer -------------------------------------------------------------

std::filesystem::path TestServer::ScriptPath() { return BRINDLE_TEST_SERVER_SCRIPT; }

TestServer::TestServer(std::vector<std::string> args)
    : TestServer(FromOptions{}, TestServerOptions{.args = std::move(args)}) {}

TestServer::TestServer(FromOptions, const TestServerOptions& options) { Start(options); }

TestServer TestServer::WithOptions(TestServerOptions options) {
  return TestServer(FromOptions{}, options);
}

TestServer TestServer::OnDefaultPort(const std::string& host, std::vector<std::string> args) {
  return TestServer(FromOptions{},
                    TestServerOptions{.host = host, .port = kDefaultPort, .args = std::move(args)});
}

// Runs before dir_ is destroyed, so the server is gone before its directory is removed.
TestServer::~TestServer() { Stop(); }

TestServer::TestServer(TestServer&& other) noexcept
    : dir_(std::move(other.dir_)),
      host_(std::move(other.host_)),
      port_(other.port_),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_) {}

TestServer& TestServer::operator=(TestServer&& other) noexcept {
  if (this != &other) {
    // The server owned so far must end before pid_ is overwritten, or nothing would reap it.
    Stop();
    dir_ = std::move(other.dir_);
    host_ = std::move(other.host_);
    port_ = other.port_;
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

void TestServer::Start(const TestServerOptions& options) {
  host_ = options.host;
  const std::filesystem::path port_file = dir_.path() / "port";
  const std::filesystem::path log_file = dir_.path() / "server.log";

  // All allocation happens before the fork, since the child may not allocate safely when other
  // threads exist.
  std::vector<std::string> args = {BRINDLE_TEST_SERVER_PYTHON,
                                   BRINDLE_TEST_SERVER_SCRIPT,
                                   "--host",
                                   options.host,
                                   "--port",
                                   std::to_string(options.port),
                                   "--port-file",
                                   port_file.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer into args, which therefore must not change from here until exec.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // O_CLOEXEC closes these descriptors at exec; the dup2 copies do not inherit the flag and stay
  // open as the server's standard streams.
  const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) {
    const std::string error = ErrnoText("open " + log_file.string());
    if (log_fd >= 0) ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
    throw std::runtime_error(error);
  }

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would cause no signal, so the parent's id from
    // before the fork is compared.
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    // The signal mask survives fork and exec; a SIGTERM blocked in the test would otherwise stay
    // blocked in the server.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved because the two closes may overwrite errno.
  const int fork_errno = errno;
  ::close(log_fd);
  ::close(null_fd);
  if (child < 0) {
    errno = fork_errno;
    throw std::runtime_error(ErrnoText("fork"));
  }
  pid_ = child;

  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked first in each round, so an early exit fails at once with the log instead of using up
    // the timeout.
    if (Reap(WNOHANG)) {
      throw std::runtime_error("test server exited before listening on " + options.host + ": " +
                               ReadFile(log_file));
    }
    std::ifstream in(port_file);  // written whole, by rename
    // Wider than the port type so that the range test sees the real value: 70000 is refused, where
    // a bare cast would give 4464.
    unsigned port = 0;
    if (in >> port && port > 0 && port < 65536) {
      port_ = static_cast<std::uint16_t>(port);
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The constructor has not completed, so the destructor will not run; the child has to be ended
  // here.
  Stop();
  throw std::runtime_error("test server did not report its port in time: " + ReadFile(log_file));
}

// Reaps the server once it has exited (wait_options WNOHANG) or after waiting
// for it (0). Returns whether it is gone.
bool TestServer::Reap(int wait_options) {
  // Also keeps -1 away from waitpid, where it would mean any child of the test process.
  if (pid_ < 0) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, wait_options);
  } while (done < 0 && errno == EINTR);
  // Zero comes back only under WNOHANG and means the child is still running.
  if (done == 0) return false;
  status_ = done < 0 ? -1 : status;
  // The kernel may reuse the id once the child is reaped, so it must not be signalled again.
  pid_ = -1;
  return true;
}

// This may itself reap an exited server, after which Stop returns -1 and not the exit status.
bool TestServer::running() { return !Reap(WNOHANG); }

int TestServer::Stop() {
  // Needed before kill as well: kill with -1 would signal every process the user may signal.
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Reap(WNOHANG)) return status_;
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(pid_, SIGKILL);
  Reap(0);
  return status_;
}

// Still readable after Stop, because the directory lives as long as the object.
std::string TestServer::log() const { return ReadFile(dir_.path() / "server.log"); }

}  // namespace brindle::testing
