// The plain C++ encoder of the demo's document {"_id": new object id, "name": "Ann Example",
// "age": 31}: the same bytes as the document record writes, with the same checks (key and value
// UTF-8 validation, the '.' and '$' key rules, object-id generation from the time, a per-run
// random word and a counter). The reference half of the benchmarks that build that document.
#ifndef BRINDLE_BENCH_PLAIN_PERSON_H
#define BRINDLE_BENCH_PLAIN_PERSON_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Builds one BSON document in a malloc'd buffer that grows on demand. plain_build_person sets up
// the record; for each element plain_begin then reserves room, checks the key and writes type and
// key, after which the value is copied in at write_pos. The length prefix is filled in last, once
// the size is known. Faults gather in error_flags, and the object ids share a counter and a random
// word across calls. The caller is left owning the buffer.
struct PLAIN_DOCUMENT {
  char* buffer;
  char* write_pos;
  int32_t capacity;
  // Bits add up: 2 for malformed UTF-8, 4 for a '.' in a key, 8 for a '$' key outside the allowed
  // ones. Only 2 makes plain_validate fail; the others are just recorded.
  int32_t error_flags;
};

int32_t plain_trailing(uint8_t lead) {
  if (lead >= 0xFC) return 5;
  if (lead >= 0xF8) return 4;
  if (lead >= 0xF0) return 3;
  if (lead >= 0xE0) return 2;
  if (lead >= 0xC0) return 1;
  return 0;
}

bool plain_sequence_valid(const uint8_t* s, int32_t n) {
  if (n < 1 || n > 4) return false;
  if (n == 4 && (s[3] < 0x80 || s[3] > 0xBF)) return false;
  if (n >= 3 && (s[2] < 0x80 || s[2] > 0xBF)) return false;
  if (n >= 2) {
    const uint8_t a = s[1];
    if (a > 0xBF) return false;
    if (s[0] == 0xE0 && a < 0xA0) return false;
    if (s[0] == 0xF0 && a < 0x90) return false;
    if (s[0] == 0xF4 && (a < 0x80 || a > 0x8F)) return false;
    if (s[0] != 0xE0 && s[0] != 0xF0 && s[0] != 0xF4 && a < 0x80) return false;
  }
  // A stray continuation byte such as 0x80 arrives with n = 1 and is refused here, as are the
  // leads C0 and C1.
  return !(s[0] >= 0x80 && s[0] <= 0xC1) && s[0] <= 0xF4;
}

int32_t plain_validate(PLAIN_DOCUMENT& d, const char* text, int32_t length, bool key) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  if (key && s[0] == '$') {
    const bool allowed =
        (length >= 4 && s[1] == 'r' && s[2] == 'e' && s[3] == 'f') ||
        (length == 3 && ((s[1] == 'i' && s[2] == 'd') || (s[1] == 'd' && s[2] == 'b')));
    if (!allowed) d.error_flags |= 8;
  }
  for (int32_t pos = 0; pos < length;) {
    if (key && s[pos] == '.') d.error_flags |= 4;
    const int32_t step = plain_trailing(s[pos]) + 1;
    // The length test comes first, so a sequence cut short by the end is not read past it.
    if (pos + step > length || !plain_sequence_valid(s + pos, step)) {
      d.error_flags |= 2;
      return -1;
    }
    pos += step;
  }
  return 0;
}

bool plain_room(PLAIN_DOCUMENT& d, int32_t need) {
  const int32_t pos = static_cast<int32_t>(d.write_pos - d.buffer);
  if (pos + need <= d.capacity) return true;
  // Half as much again as the sum: capacity 128 and need 20 give 148 + 74 = 222.
  const int32_t grown = (d.capacity + need) + (d.capacity + need) / 2;
  char* moved = static_cast<char*>(std::realloc(d.buffer, static_cast<size_t>(grown)));
  if (moved == nullptr) std::exit(-5);
  d.buffer = moved;
  d.capacity = grown;
  // realloc may move the block, so the write position is rebuilt from its offset.
  d.write_pos = moved + pos;
  return true;
}

int32_t plain_begin(PLAIN_DOCUMENT& d, char type, const char* key, int32_t size) {
  const int32_t n = static_cast<int32_t>(std::strlen(key));
  // Covers the value too, so callers store it without another check: "_id" takes 1 + 3 + 1 + 12 =
  // 17 bytes.
  plain_room(d, 1 + n + 1 + size);
  if (plain_validate(d, key, n, true) == -1) return -1;
  *d.write_pos++ = type;
  std::memcpy(d.write_pos, key, static_cast<size_t>(n) + 1);
  d.write_pos += n + 1;
  return 0;
}

void plain_store_big_endian(char* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  out[0] = static_cast<char>(u >> 24);
  out[1] = static_cast<char>(u >> 16);
  out[2] = static_cast<char>(u >> 8);
  out[3] = static_cast<char>(u);
}

int32_t plain_counter = 0;
int32_t plain_fuzz = 0;

void plain_build_person(PLAIN_DOCUMENT& d) {
  d.buffer = static_cast<char*>(std::malloc(128));
  if (d.buffer == nullptr) std::exit(-5);
  d.capacity = 128;
  d.write_pos = d.buffer + 4;
  d.error_flags = 0;

  char oid[12];
  const auto t = static_cast<int32_t>(std::time(nullptr));
  const int32_t i = plain_counter++;
  // Zero means the random word is not drawn yet; later documents reuse it.
  if (plain_fuzz == 0) {
    std::srand(static_cast<unsigned>(t));
    plain_fuzz = std::rand();
  }
  plain_store_big_endian(oid, t);
  std::memcpy(oid + 4, &plain_fuzz, 4);
  plain_store_big_endian(oid + 8, i);
  if (plain_begin(d, 7, "_id", 12) == 0) {
    std::memcpy(d.write_pos, oid, 12);
    d.write_pos += 12;
  }

  const char* name = "Ann Example";
  const int32_t length = static_cast<int32_t>(std::strlen(name));
  if (plain_validate(d, name, length, false) == 0 &&
      plain_begin(d, 2, "name", 4 + length + 1) == 0) {
    const int32_t stored = length + 1;
    std::memcpy(d.write_pos, &stored, 4);
    std::memcpy(d.write_pos + 4, name, static_cast<size_t>(stored));
    d.write_pos += 4 + stored;
  }

  if (plain_begin(d, 16, "age", 4) == 0) {
    const int32_t age = 31;
    std::memcpy(d.write_pos, &age, 4);
    d.write_pos += 4;
  }

  if ((d.error_flags & 2) == 0) {
    plain_room(d, 1);
    *d.write_pos++ = 0;
    // Counts the prefix and the closing NUL: 4 + 17 + 22 + 9 + 1 = 53.
    const auto total = static_cast<int32_t>(d.write_pos - d.buffer);
    std::memcpy(d.buffer, &total, 4);
  }
}

}  // namespace

#endif
