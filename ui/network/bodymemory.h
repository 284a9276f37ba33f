#pragma once
// Keeps the memory of one transfer body for the next, and gives it back once
// the transport has gone quiet.
//
// A block body is 4 MiB, and Qt carries it between its network thread and the
// layer's in pieces of up to 1 MiB. The C library judges by default from
// what a process happens to have freed so far whether freed memory of that
// size is kept: depending on timing it hands the pieces' memory back to the
// system after each body, and the next body then starts on fresh pages, each
// of which costs the kernel a fault and a cleared page (about as long as the
// transfer itself on loopback). So the transport sets the C library's
// thresholds itself, once per process: memory of a block's size is taken from
// the heap, and each heap keeps up to a few blocks of freed memory at its end
// while transfers run. What the heaps keep beyond that, and what they hold
// free once no layer has had a response for a while, goes back to the system
// (giveBackIfQuiet, called by each layer once it has gone quiet).
//
// Process-wide, like the C library's heaps; every function may be called from
// any thread.

#include <chrono>
#include <cstddef>

class BodyMemory
{
public:
    // Allocations up to this size come from the heap, whose freed memory
    // serves the next one; larger ones (a body far beyond a block) get pages
    // of their own, returned the moment they are freed.
    static constexpr size_t kHeapUpToBytes = size_t(8) << 20;
    // Freed memory a heap keeps at its end while transfers run: a few blocks.
    static constexpr size_t kKeptAtEndBytes = size_t(16) << 20;

    // Sets the thresholds above; once per process, later calls do nothing.
    static void keepBetweenBodies();
    // A layer's request has just ended: the transport is not quiet.
    static void noteTraffic();
    // Gives the heaps' free memory back to the system once no request of any
    // layer has ended for `quiet`. Returns how long until that is due, zero
    // once it is done (or nothing ended since it was last done).
    static std::chrono::milliseconds giveBackOnceQuiet(std::chrono::milliseconds quiet);
};
