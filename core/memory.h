// How the process's allocator gives memory back to the system.
#pragma once

namespace sorvanel_core::memory {

// Keeps memory freed by the process for its next allocations instead of
// handing it back to the system at once. The window app's pages add up
// tens of megabytes of rows every few seconds; mapping those pages afresh
// on every refresh costs a page fault per 4 KiB, which on a virtual
// machine is more than the adding up. Memory above the kept amount still
// goes back.
void keep_freed_memory();

}  // namespace sorvanel_core::memory
