/* dialogue_reference [host]: the demo's dialogue written in plain C, the yardstick of the
 * dialogue benchmark (dialogue_bench.sh). It says and sends what brindle_demo says and sends:
 * the same prompts, the same answers read the same way, the same messages on the wire
 * (OP_QUERY for the master check and the listing, one OP_INSERT per person, OP_GET_MORE and
 * OP_KILL_CURSORS as the batches require), and every listed document printed the same way, one
 * printf per piece on an unbuffered standard output. It uses the system calls a C client of
 * this protocol makes: each message sent as its 16-byte header and then its body, each reply
 * read as its header, its 20-byte prefix and then its documents.
 *
 * It keeps to what the benchmark needs: the failures it meets end it with the demo's lines
 * where those are simple to give, and it prints the element types a person document holds
 * (and a few more) the way the demo does. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum {
  OP_REPLY = 1,
  OP_INSERT = 2002,
  OP_QUERY = 2004,
  OP_GET_MORE = 2005,
  OP_KILL_CURSORS = 2007
};
enum { QUERY_FAILURE = 2, CURSOR_NOT_FOUND = 1 };
enum { REPLY_PREFIX = 36, REPLY_MIN = 36, REPLY_MAX = 64 * 1024 * 1024 };

static const char NAMESPACE[] = "tutorial.people";
static const unsigned char EMPTY_DOCUMENT[5] = {5, 0, 0, 0, 0};

static int sock = -1;
static int32_t next_request_id = 1;
static int32_t max_document_size = 4 * 1024 * 1024;

static void put32(unsigned char* at, int32_t v) { memcpy(at, &v, 4); }
static int32_t get32(const unsigned char* at) {
  int32_t v;
  memcpy(&v, at, 4);
  return v;
}

/* ---- the wire ----------------------------------------------------------------------------- */

static int write_all(const void* data, size_t n) {
  const char* p = data;
  while (n > 0) {
    ssize_t done = send(sock, p, n, MSG_NOSIGNAL);
    if (done < 0) return -1;
    p += done;
    n -= (size_t)done;
  }
  return 0;
}

static int read_exact(void* data, size_t n) {
  char* p = data;
  while (n > 0) {
    ssize_t done = recv(sock, p, n, 0);
    if (done <= 0) return -1;
    p += done;
    n -= (size_t)done;
  }
  return 0;
}

/* Sends the message in `m` (its header's length filled in) as header, then body. */
static int send_message(unsigned char* m) {
  int32_t len = get32(m);
  if (write_all(m, 16) != 0) return -1;
  return write_all(m + 16, (size_t)len - 16);
}

/* Starts a message of `len` bytes with opcode `op`; answers the request id. */
static int32_t start_message(unsigned char* m, int32_t len, int32_t op) {
  int32_t id = next_request_id++;
  put32(m, len);
  put32(m + 4, id);
  put32(m + 8, 0);
  put32(m + 12, op);
  return id;
}

/* Reads the reply to request `id` into a block of its length; null when it fails or is refused. */
static unsigned char* receive_reply(int32_t id) {
  unsigned char frame[REPLY_PREFIX];
  if (read_exact(frame, 16) != 0 || read_exact(frame + 16, 20) != 0) return NULL;
  int32_t len = get32(frame);
  if (len < REPLY_MIN || len > REPLY_MAX || get32(frame + 8) != id || get32(frame + 12) != OP_REPLY)
    return NULL;
  unsigned char* reply = malloc((size_t)len);
  if (reply == NULL) {
    fprintf(stderr, "error: malloc() failed\n");
    exit(251);
  }
  memcpy(reply, frame, REPLY_PREFIX);
  if (read_exact(reply + REPLY_PREFIX, (size_t)len - REPLY_PREFIX) != 0) {
    free(reply);
    return NULL;
  }
  return reply;
}

