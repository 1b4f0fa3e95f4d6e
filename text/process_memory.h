// How the process hands memory back to the system.
#ifndef MARROWLEAF_TEXT_PROCESS_MEMORY_H_
#define MARROWLEAF_TEXT_PROCESS_MEMORY_H_

namespace marrowleaf {

// Makes every large block (a page, its tokens, the expression engine's copy
// of it) a mapping of its own that goes back to the system when freed. By
// default the C library raises that threshold the first time such a block
// is freed, and later large blocks then come from the heap, where their
// room stays with the process after use: a few megabytes more at the peak
// of a step that follows another over a big page. Called once, first thing
// in main.
void ReturnLargeBlocksWhenFreed();

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_PROCESS_MEMORY_H_
