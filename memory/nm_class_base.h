// The base of every structure class (NM_CLASS) and the kept views of embedded fields
// (NM_VIEW_BASE, NM_VIEW). The skeleton that all structure classes share is in
// nm_class_skeleton.h; structure class headers include nm_class.h.
//
// A structure object stands for one block of C memory laid out as its C structure or union:
// `internal_c_pointer` is the block's address (null while there is none) and
// `is_allocated_memory` tells whether the object took the block itself and frees it. Fields are
// not attributes of the object: the accessors of each class read and write them in the block at
// their byte offsets.
//
// Ownership. An object owns its block when it took it: by default creation
// (`struct_default_make`, malloc, not zeroed), by copy (copy construction or `struct_copy`: a new
// malloc'ed block holding the other's bytes), or by the first `ensured_c_pointer` of an object
// that had no block (calloc, zero-filled). It frees that block exactly once, when it is
// destroyed (`dispose`). Objects made over an existing address (`make_from_pointer`), blank
// objects (made by the type registry or by default construction, no block) and views of
// embedded fields own nothing and must not outlive the memory they lie over.
//
// One rule for construction and assignment, C's. Constructing an object from an element or a
// pointee (`PD_X x = q.item()`, a move construction) binds it to that storage as a C++
// reference binds: x lies over the element, or takes the block of an owner moved into it. Every
// assignment, copy or move, writes the source's C size bytes (memmove, so the source may
// overlap) into the storage the target designates: its own block, or the memory an element
// object, a borrower or a field view lies over (`cursor.current2() = doc` is C's
// `cursor->current2 = doc`, `arr.item_at(1) = arr.item_at(0)` is `p[1] = p[0]`). It never
// changes what the target designates or owns, so `&s` taken before stays valid and shows the
// new bytes. Only an object that designates nothing (a blank object, one over a null address)
// first gets a block of its own: a copy of the source's bytes, or the block of an owner moved
// into it. A moved-from owner designates nothing afterwards: its block went to the target or is
// given up, freed at its own release. Placing an object over other storage is a creation with a
// name (`make_from_pointer`), never `=`.
//
// Views follow the block. A view object, once made, lives as long as the structure object and
// always lies over the object's current block: when the block changes (make_from_pointer,
// struct_copy, the first ensured_c_pointer, a move away, an explicit dispose) every view made
// so far is placed again over the new block, so a reference handed out by a view accessor stays
// usable. While the object has no block its views view nothing: a structure view's block and an
// array view's c_pointer are null (is_null), with no element. A block the object owned and gives
// up in make_from_pointer or struct_copy is not freed at once (elements and pointers made over it
// may still be in use): the object keeps it and frees it with its own release.
#ifndef BRINDLE_MEMORY_NM_CLASS_BASE_H
#define BRINDLE_MEMORY_NM_CLASS_BASE_H

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "memory/nm_array.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_structure.h"
#include "memory/nm_type.h"

class NM_FIELD_MIRRORS;

// The part of a kept view that its structure object sees: the object places every view it has
// made over its new block when the block changes.
class NM_VIEW_BASE {
 public:
  NM_VIEW_BASE(const NM_VIEW_BASE&) = delete;
  NM_VIEW_BASE& operator=(const NM_VIEW_BASE&) = delete;

 protected:
  NM_VIEW_BASE() = default;
  ~NM_VIEW_BASE() = default;

 private:
  friend class NM_CLASS;
  // Places the view over `block` (the owner's block, null included).
  virtual void place_over(void* block) = 0;

  NM_VIEW_BASE* next_view_ = nullptr;  // the owner's next view
};

class NM_CLASS : public NM_ANY {
 public:
  bool is_allocated_memory = false;    // this object took internal_c_pointer and frees it
  void* internal_c_pointer = nullptr;  // the C block; null while there is none

  // The abstract type every structure class conforms to (flag NM_TYPE_STRUCTURE).
  static const NM_TYPE& static_type();

  ~NM_CLASS() override {
    views_ = nullptr;  // the views, members of the derived class, are gone already
    dispose();
  }

  // The C size; NM_CLASS's own answer is its descriptor's `size` (0 in this system).
  virtual int32_t c_struct_size() const { return structure_descriptor().size; }
  virtual int32_t c_struct_alignment() const { return structure_descriptor().alignment; }
  // A new layout descriptor on every call.
  virtual NM_STRUCTURE structure_descriptor() const = 0;

  // Creation over an existing block. The object uses `p` (null accepted) and does not own it.
  // Nothing is copied or allocated. A block the object owned before is given up, not freed:
  // views, elements and pointers made over it may still be in use. It is kept until the
  // object's release, and the borrowed block is never freed in its place. The views follow
  // `p`. NM_CLASS's own form then lays the object's field mirrors over the block (nm_mirror.h).
  // The structure classes' skeleton has the plain form, without mirrors.
  virtual void make_from_pointer(void* p);

