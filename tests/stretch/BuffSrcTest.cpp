// The frame FIFO: ring sizes, all-or-nothing reads, attach/commit, and a random sequence of
// operations against a plain deque model.
#include "BuffSrc.h"

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <random>
#include <vector>

namespace
{
// Owns one vector of samples per channel plus an array of pointers into those vectors, which is
// the pointer-to-pointers shape that the CBuffSrc calls take.
struct Channels
{
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    Channels(int channels, int frames, float fill = 0.0f)
        : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), fill))
    {
        // The pointers are taken only after every channel vector is built, so each one points into
        // its vector's final storage.
        for (auto& d : data)
            pointers.push_back(d.data());
    }
    float* const* ptr() { return pointers.data(); }
};
} // namespace

TEST(FrameFifo, RingSizesAndReadsThatDoNotFit)
{
    CBuffSrc fifo;
    // The expected ring sizes show the capacity is rounded up to a power of two: 1000 gives 1024,
    // and 1024 stays 1024.
    fifo.Allocate(2, 1000, 0, true);
    EXPECT_EQ(fifo.RingSize(), 1024);
    fifo.Allocate(2, 1024, 0, true);
    EXPECT_EQ(fifo.RingSize(), 1024);
    EXPECT_EQ(fifo.AvailableFrames(), 0);

    Channels in(2, 10);
    for (int i = 0; i < 10; ++i)
        in.data[0][i] = static_cast<float>(i), in.data[1][i] = static_cast<float>(-i);
    ASSERT_TRUE(fifo.AttachInput(in.ptr(), 10));
    EXPECT_TRUE(fifo.CommitInput());
    // Filling the output with -99 shows whether a refused read wrote anything at all.
    Channels out(2, 20, -99.0f);
    EXPECT_FALSE(fifo.Read(out.ptr(), 11)); // more than it holds: nothing copied or consumed
    EXPECT_EQ(out.data[0][0], -99.0f);
    EXPECT_EQ(fifo.AvailableFrames(), 10);
    EXPECT_TRUE(fifo.Read(out.ptr(), 10));
    EXPECT_EQ(out.data[0][9], 9.0f);
    EXPECT_EQ(out.data[1][9], -9.0f);

    CBuffSrc unallocated;
    EXPECT_EQ(unallocated.AvailableFrames(), 0);
    // Both a null pointer array and an array with one null channel pointer are refused.
    EXPECT_FALSE(fifo.AttachInput(nullptr, 4));
    float* withNull[2] = {in.data[0].data(), nullptr};
    EXPECT_FALSE(fifo.AttachInput(withNull, 4));
}

TEST(FrameFifo, AttachedBlockIsReadInPlaceAndTheRestCommitted)
{
    CBuffSrc fifo;
    fifo.Allocate(1, 16, 0, true);
    Channels first(1, 5);
    for (int i = 0; i < 5; ++i)
        first.data[0][i] = static_cast<float>(i);
    fifo.AttachInput(first.ptr(), 5);
    fifo.CommitInput(); // ring: 0..4
    Channels block(1, 8);
    for (int i = 0; i < 8; ++i)
        block.data[0][i] = static_cast<float>(100 + i);
    // The second block is attached but not committed, so the available count is the 5 ring frames
    // plus the 8 attached frames, 13.
    fifo.AttachInput(block.ptr(), 8);
    EXPECT_EQ(fifo.AvailableFrames(), 13);
    Channels out(1, 7);
    ASSERT_TRUE(fifo.Read(out.ptr(), 7)); // ring first, then the attached block
    const float expected[7] = {0, 1, 2, 3, 4, 100, 101};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out.data[0][i], expected[i]);
    // Of the 7 frames read, 5 came from the ring and 2 from the block, so the commit copies the
    // remaining 6 (102..107) into the ring. Overwriting the block afterwards must not change what
    // is read.
    EXPECT_TRUE(fifo.CommitInput());
    block.data[0][5] = -1.0f; // the caller's block is no longer referenced
    Channels rest(1, 6);
    EXPECT_EQ(fifo.ReadAll(rest.ptr()), 6);
    EXPECT_EQ(rest.data[0][0], 102.0f);
    EXPECT_EQ(rest.data[0][5], 107.0f);

    // A rest that does not fit keeps the attachment.
    Channels big(1, 20, 1.0f);
    fifo.AttachInput(big.ptr(), 20);
    // The ring holds 16 frames, so the 20 attached frames cannot be committed. Skipping 6 leaves
    // 14, which then fit.
    EXPECT_FALSE(fifo.CommitInput());
    EXPECT_EQ(fifo.AvailableFrames(), 20);
    fifo.Skip(6);
    EXPECT_EQ(fifo.AvailableFrames(), 14);
    EXPECT_TRUE(fifo.CommitInput());
    EXPECT_EQ(fifo.AvailableFrames(), 14);
    fifo.Clear(false);
    EXPECT_EQ(fifo.AvailableFrames(), 0);
}

