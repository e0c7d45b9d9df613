// The error codes of the wire client: PC_MONGO_ERROR_T, kept in a connection's `err`, and
// PC_MONGO_CURSOR_ERROR_T, kept in a cursor's `err`. Plain integer constants, as in C; one table
// per enumeration gives each code its name, so tests and messages share one list.
#ifndef BRINDLE_CLIENT_PC_MONGO_ERROR_T_H
#define BRINDLE_CLIENT_PC_MONGO_ERROR_T_H

#include <cstdint>

// The connection error codes. The routines write `errstr` only with the codes marked (text);
// the others leave the text (and errno_code) as an earlier error left them.
#define BRINDLE_MONGO_ERROR_CODES(X)                                                              \
  X(no_error, 0)                  /* init, clear, a passing document check of a write          */ \
  X(connect_failed, 2)            /* no resolved address accepted a TCP connection             */ \
  X(address_lookup_failed, 3)     /* getaddrinfo failed (its text went to standard error)      */ \
  X(not_master, 4)                /* the server's "ismaster" answer is missing or false        */ \
  X(io_failure, 7)                /* (text) a send or receive failed, the peer closed, a reply */ \
                                  /* was refused, the connection is not connected ("Not       */  \
                                  /* connected."), or a socket time-out could not be set       */ \
  X(reply_size_invalid, 9)        /* a reply length outside 36..67108864: only returned (the   */ \
                                  /* connection holds io_failure then)                         */ \
  X(command_failed, 10)           /* a command's answer has no true "ok"                       */ \
  X(write_failed, 11)             /* (text) the server reported an error for the last write    */ \
  X(namespace_invalid, 12)        /* (text) the namespace check refused the namespace          */ \
  X(document_invalid, 13)         /* a document is not valid UTF-8, or has a refused key       */ \
  X(document_unfinished, 14)      /* a document is not finished                                */ \
  X(document_too_large, 15)       /* a document is larger than the connection's maximum        */ \
  X(write_concern_unfinished, 16) /* (text) a write concern without its command document      */  \
  X(host_too_long, 17)            /* (text) a host text longer than the 254 characters the     */ \
                                  /* host record holds: refused before anything is copied      */

class PC_MONGO_ERROR_T {
 public:
#define BRINDLE_MONGO_ERROR_CONSTANT(name, value) static constexpr int32_t name = value;
  BRINDLE_MONGO_ERROR_CODES(BRINDLE_MONGO_ERROR_CONSTANT)
#undef BRINDLE_MONGO_ERROR_CONSTANT

  // The name of a code ("io_failure"), or null for a value the system never stores.
  static const char* name_of(int32_t code);
};

// The cursor error codes.
#define BRINDLE_MONGO_CURSOR_ERROR_CODES(X)                                                     \
  X(no_more_documents, 0) /* the limit is reached, or more was asked while the server holds  */ \
                          /* no cursor; also the value after initialisation                  */ \
  X(no_reply, 1)          /* more was asked before any reply was received                    */ \
  X(awaiting_data, 2)     /* a further batch came back empty while the server keeps the      */ \
                          /* cursor open                                                     */ \
  X(query_failed, 3)      /* a reply (the first or a get more's) is a single document that   */ \
                          /* holds "$err", or its flag says CursorNotFound or QueryFailure   */ \
  X(document_rejected, 4) /* the query or field selector is not finished or not UTF-8        */ \
  X(reply_malformed, 5)   /* a reply refused for its length or as no answer to the request,  */ \
                          /* or whose documents do not tile it (a declared size below        */ \
                          /* 5, or a document running past the reply's end): the walk ends   */ \
                          /* there and no document of that reply past the fault is handed out*/

class PC_MONGO_CURSOR_ERROR_T {
 public:
#define BRINDLE_MONGO_CURSOR_ERROR_CONSTANT(name, value) static constexpr int32_t name = value;
  BRINDLE_MONGO_CURSOR_ERROR_CODES(BRINDLE_MONGO_CURSOR_ERROR_CONSTANT)
#undef BRINDLE_MONGO_CURSOR_ERROR_CONSTANT

  static const char* name_of(int32_t code);
};

#endif
