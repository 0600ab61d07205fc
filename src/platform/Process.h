// Processes of the system by executable name (from /proc).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessEntry {
    pid_t pid;
    std::string exeName; // base name of the executable
};

std::vector<ProcessEntry> ListProcesses();
bool TerminateProcessById(pid_t pid);

// Call first in main, before any thread: every busy thread gets an allocator arena of its own.
// A program showing 64 pictures runs hundreds of threads; with the C library's default (eight
// arenas per core) they share arenas, and the user-interface thread, freeing what a decoder
// allocated, waits behind threads that hold an arena's lock while they wait for a processor.
// Large blocks are always mapped on their own, so that memory freed after camera drops does not
// stay behind in the arenas.
void TuneAllocatorForManyThreads();

// Call first in main (it may start the program again, with the same arguments and process id):
// the allocator runs without its per-thread caches of freed blocks. A block one thread frees goes
// back to the arena it came from, not into the freeing thread's cache, where it would be handed
// out again to that thread and spread each arena's blocks over the others' lifetimes: with the
// caches, 16 cameras, one dropping every 20 s, kept about 3 MB more freed memory in the arenas
// half an hour on, and it still grew. The setting can only be read at a program's start, so the
// program starts once more with it; a failed restart runs on as it is.
void RestartWithAllocatorSettings(char** argv);

// Call first in a thread that moves media (pulling, polling, decoding, writing records). Such a
// thread is counted as a batch thread: it gets its full share of the processor, but waking it
// never preempts the thread that woke it. Without this, each of the many decoders the user-
// interface thread wakes while it stops pictures takes that thread's processor away from it.
void RunAsMediaThread();
