// A thread that ends on an alternate signal stack of its own, as the thread on which PoCL's compiler
// runs does: the compiler installs one from the heap and keeps it. The suite runs under the
// sanitizers too, whose runtime must let such a thread end (see scripts/sanitize.sh).

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <thread>
#include <vector>

TEST(Threads, EndOnAnAlternateSignalStackOfTheirOwn)
{
    // The size the compiler takes on a CPU without AVX-512 (its least signal stack and 64 KiB); a heap
    // block, never page-aligned.
    constexpr size_t size = 64 * 1024 + 13504;
    std::vector<char> block(size + 32);
    char* stack = block.data() + 16;
    if (reinterpret_cast<uintptr_t>(stack) % 4096 == 0) stack += 16;
    int set = -1;
    std::thread compiler([&] {
        stack_t s{};
        s.ss_sp = stack;
        s.ss_size = size;
        set = sigaltstack(&s, nullptr);
    });
    compiler.join();
    EXPECT_EQ(set, 0);
}
