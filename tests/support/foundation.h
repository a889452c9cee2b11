#pragma once
// Test helpers of the foundation modules: arena hooks that count, record and
// refuse what the arena asks of them, an owning arena pointer, and a
// temporary folder removed with everything in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velk/utils/bpalloc.h"

using namespace velk;

// Context of ArenaHooks_Malloc / ArenaHooks_Free. Calls to fn_malloc are
// numbered from 1; a refused call still counts.
struct ArenaHooks {
    int calls = 0;
    int refuse_from = 0;             // refuse this call and every later one; 0: never
    std::set<int> refuse;            // refuse exactly these calls
    std::vector<int> sizes;          // size asked by every call, refused ones included
    std::vector<void *> granted;     // blocks handed out, in order
    std::vector<int> granted_sizes;  // their sizes
    std::vector<void *> freed;       // blocks given back, in order
    std::set<void *> live;           // handed out and not given back

    ArenaHooks() = default;
    ArenaHooks(const ArenaHooks &) = delete;
    ArenaHooks &operator=(const ArenaHooks &) = delete;
    // Blocks of an arena without fn_free are never given back: release them here.
    ~ArenaHooks()
    {
        for (void *block : live) std::free(block);
    }
};

inline void *ArenaHooks_Malloc(void *userp, int size)
{
    ArenaHooks *hooks = static_cast<ArenaHooks *>(userp);
    int call = ++hooks->calls;
    hooks->sizes.push_back(size);
    if ((hooks->refuse_from > 0 && call >= hooks->refuse_from) || hooks->refuse.count(call) > 0)
        return nullptr;
    void *block = std::malloc(static_cast<size_t>(size));
    hooks->granted.push_back(block);
    hooks->granted_sizes.push_back(size);
    hooks->live.insert(block);
    return block;
}

inline void ArenaHooks_Free(void *userp, void *addr)
{
    ArenaHooks *hooks = static_cast<ArenaHooks *>(userp);
    hooks->freed.push_back(addr);
    EXPECT_EQ(hooks->live.erase(addr), 1u) << "block given back twice or never handed out";
    std::free(addr);
}

struct ArenaDeleter {
    void operator()(BPAlloc *alloc) const { BPAlloc_Free(alloc); }
};
// Owns an arena and releases it at the end of the scope.
using ArenaPtr = std::unique_ptr<BPAlloc, ArenaDeleter>;

// An arena on `hooks` whose first chunk is empty and whose later chunks are
// no bigger than one object, so that every BPAlloc_Malloc takes exactly one
// fn_malloc call: call 1 makes the header, call k + 1 serves the k-th
// allocation. Refusing call k + 1 makes the k-th allocation fail.
inline BPAlloc *OneChunkPerObjectArena(ArenaHooks *hooks)
{
    return BPAlloc_Init2(0, 0, hooks, ArenaHooks_Malloc, ArenaHooks_Free);
}

// A fresh folder under the test temp folder, removed with its contents.
struct TempFolder {
    std::filesystem::path path;

    TempFolder()
    {
        std::string pattern = testing::TempDir() + "velk-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        char *made = mkdtemp(buf.data());
        EXPECT_NE(made, nullptr) << "cannot make a folder from " << pattern;
        if (made != nullptr) path = made;
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty()) {
            // A test may have taken permissions away; give them back to remove.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string File(const std::string &name) const { return (path / name).string(); }
};
