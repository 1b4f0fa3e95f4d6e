// The way back from the units of a converted subject to the bytes they came
// from: Offset(i) is the byte offset of the character that produced unit i.
//
// Offsets are kept compactly, about two and a half bits a unit: a 32-bit base
// for every 64 units, and for every other unit of the block its distance from
// the unit before it, 0 to 3 bytes, in two bits (the low bit in the block's
// first word, the high bit in its second). A unit's offset is the block's
// base plus the distances up to it, counted with two popcounts. A distance
// that does not fit (backwards, or 4 bytes or more; never with the "GBK"
// table, which takes at most two bytes for a unit) is refused, and the
// caller keeps the full table instead, one 32-bit offset a unit.
#ifndef MARROWLEAF_REGEX_UNIT_OFFSETS_H_
#define MARROWLEAF_REGEX_UNIT_OFFSETS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace marrowleaf {

class UnitOffsets {
 public:
  // Makes room for `count` units, in the compact form or the full table.
  // The buffers are left uninitialised: Append fills them.
  void Reset(size_t count, bool compact);

  // Records the offsets of the next `count` units, in order from unit 0, in
  // as many calls as suit the caller.
  // Returns false, leaving the table unusable, when the compact form cannot
  // hold one of them.
  bool Append(const uint32_t* offsets, size_t count);

  size_t Offset(size_t unit) const {
    if (full_) return full_[unit];
    const size_t block = unit >> kShift;
    // The distances of this unit and of the ones before it in its block
    // (the block's first unit has none: its offset is the base).
    const uint64_t upto = (uint64_t{2} << (unit & kLast)) - 1;
    return base_[block] + std::popcount(steps_[2 * block] & upto) +
           2 * std::popcount(steps_[2 * block + 1] & upto);
  }

 private:
  static constexpr size_t kShift = 6;
  static constexpr size_t kLast = (size_t{1} << kShift) - 1;
  std::unique_ptr<uint32_t[]> base_;
  std::unique_ptr<uint64_t[]> steps_;  // two words a block: low, high bits
  std::unique_ptr<uint32_t[]> full_;   // only when the compact form does not fit
  size_t next_ = 0;                    // the unit recorded next
  uint32_t last_ = 0;                  // the offset recorded last
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_REGEX_UNIT_OFFSETS_H_