static int32_t send_query(const char* ns, int32_t limit, const unsigned char* query) {
  size_t ns_len = strlen(ns) + 1;
  int32_t qlen = get32(query);
  int32_t len = 16 + 4 + (int32_t)ns_len + 8 + qlen + 5;
  unsigned char* m = malloc((size_t)len);
  int32_t id = start_message(m, len, OP_QUERY);
  unsigned char* p = m + 16;
  put32(p, 0);
  memcpy(p + 4, ns, ns_len);
  p += 4 + ns_len;
  put32(p, 0);
  put32(p + 4, limit);
  memcpy(p + 8, query, (size_t)qlen);
  memcpy(p + 8 + qlen, EMPTY_DOCUMENT, 5);
  int r = send_message(m);
  free(m);
  return r == 0 ? id : -1;
}

/* ---- documents ---------------------------------------------------------------------------- */

/* The value of the element whose type byte is at `e`: after the type and the key's NUL. */
static const unsigned char* value_of(const unsigned char* e) {
  return e + 1 + strlen((const char*)e + 1) + 1;
}

static int32_t value_size(int type, const unsigned char* v) {
  switch (type) {
    case 1:
    case 9:
    case 17:
    case 18:
      return 8;
    case 2:
    case 13:
    case 14:
      return 4 + get32(v);
    case 3:
    case 4:
    case 15:
      return get32(v);
    case 5:
      return 5 + get32(v);
    case 6:
    case 10:
      return 0;
    case 7:
      return 12;
    case 8:
      return 1;
    case 11: {
      size_t a = strlen((const char*)v) + 1;
      return (int32_t)(a + strlen((const char*)v + a) + 1);
    }
    case 12:
      return 4 + get32(v) + 12;
    case 16:
      return 4;
    default:
      return -1;
  }
}

static void print_document(const unsigned char* doc, int depth) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char* e = doc + 4;
  const unsigned char* end = doc + get32(doc) - 1;
  while (e < end && *e != 0) {
    int type = *e;
    const char* key = (const char*)e + 1;
    const unsigned char* v = value_of(e);
    for (int t = 0; t <= depth; ++t) printf("\t");
    printf("%s : %d \t ", key, type);
    switch (type) {
      case 1: {
        double d;
        memcpy(&d, v, 8);
        printf("%f", d);
        break;
      }
      case 2:
        printf("%s", (const char*)v + 4);
        break;
      case 3:
      case 4:
        printf("\n");
        print_document(v, depth + 1);
        break;
      case 7: {
        char text[25];
        for (int k = 0; k < 12; ++k) {
          text[2 * k] = hex[v[k] >> 4];
          text[2 * k + 1] = hex[v[k] & 15];
        }
        text[24] = 0;
        printf("%s", text);
        break;
      }
      case 8:
        printf("%s", v[0] != 0 ? "true" : "false");
        break;
      case 10:
        printf("BSON_NULL");
        break;
      case 16:
        printf("%d", get32(v));
        break;
      case 18: {
        int64_t l;
        memcpy(&l, v, 8);
        printf("%lld", (long long)l);
        break;
      }
      default:
        fprintf(stderr, "can't print type : %d\n", type);
        break;
    }
    printf("\n");
    int32_t size = value_size(type, v);
    if (size < 0) break;
    e = v + size;
  }
}

/* The value of the element `key` of `doc`, or null. */
static const unsigned char* find(const unsigned char* doc, const char* key, int* type) {
  const unsigned char* e = doc + 4;
  const unsigned char* end = doc + get32(doc) - 1;
  while (e < end && *e != 0) {
    const unsigned char* v = value_of(e);
    if (strcmp((const char*)e + 1, key) == 0) {
      *type = *e;
      return v;
    }
    int32_t size = value_size(*e, v);
    if (size < 0) return NULL;
    e = v + size;
  }
  return NULL;
}

/* The text rule of the documents: UTF-8, its lead bytes C2 to F4, no overlong forms of three
 * and four bytes, nothing above U+10FFFF. */
