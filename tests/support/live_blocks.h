#pragma once
// Test helpers of the heap doors: a live block filled with a pattern of its
// own, whether it still holds it, and whether live blocks overlap.
#include <algorithm>
#include <cstddef>
#include <vector>

struct LiveBlock {
    unsigned char *data;
    size_t size;
    unsigned char fill;
};

// The byte at offset i of a block filled with fill.
inline unsigned char LiveBlock_Pattern(unsigned char fill, size_t i)
{
    return static_cast<unsigned char>(fill + i * 7);
}

inline void LiveBlock_Fill(const LiveBlock &block)
{
    for (size_t i = 0; i < block.size; i++) block.data[i] = LiveBlock_Pattern(block.fill, i);
}

inline bool LiveBlock_Kept(const LiveBlock &block)
{
    for (size_t i = 0; i < block.size; i++)
        if (block.data[i] != LiveBlock_Pattern(block.fill, i)) return false;
    return true;
}

// Whether no two of the blocks overlap; a block of 0 bytes counts as one byte.
inline bool LiveBlocks_Apart(std::vector<LiveBlock> blocks)
{
    std::sort(blocks.begin(), blocks.end(),
              [](const LiveBlock &a, const LiveBlock &b) { return a.data < b.data; });
    for (size_t i = 1; i < blocks.size(); i++)
        if (blocks[i - 1].data + std::max<size_t>(blocks[i - 1].size, 1) > blocks[i].data)
            return false;
    return true;
}
