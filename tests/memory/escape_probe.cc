// A program whose exception nobody handles: the memory model's refusal escapes main.
#include "memory/nm_memory.h"

int main() {
  auto array = nm_new_array<NM_INTEGER_8_ARRAY>({1});
  array.make_from_other(array);
  return 0;
}
