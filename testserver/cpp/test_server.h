// Starts and stops brindle's legacy-protocol test server (testserver/server.py)
// for C++ tests.
//
//   using brindle::testing::TestServer;
//   TestServer server;                                  // 127.0.0.1, a free port
//   TestServer faulty({"--fault-not-master"});          // with more server arguments
//   auto demo = TestServer::OnDefaultPort("127.0.0.7"); // 127.0.0.7:27017
//   connect_to(server.host(), server.port());
//
// The server runs as a child process of the test. The destructor sends it
// SIGTERM and reaps it (SIGKILL after a bounded wait). Should the test process
// die first, the kernel sends the server SIGTERM too (PR_SET_PDEATHSIG), so
// that no server outlives its test. That signal follows the thread that
// started the server: start it from the thread that lives longest (the test's).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with all its contents on
// destruction. For server data that must outlive one server, e.g. --dbpath
// across a restart.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestServerOptions {
  // A loopback address (127.0.0.0/8); the server refuses any other.
  std::string host = "127.0.0.1";
  // 0 lets the server pick a free port.
  std::uint16_t port = 0;
  // More server arguments, e.g. {"--dbpath", dir, "--fault-reply-length", "35"}.
  std::vector<std::string> args;
  // How long to wait for the server to report its port.
  std::chrono::milliseconds start_timeout{10000};
};

class TestServer {
 public:
  static constexpr std::uint16_t kDefaultPort = 27017;

  // Starts the server on 127.0.0.1 with a free port. Throws std::runtime_error,
  // with the server's output, when it exits or does not come up in time.
  explicit TestServer(std::vector<std::string> args = {});
  // Starts the server as the options say; throws as above.
  static TestServer WithOptions(TestServerOptions options);
  // Starts the server on host:27017, host being a loopback address such as
  // 127.0.0.N (the demo's tests always use port 27017); throws as above, also
  // when something already listens there.
  static TestServer OnDefaultPort(const std::string& host, std::vector<std::string> args = {});

  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  TestServer(TestServer&& other) noexcept;
  TestServer& operator=(TestServer&& other) noexcept;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // The server's process id, or -1 once stopped.
  pid_t pid() const { return pid_; }
  // Whether the server process is still alive (it never exits by itself, so
  // false means it crashed or was stopped).
  bool running();
  // The server's standard output and standard error so far.
  std::string log() const;
  // Sends SIGTERM and reaps the process (SIGKILL after 5 s). Returns the wait
  // status, or -1 when already stopped. Called by the destructor.
  int Stop();

  // The path of server.py that this helper starts.
  static std::filesystem::path ScriptPath();

 private:
  struct FromOptions {};  // a tag, so that TestServer({"--flag"}) stays unambiguous
  TestServer(FromOptions, const TestServerOptions& options);
  void Start(const TestServerOptions& options);
  bool Reap(int wait_options);

  TempDir dir_;
  std::string host_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace brindle::testing
