// Typed arrays: a typed pointer that also knows its element count (`total_count`) and whether it
// owns the C block behind it (`is_allocated_memory`).
//
// NM_ARRAY<P> is the array over the element type of pointer class P, deriving from P, so an
// array is usable wherever a pointer of that element type is expected and `plus` on it yields a
// P. Owning arrays (made by `make`, `make_from_array` or `copy`) free their calloc'ed block
// exactly once, when the object is destroyed; views over foreign memory never free anything.
// One of these creations on an array that owns a block gives that block up: it stays readable
// (views and pointers made over it may still be in use, and the source of a copy may lie over
// it) and is freed at the array's release. Copying an array object duplicates it (`copy`: a new
// owned block); moving it moves the ownership, given-up blocks included. An allocating creation,
// copy or assignment that cannot get its block (its byte size beyond the 32-bit byte_count, a
// calloc that answers null) throws std::bad_alloc and leaves the array as it was.
#ifndef BRINDLE_MEMORY_NM_ARRAY_H
#define BRINDLE_MEMORY_NM_ARRAY_H

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "memory/nm_pointer.h"

// The content comparison of the array classes, for `same_memory`: the same address, or `other`
// is an array over the same element type with as many elements and equal bytes.
bool nm_array_same_memory(const NM_POINTER_BASE& array, const NM_POINTER_BASE& other);

// The calloc'ed block an array object owns: where it starts and its size. The object's
// c_pointer is the block's start, except after an assignment from a view lying inside the block,
// which keeps the block owned (and freed whole) under the view's address.
struct NM_OWNED_BLOCK {
  void* start = nullptr;
  size_t size = 0;
  // True when p lies inside the block, or at its end (a view of no elements after the last).
  bool holds(const void* p) const {
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(start);
    return start != nullptr && address >= first && address - first <= size;
  }
};

// The blocks an object (an owning array, a structure object) gave up while it lived, freed when
// it is released.
class NM_GIVEN_UP_BLOCKS {
 public:
  NM_GIVEN_UP_BLOCKS() = default;
  NM_GIVEN_UP_BLOCKS(NM_GIVEN_UP_BLOCKS&& other)
  noexcept : first_(std::exchange(other.first_, nullptr)) {}
  NM_GIVEN_UP_BLOCKS(const NM_GIVEN_UP_BLOCKS&) = delete;
  NM_GIVEN_UP_BLOCKS& operator=(const NM_GIVEN_UP_BLOCKS&) = delete;
  ~NM_GIVEN_UP_BLOCKS() { free_all(); }

  // Keeps `block` (null ignored) until the release.
  void keep(void* block);
  // Keeps `block` for `replacement`, the block about to take its place: when keeping fails,
  // replacement is freed and the failure goes on, so the caller stays as it was.
  void keep_for(void* block, void* replacement) {
    try {
      keep(block);
    } catch (...) {
      std::free(replacement);
      throw;
    }
  }
  // Takes over every block `other` keeps.
  void take_all(NM_GIVEN_UP_BLOCKS& other);
  // Frees every block kept. Inline, so that the usual object, which gave nothing up, pays one
  // test at its release.
  void free_all() {
    if (first_ != nullptr) release();
  }

 private:
  void release();

  struct NODE;
  NODE* first_ = nullptr;
};

// The zero-filled block (calloc) of an allocating creation: `count` elements of `element_size`
// bytes. The byte size, worked out in 64 bits, must fit the 32-bit byte_count; a negative count,
// a larger size or a calloc that answers null throws std::bad_alloc with nothing taken. The
// block of no bytes may be null.
inline void* nm_zeroed_block(int32_t count, int32_t element_size) {
  const int64_t size = int64_t{count} * element_size;
  if (count < 0 || size > std::numeric_limits<int32_t>::max()) [[unlikely]]
    throw std::bad_alloc();
  void* block = std::calloc(static_cast<size_t>(count), static_cast<size_t>(element_size));
  if (block == nullptr && size != 0) [[unlikely]]
    throw std::bad_alloc();
  return block;
}