TEST(FrameFifo, AFullRingKeepsEveryFrame)
{
    CBuffSrc fifo;
    // The capacity equals the ring size of 8, and all 8 frames stay readable, so the ring does not
    // reserve an empty slot.
    fifo.Allocate(1, 8, 0, true);
    Channels in(1, 8);
    for (int i = 0; i < 8; ++i)
        in.data[0][i] = static_cast<float>(i + 1);
    fifo.AttachInput(in.ptr(), 8);
    ASSERT_TRUE(fifo.CommitInput());
    EXPECT_EQ(fifo.AvailableFrames(), 8);
    Channels out(1, 8);
    ASSERT_TRUE(fifo.Read(out.ptr(), 8));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out.data[0][i], i + 1.0f);
}

TEST(FrameFifo, RandomOperationsMatchADequeModel)
{
    // The fixed seed makes the sequence of operations repeatable.
    std::mt19937 rng(11);
    CBuffSrc fifo;
    // The model uses 37 as the commit limit, not the ring size of 64.
    const int capacity = 37; // ring of 64
    fifo.Allocate(2, capacity, 0, true);
    // The model holds the committed ring frames, and attachedModel holds the unread frames of the
    // current attachment.
    std::deque<float> model; // channel 0; channel 1 holds the negated values
    std::deque<float> attachedModel;
    // The FIFO may keep referring to a block until it is committed. std::list keeps earlier
    // vectors in place as new ones are added.
    std::list<std::vector<float>> blocks; // every attached block stays alive
    float next = 1.0f;
    for (int step = 0; step < 4000; ++step)
    {
        const int op = static_cast<int>(rng() % 4);
        if (op == 0)
        {
            const int frames = static_cast<int>(rng() % 30);
            // Each vector gets one extra element, so even a zero-frame block has a buffer rather
            // than a null pointer.
            auto& a = blocks.emplace_back(static_cast<size_t>(frames) + 1);
            auto& b = blocks.emplace_back(static_cast<size_t>(frames) + 1);
            for (int i = 0; i < frames; ++i)
                a[i] = next, b[i] = -next, next += 1.0f;
            float* ptrs[2] = {a.data(), b.data()};
            // AttachInput first commits the previous attachment's rest, and fitsBefore predicts
            // whether that rest fits. If it does not, the old rest is dropped for the new block.
            // For example, 30 ring frames plus 10 attached makes 40, which is over 37; attaching 5
            // then leaves 40 - 10 + 5 = 35 available.
            const bool fitsBefore = static_cast<int>(model.size() + attachedModel.size()) <= capacity;
            const int availableBefore = fifo.AvailableFrames();
            ASSERT_TRUE(fifo.AttachInput(ptrs, frames));
            if (fitsBefore)
            {
                for (float v : attachedModel)
                    model.push_back(v);
                attachedModel.clear();
            }
            else
            {
                // The previous rest could not be committed: this step's model cannot follow.
                ASSERT_EQ(fifo.AvailableFrames(),
                          availableBefore - static_cast<int>(attachedModel.size()) + frames);
                attachedModel.clear();
                model.clear();
                fifo.Clear(false);
                continue;
            }
            for (int i = 0; i < frames; ++i)
                attachedModel.push_back(a[i]);
        }
        else if (op == 1)
        {
            const int n = static_cast<int>(rng() % 40);
            std::vector<float> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
            float* ptrs[2] = {a.data(), b.data()};
            const int total = static_cast<int>(model.size() + attachedModel.size());
            ASSERT_EQ(fifo.AvailableFrames(), total);
            const bool ok = fifo.Read(ptrs, n);
            // A read succeeds exactly when n is at most the total held. A failed read consumes
            // nothing, so the models stay unchanged.
            ASSERT_EQ(ok, n <= total);
            if (!ok)
                continue;
            for (int i = 0; i < n; ++i)
            {
                // Frames come out of the ring first and then from the attachment, in order.
                std::deque<float>& from = model.empty() ? attachedModel : model;
                ASSERT_EQ(a[i], from.front());
                ASSERT_EQ(b[i], -from.front());
                from.pop_front();
            }
        }
        else if (op == 2)
        {
            const bool fits = static_cast<int>(model.size() + attachedModel.size()) <= capacity;
            // A commit succeeds when the rest fits, and also when nothing is attached.
            ASSERT_EQ(fifo.CommitInput(), fits || attachedModel.empty());
            if (fits)
            {
                for (float v : attachedModel)
                    model.push_back(v);
                attachedModel.clear();
            }
        }
        else
        {
            const int n = static_cast<int>(rng() % 10);
            // Skip may ask for more frames than are held. The model drops what it can, ring first,
            // and stops once both parts are empty.
            fifo.Skip(n);
            for (int i = 0; i < n; ++i)
            {
                std::deque<float>& from = model.empty() ? attachedModel : model;
                if (from.empty())
                    break;
                from.pop_front();
            }
        }
    }
}
