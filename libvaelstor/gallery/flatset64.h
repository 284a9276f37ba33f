#pragma once
// FlatSet64 is a set of 64-bit values in one flat table with linear probing:
// eight bytes a slot, no node per value, so a set of a million values costs
// 16 MiB where a node-based one costs two or three times that. Used by the
// listing walks to remember the entries and cursors they have seen. Not
// thread-safe; owned by value.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vaelstor {

class FlatSet64
{
public:
    // Adds `value`; true when it was not in the set.
    bool insert(uint64_t value);
    bool contains(uint64_t value) const;
    std::size_t size() const { return m_size; }
    void clear();
    // Bytes the set holds on the heap.
    std::size_t heapBytes() const { return m_slots.capacity() * sizeof(uint64_t); }
    // Spreads neighbouring values (ids usually are) over all 64 bits.
    static uint64_t mix(uint64_t x);

private:
    // A free slot holds kEmpty; the value kEmpty itself is kept aside.
    static constexpr uint64_t kEmpty = 0;
    std::size_t find(uint64_t value) const;
    void grow();

    std::vector<uint64_t> m_slots;
    std::size_t m_size = 0;
    std::size_t m_used = 0; // slots in use (the set's size without kEmpty)
    bool m_hasEmpty = false;
};

} // namespace Vaelstor
