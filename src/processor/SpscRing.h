#pragma once
// A fixed single-producer, single-consumer ring: one slot always stays free, so a ring of N
// holds at most N - 1 items. Neither side allocates, locks or waits.
#include <array>
#include <atomic>
#include <cstddef>

namespace mvx
{
template <typename T, size_t N>
class SpscRing
{
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the size is a power of two");

public:
    SpscRing() = default;
    explicit SpscRing(const T& initial) { slots.fill(initial); }

    // producer
    bool push(const T& item) noexcept
    {
        const auto w = writeIndex.load(std::memory_order_relaxed);
        const auto next = (w + 1) & (N - 1);
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[w] = item;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    bool hasRoom() const noexcept
    {
        const auto w = writeIndex.load(std::memory_order_relaxed);
        return ((w + 1) & (N - 1)) != readIndex.load(std::memory_order_acquire);
    }

    // consumer; clear replaces the slot's value once it is read
    bool pop(T& item, const T& clear = T {}) noexcept
    {
        const auto r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return false;
        item = slots[r];
        slots[r] = clear;
        readIndex.store((r + 1) & (N - 1), std::memory_order_release);
        return true;
    }

    // either side: an estimate while the other side works
    size_t size() const noexcept
    {
        return (writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire)) & (N - 1);
    }

    static constexpr size_t capacity() noexcept { return N - 1; }

private:
    std::array<T, N> slots {};
    std::atomic<size_t> readIndex { 0 };
    std::atomic<size_t> writeIndex { 0 };
};
} // namespace mvx
