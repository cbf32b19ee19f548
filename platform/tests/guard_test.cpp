/*
 * Provokes real memory faults under plat::guarded_call and checks that they come back as an error
 * code while the process runs on, then tries the memory probes on readable, writable, read-only
 * and inaccessible ranges. The faulting tests share one pattern: the address of a local pointer is
 * the context, and write_through stores 1 wherever that pointer leads. Aimed at bad_pointer() the
 * call faults; aimed at a local variable the same call succeeds and returns 0.
 */
#include "platform/guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Address 64 lies in the lowest page, which is normally left unmapped, and it is not null, so a
// mere null check cannot pass for real fault handling.
void* bad_pointer() {
    return reinterpret_cast<void*>(std::uintptr_t(64));
}

// Not instrumented: the sanitizers would report the deliberate bad write before it faults.
__attribute__((no_sanitize("address", "thread"))) void write_through(void* context) {
    *static_cast<volatile int*>(*static_cast<void**>(context)) = 1;
}

} // namespace

TEST(Guard, FaultInsideTheCallIsReportedAndTheProcessGoesOn) {
    void* target = bad_pointer();
    EXPECT_EQ(plat::guarded_call(write_through, &target), plat::err::INVALID_ADDRESS);
    int cell = 0;
    target = &cell;
    EXPECT_EQ(plat::guarded_call(write_through, &target), 0u);
    EXPECT_EQ(cell, 1);
    // Once more after a fault: the guard is ready again.
    target = bad_pointer();
    EXPECT_EQ(plat::guarded_call(write_through, &target), plat::err::INVALID_ADDRESS);
}

TEST(Guard, NestedGuardsAndThreadsEachKeepTheirOwn) {
    struct Outer {
        // Starting at 99 tells a result that was never stored from a success, which is 0.
        std::uint32_t inner = 99;
    } outer;
    // The inner guard must absorb the fault: the outer callback then returns normally and the
    // outer call yields 0.
    EXPECT_EQ(plat::guarded_call(
                  [](void* c) {
                      void* target = bad_pointer();
                      static_cast<Outer*>(c)->inner = plat::guarded_call(write_through, &target);
                  },
                  &outer),
              0u);
    EXPECT_EQ(outer.inner, plat::err::INVALID_ADDRESS);

    std::vector<std::uint32_t> results(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            for (int k = 0; k < 50; ++k) {
                void* target = bad_pointer();
                // No lock is needed: each thread touches its own element, and the vector keeps its
                // size until all are joined.
                results[i] +=
                    plat::guarded_call(write_through, &target) == plat::err::INVALID_ADDRESS ? 1 : 0;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::uint32_t r : results) {
        EXPECT_EQ(r, 50u);
    }
}

TEST(Guard, ProbesTellAccessibleMemory) {
    // Three times 4096 plus 5 bytes makes the range cross page boundaries and end partway into a
    // page.
    std::vector<unsigned char> buf(3 * 4096 + 5, 0xA5);
    EXPECT_TRUE(plat::memory_readable(buf.data(), buf.size()));
    EXPECT_TRUE(plat::memory_writable(buf.data() + 1, buf.size() - 1));
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf.back(), 0xA5); // probing changed nothing
    EXPECT_TRUE(plat::memory_readable(nullptr, 0));
    EXPECT_FALSE(plat::memory_readable(bad_pointer(), 16));
    EXPECT_FALSE(plat::memory_writable(bad_pointer(), 1));
    // Only the length differs from the null probe above: an empty range passes anywhere, one byte
    // at null does not.
    EXPECT_FALSE(plat::memory_readable(nullptr, 1));
    static const char constant[] = "read only";
    EXPECT_TRUE(plat::memory_readable(constant, sizeof constant));
    EXPECT_FALSE(plat::memory_writable(const_cast<char*>(constant), sizeof constant));
}
