#pragma once
// Test helpers of the heap doors: a live block filled with a pattern of its
// own, whether it still holds it, and whether live blocks overlap; the
// resident memory around a big input's blocks.
#include <algorithm>
#include <cstddef>
#include <fstream>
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

// Resident memory of this process in bytes, from /proc; 0 where unknown.
inline size_t Process_ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return resident * 4096;
}

// The resident memory with count blocks of size bytes from take (each
// touched at both ends), and once give has had them all back, the last
// taken first when last_first. taken is false when take refused one.
struct ResidentAround {
    bool taken;
    size_t full;
    size_t emptied;
};

template <typename Take, typename Give>
ResidentAround LiveBlocks_ResidentAround(size_t size, int count, bool last_first, Take take,
                                         Give give)
{
    std::vector<char *> blocks;
    bool taken = true;
    for (int i = 0; i < count && taken; i++) {
        auto *block = static_cast<char *>(take(size));
        taken = block != nullptr;
        if (!taken) break;
        block[0] = 1;
        block[size - 1] = 1;
        blocks.push_back(block);
    }
    size_t full = Process_ResidentBytes();
    if (last_first) std::reverse(blocks.begin(), blocks.end());
    for (char *block : blocks) give(block);
    return {taken, full, Process_ResidentBytes()};
}