  // Gives an object without a block a zero-filled block of its C size, which it then owns, and
  // writes its field mirrors into it; an object that has a block is not touched. The calloc is
  // not checked.
  void ensure_c_memory();
  // The block's address, after ensure_c_memory.
  void* ensured_c_pointer() {
    if (internal_c_pointer == nullptr) ensure_c_memory();
    return internal_c_pointer;
  }

  // True when the C size bytes at this object's block (taken as it is) equal those at
  // `other`'s ensured block, padding included. A null other raises NM_VOID_TARGET.
  bool struct_is_equal(NM_CLASS* other) const;
  // Takes a new malloc'ed block of the C size (owned, unchecked) and copies the C size bytes of
  // `other`'s ensured block into it. A null other raises NM_VOID_TARGET (the new block is
  // already taken then). A block owned before is given up (kept until the object's release),
  // so other may lie over it; the views follow the new block.
  void struct_copy(NM_CLASS* other);

  // The C &s for an object known only as a structure: a new NM_CLASS_POINTER over the object's
  // own (dynamic) class, created by type id, over its block (ensured first), extent unknown.
  // The skeleton's typed form answers the pointer by value.
  std::unique_ptr<NM_POINTER_BASE> as_class_pointer();

  // Frees the block when this object owns it, and the blocks it gave up while it lived; run
  // once, by the destructor. After it the object neither owns nor holds a block (its views lie
  // over no block), also when it lay over a block it had given up.
  void dispose() {
    if (is_allocated_memory) release_block();
    given_up_.free_all();
    internal_c_pointer = nullptr;
    if (views_ != nullptr) follow_block();
  }

  // Field mirrors (defined in nm_mirror.cc): attributes of the object that keep some C fields,
  // found by the descriptor's `internal_index`. A class that keeps mirrors answers them here;
  // NM_CLASS answers null, and an object without mirrors never asks for its descriptor to keep
  // them in step (every structure class of the system is such a class).
  virtual NM_FIELD_MIRRORS* field_mirrors() { return nullptr; }
  // Reads every mirror from the block, last field first.
  void read_fields_from_c();
  // Reads one mirror from the field's bytes, or writes it there, by the field's C type code.
  void read_field_from_c(const NM_STRUCTURE_FIELD& field);
  void write_field_to_c(const NM_STRUCTURE_FIELD& field);

 protected:
  NM_CLASS() = default;
  // A copy starts without a block; the skeleton gives it its duplicate block.
  NM_CLASS(const NM_CLASS&) : NM_ANY() {}
  // Binds to other's storage, as a C++ reference binds (`PD_X x = q.item()`): an owner's block
  // moves here with its ownership, and the moved-from owner designates nothing (its views are
  // null); a moved-from borrower still lies over what it borrowed, and so does this object.
  NM_CLASS(NM_CLASS&& other)
  noexcept
      : NM_ANY(),
        is_allocated_memory(other.is_allocated_memory),
        internal_c_pointer(other.internal_c_pointer),
        given_up_(std::move(other.given_up_)) {
    if (other.is_allocated_memory) other.let_go_of_owned_block(false);
  }
  NM_CLASS& operator=(const NM_CLASS&) { return *this; }
  // As the copy: other's C size bytes written into the storage this object designates, which it
  // keeps. A moved-from owner then designates nothing: its block is given up (freed at its
  // release), or, when this object designated nothing, becomes this object's own block.
  NM_CLASS& operator=(NM_CLASS&& other) noexcept {
    if (this == &other) return *this;
    if (internal_c_pointer == nullptr && other.is_allocated_memory) {
      if (is_allocated_memory) give_up_block();  // a block never taken (failed malloc)
      is_allocated_memory = true;
      internal_c_pointer = other.internal_c_pointer;
      follow_block();
      other.let_go_of_owned_block(false);
      return *this;
    }
    assign_copy_of(other.internal_c_pointer, c_struct_size());
    if (other.is_allocated_memory) other.let_go_of_owned_block(true);
    return *this;
  }

  // Becomes the owner of a new malloc'ed block of `size` bytes holding the bytes at `source`
  // (zero bytes when `source` is null: the content of an object without a block). A block
  // owned before is given up (kept until the object's release).
  void take_copy_of(const void* source, int32_t size);
  // Becomes the owner of a new malloc'ed block of `size` bytes, not zeroed, unchecked. A block
  // owned before is given up.
  void take_new_block(int32_t size);
  // The assignment of a whole structure: the `size` bytes at `source` (zeros for null) written
  // with memmove into the storage this object designates (its own block, or the memory it lies
  // over), so a source may lie over it; an object that designates nothing first takes a new
  // owned block.
  void assign_copy_of(const void* source, int32_t size) {
    if (internal_c_pointer != nullptr) {
      write_bytes_of(source, size);
    } else {
      take_copy_of(source, size);
    }
  }
  // internal_c_pointer := p, owning nothing; an owned block is given up. The views follow.
  // Inline for the fresh object an element read makes, which owns nothing and has no views.
  void lie_over(void* p) {
    if (is_allocated_memory || views_ != nullptr) [[unlikely]] {
      lie_over_slowly(p);
    } else {
      internal_c_pointer = p;
    }
  }

