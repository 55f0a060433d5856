#include "embed/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace velmor::embed::test {
namespace {

// Every chunk runs exactly once and is done when run returns, job after job, whatever the number
// of chunks against the number of threads; one thread runs them all in order by itself.
TEST(Workers, RunEachChunkOnceAndReturnOnlyWhenAllAreDone) {
    for (unsigned threads : {1u, 2u, 4u}) {
        Workers crew(threads);
        ASSERT_EQ(crew.size(), threads);
        for (int job = 0; job < 300; ++job) {
            const unsigned chunks = std::vector<unsigned>{0, 1, 2, 3, 7, 64, 1000}[size_t(job) % 7];
            auto runs = std::make_unique<std::atomic<int>[]>(chunks + 1);
            std::vector<unsigned> order;
            crew.run(chunks, [&](unsigned c) {
                runs[c].fetch_add(1, std::memory_order_relaxed);
                if (threads == 1) order.push_back(c);
            });
            for (unsigned c = 0; c < chunks; ++c)
                ASSERT_EQ(runs[c].load(), 1) << "chunk " << c << " of " << chunks << " on " << threads;
            if (threads == 1) {
                ASSERT_EQ(order.size(), chunks);
                for (unsigned c = 0; c < chunks; ++c) ASSERT_EQ(order[c], c);
            }
        }
    }
}

}  // namespace
}  // namespace velmor::embed::test
