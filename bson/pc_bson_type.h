// The BSON element type codes, as the type byte of every element holds them.
//
// The library, its tests and its fuzz targets compare type codes by these names. Codes above
// BSON_LONG (18), and negative ones, are unknown to every operation.
#ifndef BRINDLE_BSON_PC_BSON_TYPE_H
#define BRINDLE_BSON_PC_BSON_TYPE_H

#include <cstdint>

class PC_BSON_TYPE {
 public:
  static constexpr int32_t BSON_EOO = 0;          // end of document
  static constexpr int32_t BSON_DOUBLE = 1;       // 64-bit IEEE 754
  static constexpr int32_t BSON_STRING = 2;       // UTF-8 string
  static constexpr int32_t BSON_OBJECT = 3;       // embedded document
  static constexpr int32_t BSON_ARRAY = 4;        // array (keys "0", "1", ...)
  static constexpr int32_t BSON_BINDATA = 5;      // binary data
  static constexpr int32_t BSON_UNDEFINED = 6;    // undefined
  static constexpr int32_t BSON_OID = 7;          // object id
  static constexpr int32_t BSON_BOOL = 8;         // boolean
  static constexpr int32_t BSON_DATE = 9;         // UTC date-time (64-bit milliseconds)
  static constexpr int32_t BSON_NULL = 10;        // null
  static constexpr int32_t BSON_REGEX = 11;       // regular expression
  static constexpr int32_t BSON_DBREF = 12;       // DB pointer
  static constexpr int32_t BSON_CODE = 13;        // JavaScript code
  static constexpr int32_t BSON_SYMBOL = 14;      // symbol
  static constexpr int32_t BSON_CODEWSCOPE = 15;  // code with scope
  static constexpr int32_t BSON_INT = 16;         // 32-bit integer
  static constexpr int32_t BSON_TIMESTAMP = 17;   // timestamp
  static constexpr int32_t BSON_LONG = 18;        // 64-bit integer
};

#endif
