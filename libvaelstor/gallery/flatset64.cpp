/*
 * Keeps a set of 64-bit values in one power-of-two table probed linearly from the mixed value. A
 * slot holding zero is free, so the value zero itself is tracked by a flag. The table doubles
 * before it passes three quarters full.
 */
#include "libvaelstor/gallery/flatset64.h"

#include <algorithm>

namespace Vaelstor {

uint64_t FlatSet64::mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

std::size_t FlatSet64::find(uint64_t value) const
{
    // The slot count is always 16 or a doubling of it, so the mask wraps the probe, and grow keeps
    // a free slot, so the loop ends.
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::size_t(mix(value)) & mask;
    while (m_slots[i] != kEmpty && m_slots[i] != value)
        i = (i + 1) & mask;
    return i;
}

bool FlatSet64::contains(uint64_t value) const
{
    if (value == kEmpty)
        return m_hasEmpty;
    return !m_slots.empty() && m_slots[find(value)] == value;
}

bool FlatSet64::insert(uint64_t value)
{
    if (value == kEmpty) {
        if (m_hasEmpty)
            return false;
        m_hasEmpty = true;
        ++m_size;
        return true;
    }
    // At most three quarters full, so that probes stay short.
    if ((m_used + 1) * 4 > m_slots.size() * 3)
        grow();
    const std::size_t i = find(value);
    if (m_slots[i] == value)
        return false;
    m_slots[i] = value;
    ++m_used;
    ++m_size;
    return true;
}

void FlatSet64::grow()
{
    std::vector<uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
    for (const uint64_t value : old)
        if (value != kEmpty)
            m_slots[find(value)] = value;
}

void FlatSet64::clear()
{
    // A run's table is small; keeping its slots spares the allocations.
    if (m_used != 0)
        std::fill(m_slots.begin(), m_slots.end(), kEmpty);
    m_size = 0;
    m_used = 0;
    m_hasEmpty = false;
}

} // namespace Vaelstor