template <class P>
class NM_ARRAY : public P {
 public:
  bool is_allocated_memory = false;  // this object allocated c_pointer and frees it
  int32_t total_count = 0;           // element count; UNKNOWN_EXTENT when not known

  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        P::array_registry_name(), P::static_type().flags | NM_TYPE_ARRAY, P::static_type().element,
        {&P::static_type()}, [] { return std::unique_ptr<NM_ANY>(new NM_ARRAY()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }

  NM_ARRAY() = default;
  // The duplication of an array: an independent copy with its own block.
  NM_ARRAY(const NM_ARRAY& other) : P() { copy(other); }
  NM_ARRAY(NM_ARRAY&& other) noexcept : P(other), given_up_(std::move(other.given_up_)) {
    is_allocated_memory = std::exchange(other.is_allocated_memory, false);
    owned_ = std::exchange(other.owned_, {});
    total_count = other.total_count;
  }
  // Assignment duplicates first and then frees the block owned before, so a source lying over
  // that block (a view of this array's own memory) is read before it goes, and a copy that
  // fails leaves this array as it was: a source of unknown extent (failed check), no block
  // for it (std::bad_alloc).
  NM_ARRAY& operator=(const NM_ARRAY& other) {
    if (this != &other) {
      NM_ARRAY duplicate(other);
      *this = std::move(duplicate);
    }
    return *this;
  }
  // Takes other's memory, and its ownership when other owns it. A view that starts inside this
  // array's own block (a = a view over a, or over a part of it) leaves the block owned here,
  // under the view's address and extent; it is freed whole at the end.
  NM_ARRAY& operator=(NM_ARRAY&& other) noexcept {
    if (this != &other) {
      const bool keeps_block = !other.is_allocated_memory && owned_.holds(other.c_pointer);
      if (!keeps_block) {
        release();
        is_allocated_memory = std::exchange(other.is_allocated_memory, false);
        owned_ = std::exchange(other.owned_, {});
      }
      P::operator=(other);
      total_count = other.total_count;
      given_up_.take_all(other.given_up_);
    }
    return *this;
  }
  ~NM_ARRAY() override { release(); }

  // Allocating creation: the first entry of `dims` zero-filled elements (calloc), owned by this
  // object. Further entries are ignored.
  void make(NM_DIMENSIONS dims) {
    this->prepare_creation();
    const int32_t n = dims.empty() ? 0 : dims[0];
    adopt(nm_zeroed_block(n, this->element_size()), n);
  }
  void make(std::initializer_list<int32_t> dims) { make(NM_DIMENSIONS(dims.begin(), dims.size())); }

  // An array of the first entry of `dims` elements over memory at p that someone else owns.
  using P::make_from_pointer_and_dimensions;
  void make_from_pointer_and_dimensions(void* p, std::initializer_list<int32_t> dims) {
    this->make_from_pointer_and_dimensions(p, NM_DIMENSIONS(dims.begin(), dims.size()));
  }

  // Allocating creation holding `values` in their order, the first at index 0.
  template <class VALUES>
  void make_from_array(const VALUES& values) {
    this->prepare_creation();
    const auto n = static_cast<int32_t>(std::size(values));
    adopt(nm_zeroed_block(n, this->element_size()), n);
    int32_t k = 0;
    for (const auto& value : values) this->put_at(value, k++);
  }
  void make_from_array(std::initializer_list<typename P::value_type> values) {
    make_from_array<std::initializer_list<typename P::value_type>>(values);
  }

  // Makes this object an independent duplicate of `other` with a new block of its own. A block
  // this object owned before is given up (other may lie over it).
  void copy(const NM_ARRAY* other) {
    nm_attached(other);
    // An array of unknown extent cannot be duplicated: it would ask for 2147483647 elements.
    nm_check(other->total_count != NM_POINTER_BASE::UNKNOWN_EXTENT);
    this->prepare_creation();
    const int32_t n = other->total_count;
    void* block = nm_zeroed_block(n, this->element_size());
    // Filled before this object changes: other may be this object or lie over its block.
    if (block != nullptr && other->c_pointer != nullptr) {
      std::memcpy(block, other->c_pointer,
                  static_cast<size_t>(n) * static_cast<size_t>(this->element_size()));
    }
    adopt(block, n);
  }
  void copy(const NM_ARRAY& other) { copy(&other); }

  bool is_array() const override { return true; }
  int32_t array_total_count() const override { return total_count; }

 protected:
  void creation_from_pointer(void* p) override {
    this->c_pointer = p;
    this->byte_count = NM_POINTER_BASE::UNKNOWN_EXTENT;
    total_count = NM_POINTER_BASE::UNKNOWN_EXTENT;
  }
  [[noreturn]] void creation_from_pointer_and_count(void*, int32_t) override { refuse(); }
  [[noreturn]] void creation_from_other(const NM_POINTER_BASE&) override { refuse(); }
  void creation_from_pointer_and_dimensions(void* p, NM_DIMENSIONS dims) override {
    total_count = dims.empty() ? 0 : dims[0];
    this->byte_count = nm_mul32(total_count, this->element_size());
    this->c_pointer = p;
  }

  bool same_memory(const NM_POINTER_BASE& other) const override {
    return nm_array_same_memory(*this, other);
  }

 private:
  [[noreturn]] static void refuse() { nm_raise("Not possible for arrays."); }

  // Takes `block`, of n elements from nm_zeroed_block, as this array's own; the block owned
  // before is given up.
  void adopt(void* block, int32_t n) {
    if (is_allocated_memory) given_up_.keep_for(owned_.start, block);
    total_count = n;
    this->byte_count = n * this->element_size();  // fits: nm_zeroed_block checked it
    this->c_pointer = block;
    is_allocated_memory = true;
    owned_ = {block, static_cast<size_t>(this->byte_count)};
  }
  void release() {
    if (is_allocated_memory) {
      std::free(owned_.start);
      is_allocated_memory = false;
      owned_ = {};
    }
  }

  NM_OWNED_BLOCK owned_;  // the block this array allocated, while is_allocated_memory holds
  NM_GIVEN_UP_BLOCKS given_up_;
};

using NM_INTEGER_8_ARRAY = NM_ARRAY<NM_INTEGER_8_POINTER>;
using NM_NATURAL_8_ARRAY = NM_ARRAY<NM_NATURAL_8_POINTER>;
using NM_INTEGER_16_ARRAY = NM_ARRAY<NM_INTEGER_16_POINTER>;
using NM_NATURAL_16_ARRAY = NM_ARRAY<NM_NATURAL_16_POINTER>;
using NM_INTEGER_32_ARRAY = NM_ARRAY<NM_INTEGER_32_POINTER>;
using NM_NATURAL_32_ARRAY = NM_ARRAY<NM_NATURAL_32_POINTER>;
using NM_INTEGER_64_ARRAY = NM_ARRAY<NM_INTEGER_64_POINTER>;
using NM_NATURAL_64_ARRAY = NM_ARRAY<NM_NATURAL_64_POINTER>;
using NM_REAL_32_ARRAY = NM_ARRAY<NM_REAL_32_POINTER>;
using NM_REAL_64_ARRAY = NM_ARRAY<NM_REAL_64_POINTER>;
using NM_REAL_96_ARRAY = NM_ARRAY<NM_REAL_96_POINTER>;
using NM_BOOLEAN_ARRAY = NM_ARRAY<NM_BOOLEAN_POINTER>;

// The byte size of one element of the array class A, known at compile time: the element row's
// size, 4 for an array of pointers, the C size of a structure class.
template <class A>
struct NM_ARRAY_ELEMENT_BYTES;
template <class P>
struct NM_ARRAY_ELEMENT_BYTES<NM_ARRAY<P>> {
  static constexpr int32_t value = [] {
    if constexpr (requires { P::ELEMENT_SIZE; }) {
      return P::ELEMENT_SIZE;
    } else {
      return P::value_type::C_SIZE;
    }
  }();
};

// A C local variable whose address the code takes (an array of COUNT elements, one by default,
// passed where C passes the address): the array `make` would give, zero-filled, but over
// storage inside this object, so on the caller's stack for a local, instead of a calloc'ed
// block. Nothing is allocated or freed; the array owns nothing and lies over this object, which
// is therefore neither copied nor moved. Use: NM_LOCAL_ARRAY<NM_CLASS_ARRAY<PD_BSON_OID_T>> oid;
// then oid.array() wherever the address of the local is passed (&oid).
template <class A, int32_t COUNT = 1>
class NM_LOCAL_ARRAY {
 public:
  static constexpr int32_t ELEMENT_BYTES = NM_ARRAY_ELEMENT_BYTES<A>::value;
  static_assert(COUNT >= 1 && ELEMENT_BYTES >= 1);

  NM_LOCAL_ARRAY() {
    std::memset(storage_, 0, sizeof storage_);
    array_.make_from_pointer_and_dimensions(storage_, {COUNT});
  }
  NM_LOCAL_ARRAY(const NM_LOCAL_ARRAY&) = delete;
  NM_LOCAL_ARRAY& operator=(const NM_LOCAL_ARRAY&) = delete;

  A& array() { return array_; }
  const A& array() const { return array_; }

 private:
  alignas(8) unsigned char storage_[static_cast<size_t>(ELEMENT_BYTES) * COUNT];
  A array_;
};

// Construction shorthands for arrays.
template <class A>
A nm_new_array(std::initializer_list<int32_t> dims) {
  A array;
  array.make(dims);
  return array;
}
template <class A>
A nm_array_view(void* p, std::initializer_list<int32_t> dims) {
  A array;
  array.make_from_pointer_and_dimensions(p, dims);
  return array;
}
template <class A>
A nm_array_of(std::initializer_list<typename A::value_type> values) {
  A array;
  array.make_from_array(values);
  return array;
}

#endif
