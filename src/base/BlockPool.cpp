#include "base/BlockPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "base/Sanitizer.h"

namespace rtl::blockpool {

namespace {

constexpr size_t kClasses = kLargest / kStep;
constexpr size_t kChunk = size_t{256} << 10;

size_t ClassOf(size_t bytes) {
    return (bytes + kStep - 1) / kStep - 1;
}

// Every chunk ever made, linked through its first bytes, so that they stay
// reachable (they are never freed: a block may outlive the thread that made
// it). A list without a lock: the Windows build's threads have no std::mutex.
std::atomic<void*> gChunks{nullptr};
constexpr size_t kLink = sizeof(void*);

void Keep(void* chunk) {
    void* head = gChunks.load(std::memory_order_relaxed);
    do {
        std::memcpy(chunk, &head, sizeof head);
    } while (!gChunks.compare_exchange_weak(head, chunk, std::memory_order_release,
                                            std::memory_order_relaxed));
}

struct FreeBlock {
    FreeBlock* next;
};

// A thread's lists of free blocks, and the rest of its current chunk.
struct Pool {
    std::array<FreeBlock*, kClasses> free{};
    char* rest = nullptr;
    size_t restSize = 0;

    void* Take(size_t cls) {
        if (FreeBlock* block = free[cls]) {
            free[cls] = block->next;
            return block;
        }
        const size_t size = (cls + 1) * kStep;
        if (restSize < size) {
            // What is left of the old chunk goes to the lists by size.
            while (restSize >= kStep) {
                const size_t c = std::min(ClassOf(restSize), kClasses - 1);
                Give(rest, c);
                rest += (c + 1) * kStep;
                restSize -= (c + 1) * kStep;
            }
            void* chunk = ::operator new(kChunk);
            Keep(chunk);
            rest = static_cast<char*>(chunk) + kLink;
            restSize = kChunk - kLink;
        }
        void* block = rest;
        rest += size;
        restSize -= size;
        return block;
    }
    void Give(void* block, size_t cls) noexcept {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = free[cls];
        free[cls] = b;
    }
};

Pool& ThisThread() {
    thread_local Pool pool;
    return pool;
}

} // namespace

// A build with AddressSanitizer gives every block an allocation of its own,
// so that it sees every block's bounds and lifetime.
constexpr bool kPooled = !kAddressSanitizer;

void* Allocate(size_t bytes) {
    if (!kPooled || bytes > kLargest) {
        return ::operator new(bytes);
    }
    return ThisThread().Take(ClassOf(bytes));
}

void Free(void* block, size_t bytes) noexcept {
    if (!kPooled || bytes > kLargest) {
        ::operator delete(block);
        return;
    }
    ThisThread().Give(block, ClassOf(bytes));
}

} // namespace rtl::blockpool
