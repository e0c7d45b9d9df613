// A scripted peer for the wire client's tests: a listener on 127.0.0.1 (a free port) that
// accepts one connection and plays a list of steps on it in a thread of the test, for the
// replies and failures the test server cannot produce.
//
//   using namespace brindle::testing;
//   ScriptedPeer peer({ExpectMessage(),                        // the client's query
//                      Answer(Reply(0, {Document().Int32("a", 1).bytes()})),
//                      Close()});
//   int fd = peer.ConnectClient();     // a connected socket for the client record
//   ... run the client ...
//   peer.Join();                       // the script has ended
//   peer.received(0)                   // the bytes the first Expect step read
//
// Every read and the accept give up after the peer's time limit (10 s by default), so a client
// that sends less than the script expects ends the script instead of hanging the test; what was
// read so far is kept, and ended_early() tells. The destructor ends a step still waiting (Hold,
// Drain), closes the sockets and joins the thread.
//
// Byte helpers build replies and small BSON documents, so that a hostile reply is a few lines:
// take good bytes, edit one word (PutInt32), send them.
#ifndef BRINDLE_TESTS_SUPPORT_SCRIPTED_PEER_H
#define BRINDLE_TESTS_SUPPORT_SCRIPTED_PEER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace brindle::testing {

// One step of a script.
struct PeerStep {
  enum Kind { EXPECT_BYTES, EXPECT_MESSAGE, SEND, ANSWER, CLOSE, HOLD, DRAIN };
  Kind kind;
  size_t count = 0;                       // EXPECT_BYTES: bytes to read
  std::string bytes;                      // SEND, ANSWER: bytes to write
  std::chrono::milliseconds duration{0};  // HOLD: how long (the destructor ends it sooner)
};

// Reads exactly n bytes and records them.
PeerStep Expect(size_t n);
// Reads one wire message (its length from its first 4 bytes, little-endian) and records it.
PeerStep ExpectMessage();
// Writes the bytes (all of them; a peer that has gone ends the script).
PeerStep Send(std::string bytes);
// Writes the bytes as Send does, after setting the response_to word of the first message in
// them (bytes 8-11) to the request id of the message the last Expect step read: the reply that
// answers that request. Send writes a reply that answers nothing (response_to as built, 0).
PeerStep Answer(std::string bytes);
// Closes the connection; later steps are not played.
PeerStep Close();
// Keeps the connection open without reading or writing for `duration`.
PeerStep Hold(std::chrono::milliseconds duration = std::chrono::milliseconds(10000));
// Reads and discards everything until the client closes (drained_bytes() counts it).
PeerStep Drain();

class ScriptedPeer {
 public:
  // Listens at once (so a client may connect before the thread accepts) and starts the thread.
  explicit ScriptedPeer(std::vector<PeerStep> steps,
                        std::chrono::milliseconds time_limit = std::chrono::milliseconds(10000));
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const char* host() const { return "127.0.0.1"; }
  uint16_t port() const { return port_; }
  // A new blocking TCP socket connected to the peer, with TCP_NODELAY as the client's own connect
  // sets it (the caller owns it); -1 on failure.
  int ConnectClient() const;

  // Waits until the script has been played to its end (or given up).
  void Join();
  // After Join: the bytes the i-th Expect / ExpectMessage step read (empty when not reached).
  std::string received(size_t i) const;
  size_t received_count() const;
  // After Join: whether a read found the client gone or timed out before its bytes arrived.
  bool ended_early() const { return ended_early_; }
  // After Join: the bytes a Drain step discarded.
  uint64_t drained_bytes() const { return drained_; }

 private:
  void Run();
  bool ReadExactly(size_t n, std::string& into);
  bool WaitReadable();

  std::vector<PeerStep> steps_;
  std::chrono::milliseconds time_limit_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  bool ended_early_ = false;
  uint64_t drained_ = 0;
  std::vector<std::string> received_;
  std::thread thread_;
};

// --- Bytes ----------------------------------------------------------------------------------

std::string Int32Le(int32_t v);
std::string Int64Le(int64_t v);
// Overwrites the 4 bytes at `offset` with v (little-endian).
void PutInt32(std::string& bytes, size_t offset, int32_t v);
int32_t GetInt32(const std::string& bytes, size_t offset);
int64_t GetInt64(const std::string& bytes, size_t offset);

// A reply (opcode 1): header (16: len, id 1, response_to 0, op 1), flags (4), cursor id (8),
// starting from (4), number returned (4), then the documents as given. `num` -1 (the default)
// means the number of documents given.
std::string Reply(int64_t cursor_id, const std::vector<std::string>& documents, int32_t num = -1,
                  int32_t flags = 0);

// A small BSON document builder for the tests' documents: elements in the order appended.
class Document {
 public:
  Document& Int32(const std::string& key, int32_t v);
  Document& Int64(const std::string& key, int64_t v);
  Document& Double(const std::string& key, double v);
  Document& String(const std::string& key, const std::string& v);
  Document& Bool(const std::string& key, bool v);
  Document& Null(const std::string& key);
  Document& Sub(const std::string& key, const Document& v);
  // The encoded document: total length, elements, 0.
  std::string bytes() const;

 private:
  Document& Element(char type, const std::string& key, const std::string& value);
  std::string elements_;
};

}  // namespace brindle::testing

#endif
