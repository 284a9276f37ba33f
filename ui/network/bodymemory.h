#pragma once
// Keeps the memory of one transfer body for the next, and gives it back once
// the transport has gone quiet.
//
// A block body is 4 MiB, and Qt hands it from its network thread to the
// layer's in pieces of up to 1 MiB, which the layer's thread frees. By
// default the C library decides from what the process happens to have freed
// so far whether freed memory of that size is kept: depending on timing, the
// network thread's heap gave the pieces' memory back to the system after
// every body, and the next body was read into fresh pages, each of which
// costs the kernel a fault and a cleared page (together about as long as the
// transfer itself on loopback). So the transport sets the C library's
// thresholds itself, once per process, to the values its own judgement only
// reaches after the first block has been freed: anything up to two blocks is
// taken from the heap, whose freed memory serves the next body, and the
// heap keeps up to eight blocks of freed memory at its end while transfers
// run (what lies beyond goes back at once): every thread shares that heap,
// and three uploads at once hold a block and the layer's copy of it each,
// with Qt's pieces of the bodies beside them.
//
// Once no request of any layer has ended for the buffer pool's idle delay,
// the layer that notices (giveBackOnceQuiet, after the pool has freed its
// blocks) has the heap give its free memory back. There is one heap for every
// thread of the process, set when the program loads: the C library gives back
// the free end of the main heap only, and a heap of a thread's own kept what
// its thread's bodies had freed at its end, for good (short-lived threads,
// the library's workers and the network threads of plain-http POSTs, hand
// their heaps on to the next ones).
//
// Process-wide, like the C library's heap; every function may be called from
// any thread.

#include <chrono>
#include <cstddef>

class BodyMemory
{
public:
    // Allocations up to this size come from the heap; larger ones (a body far
    // beyond a block) get pages of their own, returned the moment they are
    // freed.
    static constexpr size_t kHeapUpToBytes = size_t(8) << 20;
    // Freed memory the heap keeps at its end while transfers run.
    static constexpr size_t kKeptAtEndBytes = size_t(32) << 20;

    // Sets the thresholds above and the one heap; once per process (done
    // when the program loads), later calls do nothing.
    static void keepBetweenBodies();
    // A layer's request has just ended: the transport is not quiet.
    static void noteTraffic();
    // Gives the heaps' free memory back to the system once no request of any
    // layer has ended for `quiet`. Returns how long until that is due, zero
    // once it is done (or nothing has ended since it was last done).
    static std::chrono::milliseconds giveBackOnceQuiet(std::chrono::milliseconds quiet);
};
