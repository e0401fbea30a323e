#pragma once

namespace vantu {

// How the C library's allocator treats large blocks, for the processes that
// move megabyte-sized texts around (the host's download takes list pages of a
// few MB and hands them, and their column texts, from thread to thread).
//
// By default the allocator maps every block over 128 KiB (a limit that grows
// with the blocks freed) freshly from the kernel and gives the top of its
// heaps back as soon as more than twice that is free. A freshly mapped page
// costs a page fault when first written, which on a virtual machine is
// several microseconds: about a third of the download pass went to that.
//
// KeepFreedMemoryForReuse: blocks up to 32 MiB come from the heaps, and up to
// 128 MiB freed at a heap's top stay there for the next blocks. Call it once,
// early, before other threads start (it sets process-wide parameters).
void KeepFreedMemoryForReuse();

// Gives the memory the heaps hold free back to the system; for the end of a
// burst of work (a download pass), so that a quiet process stays small. Safe
// on any thread.
void ReturnFreedMemory();

}  // namespace vantu
