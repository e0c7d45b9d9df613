// The function of unistd.h that the network layer calls: close, in its plain C form only (its
// argument and result are integers). An empty class of static operations, inherited by its
// callers.
#ifndef BRINDLE_SYSTEM_S_UNISTD_STATIC_H
#define BRINDLE_SYSTEM_S_UNISTD_STATIC_H

#include <unistd.h>

class S_UNISTD_STATIC {
 public:
  static int c_close(int fd) { return ::close(fd); }
};

#endif
