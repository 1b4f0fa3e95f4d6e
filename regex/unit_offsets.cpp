#include "regex/unit_offsets.h"

#include <algorithm>

namespace marrowleaf {

void UnitOffsets::Reset(size_t count, bool compact) {
  base_.reset();
  steps_.reset();
  full_.reset();
  next_ = 0;
  last_ = 0;
  if (compact) {
    const size_t blocks = (count >> kShift) + 1;
    base_ = std::make_unique_for_overwrite<uint32_t[]>(blocks);
    steps_ = std::make_unique_for_overwrite<uint64_t[]>(2 * blocks);
  } else {
    full_ = std::make_unique_for_overwrite<uint32_t[]>(count);
  }
}

bool UnitOffsets::Append(const uint32_t* offsets, size_t count) {
  if (full_) {
    std::copy(offsets, offsets + count, full_.get() + next_);
    next_ += count;
    return true;
  }
  // A block at a time, its two words built in registers: each step comes in
  // at the top and moves down one place a unit, and the new bits are put in
  // their places at the end. A block's first unit sets the base and so takes
  // no step.
  uint32_t last = last_;
  while (count > 0) {
    const size_t block = next_ >> kShift;
    const size_t first = next_ & kLast;
    if (first == 0) {
      base_[block] = offsets[0];
      steps_[2 * block] = 0;
      steps_[2 * block + 1] = 0;
      last = offsets[0];
    }
    const size_t take = std::min(kLast + 1 - first, count);
    uint64_t low = 0;
    uint64_t high = 0;
    uint32_t all_steps = 0;  // any step over 3 (or backwards) shows here
    for (size_t i = 0; i < take; ++i) {
      const uint32_t step = offsets[i] - last;  // backwards wraps to a large step
      last = offsets[i];
      all_steps |= step;
      low = (low >> 1) | (uint64_t{step} << 63);
      high = (high >> 1) | (uint64_t{step >> 1} << 63);
    }
    if (all_steps > 3) return false;
    steps_[2 * block] |= low >> (kLast + 1 - first - take);
    steps_[2 * block + 1] |= high >> (kLast + 1 - first - take);
    offsets += take;
    count -= take;
    next_ += take;
  }
  last_ = last;
  return true;
}

}  // namespace marrowleaf