  // Places every view made so far over the current block.
  void follow_block();
  // Keeps `view` in the list of views that follow the block. REQUIRES: a member of this object.
  void keep_view(NM_VIEW_BASE& view) {
    view.next_view_ = views_;
    views_ = &view;
  }

 private:
  // Frees the owned block; after it the object neither owns nor holds one.
  void release_block();
  // Keeps the owned block until the object's release; the object then owns no block.
  void give_up_block();
  // A moved-from owner: no longer owns its block (given up when `keep` is true, as a target
  // that kept its own block took a copy; else passed to the target) and holds none.
  void let_go_of_owned_block(bool keep);
  // lie_over for an object that owns a block or has views.
  void lie_over_slowly(void* p);
  // Writes the `size` bytes at `source` (zeros for null) into the current block (memmove).
  void write_bytes_of(const void* source, int32_t size);
  // The mirror steps of make_from_pointer and ensure_c_memory (nm_mirror.cc).
  void place_mirrors_over_block();
  void write_mirrors_into_new_block();

  template <class V>
  friend class NM_VIEW;

  NM_VIEW_BASE* views_ = nullptr;  // the views made so far, last made first
  NM_GIVEN_UP_BLOCKS given_up_;    // blocks given up while the object lives, freed by dispose
};

// The kept view of one embedded field: made on first use, answered again on every later use;
// a failure while making it is kept and raised again on every later use, with no second
// attempt. A view made through `follow` (the skeleton's array and structure views) is kept for
// the owner's life and placed again over the owner's block whenever that changes; copying or
// assigning a structure object leaves each object's views with that object (a copy makes its
// own afresh).
template <class V>
class NM_VIEW final : public NM_VIEW_BASE {
 public:
  // Places a view over the field at `address` (the owner's block plus the field offset) with
  // the field's element count; over null with count 0 while the owner has no block, so that a
  // view over nothing is null.
  using PLACE = void (*)(V& view, void* address, int32_t count);

  NM_VIEW() = default;
  NM_VIEW(const NM_VIEW&) noexcept : NM_VIEW_BASE() {}
  NM_VIEW(NM_VIEW&&) noexcept : NM_VIEW_BASE() {}
  NM_VIEW& operator=(const NM_VIEW&) noexcept { return *this; }
  NM_VIEW& operator=(NM_VIEW&&) noexcept { return *this; }

  bool is_made() const { return made_; }

  template <class MAKE>
  V& get(MAKE&& make) {
    if (made_) {
      if (failure_) std::rethrow_exception(failure_);
      return *view_;
    }
    made_ = true;
    try {
      view_ = make();
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    return *view_;
  }

  // The view of the field at `offset` with `count` elements in `owner`'s block: made by
  // `make` and `place` on first use and kept in owner's list, so that it follows the block.
  // A block changed behind the owner's back (a direct write of internal_c_pointer) is
  // followed here.
  template <class MAKE>
  V& follow(NM_CLASS& owner, int32_t offset, int32_t count, MAKE&& make, PLACE place) {
    void* block = owner.internal_c_pointer;
    if (made_ && view_ != nullptr && block != block_) [[unlikely]]
      place_over(block);
    return get([&] {
      std::unique_ptr<V> view = make();
      offset_ = offset;
      count_ = count;
      place_ = place;
      place_view(*view, block);
      owner_keeps(owner);
      return view;
    });
  }

 private:
  void owner_keeps(NM_CLASS& owner);
  void place_over(void* block) override {
    if (view_ != nullptr) place_view(*view_, block);
  }
  void place_view(V& view, void* block) {
    block_ = block;
    if (block != nullptr) {
      place_(view, nm_offset(block, offset_), count_);
    } else {
      place_(view, nullptr, 0);
    }
  }

  std::unique_ptr<V> view_;
  std::exception_ptr failure_;
  bool made_ = false;
  int32_t offset_ = 0;
  int32_t count_ = 0;
  PLACE place_ = nullptr;
  void* block_ = nullptr;  // the owner's block the view lies over
};

template <class V>
void NM_VIEW<V>::owner_keeps(NM_CLASS& owner) {
  owner.keep_view(*this);
}

#endif
