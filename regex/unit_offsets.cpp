#include "regex/unit_offsets.h"

namespace marrowleaf {

void UnitOffsets::Reset(size_t count, bool compact) {
  base_.reset();
  steps_.reset();
  full_.reset();
  last_ = 0;
  if (compact) {
    const size_t blocks = (count >> kShift) + 1;
    base_ = std::make_unique_for_overwrite<uint32_t[]>(blocks);
    steps_ = std::make_unique_for_overwrite<uint64_t[]>(2 * blocks);
  } else {
    full_ = std::make_unique_for_overwrite<uint32_t[]>(count);
  }
}

bool UnitOffsets::Record(size_t unit, uint32_t offset) {
  if (full_) {
    full_[unit] = offset;
    return true;
  }
  const size_t block = unit >> kShift;
  const size_t bit = unit & kLast;
  if (bit == 0) {
    base_[block] = offset;
    steps_[2 * block] = 0;
    steps_[2 * block + 1] = 0;
  } else {
    if (offset < last_ || offset - last_ > 3) return false;
    const uint64_t step = offset - last_;
    steps_[2 * block] |= (step & 1) << bit;
    steps_[2 * block + 1] |= (step >> 1) << bit;
  }
  last_ = offset;
  return true;
}

}  // namespace marrowleaf
