// Prints, for each named page (every page by default), the peak memory that extracting and
// walking it takes, the page included, as a multiple of the page's size. See
// docs/performance.md.

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "pages.h"
#include "resolution.h"

// glibc's own allocation functions, which the stand-ins below call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Heap bytes in use and their high-water mark, counted by the allocation functions below, which
// stand in for the C library's for the whole program (operator new and RapidJSON's allocator
// included).
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> highWater{0};

void raiseHighWater(std::size_t bytes) {
    std::size_t seen = highWater.load();
    while (bytes > seen && !highWater.compare_exchange_weak(seen, bytes)) {
    }
}

void* counted(void* pointer) {
    if (pointer != nullptr) raiseHighWater(inUse += malloc_usable_size(pointer));
    return pointer;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    *out = memalign(alignment, size);
    return *out != nullptr || size == 0 ? 0 : ENOMEM;
}
void free(void* pointer) {
    if (pointer != nullptr) inUse -= malloc_usable_size(pointer);
    __libc_free(pointer);
}
void* realloc(void* pointer, std::size_t size) {
    const std::size_t old = pointer != nullptr ? malloc_usable_size(pointer) : 0;
    // Counted as if the old block and the new one were both held, as while a moving copy runs.
    raiseHighWater(inUse + size);
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr) {
        if (size == 0) inUse -= old;  // the block was freed
        return nullptr;
    }
    inUse += malloc_usable_size(moved);
    inUse -= old;
    return moved;
}
}

int main(int argc, char** argv) {
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        for (const bench::PageKind& kind : bench::pageKinds()) names.emplace_back(kind.name);

    std::printf("%-24s %10s %14s %12s\n", "page", "page MiB", "peak MiB", "peak/page");
    for (const std::string& name : names) {
        const std::string& page = bench::page(name);
        const std::size_t before = inUse;
        highWater = before;
        const bool right = bench::resolvesAsExpected(page);
        // The page is held throughout, so it counts once in the peak.
        const double peak = static_cast<double>(highWater - before + page.size());
        const double pageBytes = static_cast<double>(page.size());
        std::printf("%-24s %10.1f %14.1f %12.2f%s\n", name.c_str(), pageBytes / (1 << 20),
                    peak / (1 << 20), peak / pageBytes, right ? "" : "  (wrong link pair)");
    }
    return 0;
}
