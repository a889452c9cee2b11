#pragma once
// Room for the links of one left-to-right chain (the left spine of a binary
// operator chain, calls and selections, else-if links) while a loop walks
// it: short chains, nearly all of them, stay in the frame; a longer one
// moves to the heap. Internal to the compiler.
//
// A plain record without a destructor, so that the functions holding one
// need no unwinding code (and the library no C++ runtime): its holder calls
// Release once, on every path.
#include <cstddef>
#include <cstring>

#include "velk/utils/heap.h"

// The compiler's internals, kept out of the names a program linking the
// library may use itself.
namespace velk_internal {
using namespace velk;

template <typename T, int INLINE>
struct ChainBuffer {
    T *items = inline_items;
    int count = 0;
    int capacity = INLINE;
    T inline_items[INLINE];

    ChainBuffer() = default;
    ChainBuffer(const ChainBuffer &) = delete;
    ChainBuffer &operator=(const ChainBuffer &) = delete;

    // Gives back the heap block, if the chain took one.
    void Release()
    {
        if (items != inline_items) Heap_Free(items);
        items = inline_items;
        count = 0;
        capacity = INLINE;
    }

    // Makes room for `wanted` items in all; false when the heap refuses it.
    bool Reserve(int wanted)
    {
        if (wanted <= capacity) return true;
        // Items are often pointers: sizeof(T) is then meant to be a pointer's size.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
        void *block = Heap_Malloc(static_cast<size_t>(wanted) * sizeof(T));
        if (block == nullptr) return false;
        memcpy(block, items,
               static_cast<size_t>(count) * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
        if (items != inline_items) Heap_Free(items);
        items = static_cast<T *>(block);
        capacity = wanted;
        return true;
    }

    // Appends one item, doubling the room when it is full; false when the
    // heap refuses the larger block.
    bool Push(const T &item)
    {
        if (count == capacity && (capacity > (1 << 29) || !Reserve(capacity * 2))) return false;
        items[count++] = item;
        return true;
    }
};

}  // namespace velk_internal