static int valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t k = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (k == 0 || b < 0xC2 || b > 0xF4 || i + k > n) return 0;
    unsigned char a = s[i + 1];
    if (a < 0x80 || a > 0xBF) return 0;
    if ((b == 0xE0 && a < 0xA0) || (b == 0xF0 && a < 0x90) || (b == 0xF4 && a > 0x8F)) return 0;
    for (size_t j = 2; j < k; ++j)
      if (s[i + j] < 0x80 || s[i + j] > 0xBF) return 0;
    i += k;
  }
  return 1;
}

/* ---- the dialogue ------------------------------------------------------------------------- */

static int connect_to(const char* host) {
  struct addrinfo hints, *list, *a;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  int r = getaddrinfo(host, "27017", &hints, &list);
  if (r != 0) {
    fprintf(stderr, "getaddrinfo failed: %s", gai_strerror(r));
    return 3;
  }
  for (a = list; a != NULL; a = a->ai_next) {
    sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (sock < 0) continue;
    if (connect(sock, a->ai_addr, a->ai_addrlen) == 0) {
      int one = 1;
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    close(sock);
    sock = -1;
  }
  freeaddrinfo(list);
  if (sock < 0) return 2;

  static const unsigned char ismaster[] = {0x13, 0,   0,   0, 0x10, 'i', 's', 'm', 'a', 's',
                                           't',  'e', 'r', 0, 1,    0,   0,   0,   0};
  int32_t id = send_query("admin.$cmd", 1, ismaster);
  unsigned char* reply = id < 0 ? NULL : receive_reply(id);
  if (reply == NULL) return 7;
  int type;
  const unsigned char* v = get32(reply + 32) > 0 ? find(reply + 36, "ismaster", &type) : NULL;
  int master = v != NULL && ((type == 8 && v[0] != 0) || (type == 16 && get32(v) != 0));
  if (master) {
    v = find(reply + 36, "maxBsonObjectSize", &type);
    if (v != NULL && type == 16) max_document_size = get32(v);
  }
  free(reply);
  return master ? 0 : 4;
}

static char* line = NULL;
static size_t line_room = 0;

/* One line without its "\n" into `line`; its length, or -1 at the end of the input. */
static ssize_t read_line(void) {
  ssize_t n = getline(&line, &line_room, stdin);
  if (n < 0) {
    if (!feof(stdin) && errno == ENOMEM) {
      fprintf(stderr, "Unhandled exception: std::bad_alloc\n");
      exit(1);
    }
    return -1;
  }
  if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
  return n;
}

static void add_people(void) {
  static const char question[] = "Want to add a person to the database? [y|n] ";
  uint32_t counter = 0, fuzz = 0;
  char* name = NULL;
  size_t name_room = 0;
  for (;;) {
    fwrite(question, 1, sizeof question - 1, stdout);
    if (read_line() < 0 || strcmp(line, "y") != 0) break;
    fwrite("Name: ", 1, 6, stdout);
    if (read_line() < 0) break;
    /* A name ends at its first NUL, as a C string does. */
    size_t name_len = strlen(line);
    char* swap = name;
    size_t swap_room = name_room;
    name = line;
    name_room = line_room;
    line = swap;
    line_room = swap_room;
    fwrite("Age: ", 1, 5, stdout);
    if (read_line() < 0) break;
    long long age_value = strtoll(line, NULL, 10);
    int32_t age = age_value > INT32_MAX   ? INT32_MAX
                  : age_value < INT32_MIN ? INT32_MIN
                                          : (int32_t)age_value;

    /* {_id: object id, name: string, age: int32} */
    uint32_t t = (uint32_t)time(NULL);
    uint32_t i = counter++;
    if (fuzz == 0) {
      srand(t);
      fuzz = (uint32_t)rand();
    }
    if (!valid_utf8((const unsigned char*)name, name_len)) continue;
    size_t doc_len = 4 + (1 + 4 + 12) + (1 + 5 + 4 + name_len + 1) + (1 + 4 + 4) + 1;
    if (doc_len > (size_t)max_document_size) continue;
    size_t ns_len = sizeof NAMESPACE;
    size_t len = 16 + 4 + ns_len + doc_len;
    unsigned char* m = malloc(len);
    if (m == NULL) {
      fprintf(stderr, "error: malloc() failed\n");
      exit(251);
    }
    start_message(m, (int32_t)len, OP_INSERT);
    unsigned char* p = m + 16;
    put32(p, 0);
    memcpy(p + 4, NAMESPACE, ns_len);
    p += 4 + ns_len;
    put32(p, (int32_t)doc_len);
    p += 4;
    *p++ = 7;
    memcpy(p, "_id", 4);
    p += 4;
    p[0] = (unsigned char)(t >> 24), p[1] = (unsigned char)(t >> 16),
    p[2] = (unsigned char)(t >> 8);
    p[3] = (unsigned char)t;
    memcpy(p + 4, &fuzz, 4);
    p[8] = (unsigned char)(i >> 24), p[9] = (unsigned char)(i >> 16),
    p[10] = (unsigned char)(i >> 8);
    p[11] = (unsigned char)i;
    p += 12;
    *p++ = 2;
    memcpy(p, "name", 5);
    p += 5;
    put32(p, (int32_t)name_len + 1);
    memcpy(p + 4, name, name_len + 1);
    p += 4 + name_len + 1;
    *p++ = 16;
    memcpy(p, "age", 4);
    put32(p + 4, age);
    p[8] = 0;
    send_message(m);
    free(m);
  }
  free(name);
}

static void list_people(void) {
  fwrite("Database contents:\n", 1, 19, stdout);
  int32_t id = send_query(NAMESPACE, 0, EMPTY_DOCUMENT);
  unsigned char* reply = id < 0 ? NULL : receive_reply(id);
  int failed = reply == NULL;
  while (reply != NULL) {
    int32_t flags = get32(reply + 16);
    if (flags & (QUERY_FAILURE | CURSOR_NOT_FOUND)) {
      failed = 1;
      break;
    }
    const unsigned char* doc = reply + 36;
    const unsigned char* end = reply + get32(reply);
    while (doc < end) {
      int32_t size = get32(doc);
      if (size < 5 || size > end - doc) {
        failed = 1;
        break;
      }
      print_document(doc, 0);
      doc += size;
    }
    int64_t cursor_id;
    memcpy(&cursor_id, reply + 20, 8);
    if (failed || cursor_id == 0) break;
    unsigned char m[16 + 4 + sizeof NAMESPACE + 4 + 8];
    id = start_message(m, (int32_t)sizeof m, OP_GET_MORE);
    put32(m + 16, 0);
    memcpy(m + 20, NAMESPACE, sizeof NAMESPACE);
    put32(m + 20 + sizeof NAMESPACE, 0);
    memcpy(m + 24 + sizeof NAMESPACE, &cursor_id, 8);
    unsigned char* next = send_message(m) == 0 ? receive_reply(id) : NULL;
    if (next != NULL && get32(next + 32) == 0 && get32(next + 20) | get32(next + 24)) {
      /* An empty batch of a cursor the server keeps: the walk stops, the cursor is killed. */
      unsigned char k[16 + 8 + 8];
      start_message(k, (int32_t)sizeof k, OP_KILL_CURSORS);
      put32(k + 16, 0);
      put32(k + 20, 1);
      memcpy(k + 24, next + 20, 8);
      send_message(k);
      free(next);
      next = NULL;
      failed = 2;
    } else if (next == NULL) {
      failed = 1;
    }
    free(reply);
    reply = next;
  }
  free(reply);
  if (failed) fprintf(stderr, "Listing failed\n");
}

int main(int argc, char** argv) {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  setvbuf(stdout, NULL, _IONBF, 0);
  int code = connect_to(argc >= 2 ? argv[1] : "127.0.0.1");
  if (code != 0) {
    fprintf(stderr, "Connecting failed (%d): \n", code);
    return 0;
  }
  add_people();
  list_people();
  close(sock);
  free(line);
  return 0;
}
