/*
 * Keeps a per-channel FIFO of float frames in power-of-two rings, plus an optional caller block
 * that is read in place after the rings' older frames. Allocate builds or reuses the rings and
 * sets a starting fill. Read, ReadAll and Skip take frames from the rings first and then from the
 * block. CommitInput copies the block's unread rest into the rings, and DropInput forgets the
 * block. Every channel moves its indices by the same amounts, so channel 0's ring gives the fill
 * of all; after FreeAll most calls return early on the null ring array.
 */
#include "BuffSrc.h"

#include <cstring>

void CBuffSrc::FreeAll()
{
    if (m_rings != nullptr)
    {
        for (int c = 0; c < m_channels; ++c)
            if (m_rings[c] != nullptr)
            {
                if (m_rings[c]->data != nullptr)
                    engine_free(m_rings[c]->data);
                engine_free(m_rings[c]);
            }
        engine_free(m_rings);
    }
    if (m_attached != nullptr)
        engine_free(m_attached);
    m_rings = nullptr;
    m_attached = nullptr;
    m_channels = 0;
    m_capacity = 0;
    m_attachedRead = 0;
    m_attachedFrames = 0;
}

// Smallest power of two at or above capacity, starting from 1, so 0 gives 1 and 1000 gives 1024;
// Allocate refuses capacities above 1 << 28, so the doubling cannot overflow, and the result can
// serve as a mask base.
int CBuffSrc::RingFramesFor(int capacity)
{
    int size = 1;
    while (size < capacity)
        size <<= 1;
    return size;
}

double CBuffSrc::PlannedBytes(int channels, int capacity)
{
    // Per channel: one slot in each pointer array, the Ring itself and its float frames, as
    // Allocate requests them.
    const double perChannel = sizeof(float*) + sizeof(Ring*) + sizeof(Ring) +
                              static_cast<double>(RingFramesFor(capacity)) * sizeof(float);
    return static_cast<double>(channels) * perChannel;
}

void CBuffSrc::Allocate(int channels, int capacity, int initialFill, bool clear)
{
    if (channels < 1 || capacity < 0 || capacity > (1 << 28))
        throw std::bad_alloc();
    // With the same shape and rings already built, nothing is reallocated; only the indices and
    // the attachment are reset below.
    if (channels != m_channels || capacity != m_capacity || m_rings == nullptr)
    {
        FreeAll();
        const int size = RingFramesFor(capacity);
        // Counts are set only once the arrays exist, so a failure midway frees what was made.
        m_attached = static_cast<float**>(engine_alloc(engine_bytes<float*>(channels), 8));
        std::memset(m_attached, 0, sizeof(float*) * static_cast<size_t>(channels));
        m_rings = static_cast<Ring**>(engine_alloc(engine_bytes<Ring*>(channels), 8));
        // Zeroed slots let FreeAll skip channels whose Ring was never made if a later allocation
        // throws.
        std::memset(m_rings, 0, sizeof(Ring*) * static_cast<size_t>(channels));
        m_channels = channels;
        m_capacity = capacity;
        for (int c = 0; c < channels; ++c)
        {
            // data is null until its own allocation, so if that allocation throws FreeAll frees
            // the Ring and skips the data; mask is size - 1, which works because size is a power
            // of two.
            m_rings[c] = static_cast<Ring*>(engine_alloc(sizeof(Ring), 8));
            *m_rings[c] = Ring{0u, 0u, 0, size, size - 1, nullptr};
            m_rings[c]->data = static_cast<float*>(engine_alloc(engine_bytes<float>(size), 8));
        }
    }
    m_attachedRead = 0;
    m_attachedFrames = 0;
    for (int c = 0; c < m_channels; ++c)
    {
        Ring& ring = *m_rings[c];
        ring.read = 0;
        // The fill is clamped to 0..size: Allocate(2, 1000, 300, true) gives 1024-frame rings each
        // holding 300 zeroed frames.
        ring.write =
            static_cast<unsigned>(initialFill < 0 ? 0 : (initialFill > ring.size ? ring.size : initialFill));
        // Only frames between the read and the write index are ever read: the silence of the
        // initial fill is all that needs zeroing (and untouched memory stays unmapped).
        if (clear)
            std::memset(ring.data, 0, sizeof(float) * static_cast<size_t>(ring.write));
        m_attached[c] = nullptr;
    }
}

int CBuffSrc::RingFrames() const
{
    // Unsigned subtraction gives the fill even after the indices wrap past the top of unsigned.
    const Ring& ring = *m_rings[0];
    return static_cast<int>(ring.write - ring.read);
}

int CBuffSrc::AvailableFrames() const
{
    if (m_rings == nullptr)
        return 0;
    return RingFrames() + (m_attachedFrames - m_attachedRead);
}

bool CBuffSrc::AttachInput(float* const* channels, int frames)
{
    // Every channel pointer is checked before anything changes, so a false return leaves the
    // current attachment as it was.
    if (channels == nullptr || m_rings == nullptr || frames < 0)
        return false;
    for (int c = 0; c < m_channels; ++c)
        if (channels[c] == nullptr)
            return false;
    CommitInput();
    for (int c = 0; c < m_channels; ++c)
        m_attached[c] = channels[c];
    m_attachedRead = 0;
    m_attachedFrames = frames;
    return true;
}

bool CBuffSrc::Read(float* const* destination, int n)
{
    if (n < 0 || n > AvailableFrames())
        return false;
    if (n == 0)
        return true;
    // Ring frames are older than the block's, so they fill the start of each destination; the rest
    // comes from the block at m_attachedRead.
    const int fromRing = RingFrames() < n ? RingFrames() : n;
    const int fromBlock = n - fromRing;
    for (int c = 0; c < m_channels; ++c)
    {
        Ring& ring = *m_rings[c];
        float* dst = destination != nullptr ? destination[c] : nullptr;
        if (dst != nullptr)
        {
            if (fromBlock > 0)
                std::memmove(dst + fromRing, m_attached[c] + m_attachedRead,
                             sizeof(float) * static_cast<size_t>(fromBlock));
            // The ring copy is split where it wraps: with size 1024, read at 1000 and 50 frames,
            // 24 come from the end and 26 from the start.
            const int at = static_cast<int>(ring.read & static_cast<unsigned>(ring.mask));
            const int first = ring.size - at < fromRing ? ring.size - at : fromRing;
            std::memcpy(dst, ring.data + at, sizeof(float) * static_cast<size_t>(first));
            std::memcpy(dst + first, ring.data, sizeof(float) * static_cast<size_t>(fromRing - first));
        }
        // Frames are consumed even for a channel with no destination.
        ring.read += static_cast<unsigned>(fromRing);
    }
    m_attachedRead += fromBlock;
    return true;
}

int CBuffSrc::ReadAll(float* const* destination)
{
    if (m_rings == nullptr)
        return 0;
    const int frames = RingFrames();
    const int attachedRead = m_attachedRead, attachedFrames = m_attachedFrames;
    m_attachedFrames = m_attachedRead; // hide the block so only the rings are read
    Read(destination, frames);
    // Restoring the counters keeps the block's unread frames for later reads; only the rings were
    // emptied.
    m_attachedRead = attachedRead;
    m_attachedFrames = attachedFrames;
    return frames;
}

bool CBuffSrc::CommitInput()
{
    if (m_rings == nullptr)
        return true;
    const int rest = m_attachedFrames - m_attachedRead;
    // With nothing attached or everything read, there is nothing to copy, so the attachment is
    // only dropped.
    if (m_attachedFrames == 0 || rest == 0)
    {
        DropInput();
        return true;
    }
    // The bound is the requested capacity, not the larger ring: with capacity 1000, 900 frames
    // held and 200 unread, this returns false and the block stays attached.
    if (m_capacity < RingFrames() + rest)
        return false;
    for (int c = 0; c < m_channels; ++c)
    {
        Ring& ring = *m_rings[c];
        const float* src = m_attached[c] + m_attachedRead;
        // Written at the write index with the same wrap split as in Read.
        const int at = static_cast<int>(ring.write & static_cast<unsigned>(ring.mask));
        const int first = ring.size - at < rest ? ring.size - at : rest;
        std::memcpy(ring.data + at, src, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(ring.data, src + first, sizeof(float) * static_cast<size_t>(rest - first));
        ring.write += static_cast<unsigned>(rest);
    }
    DropInput();
    return true;
}

void CBuffSrc::DropInput()
{
    for (int c = 0; c < m_channels; ++c)
        m_attached[c] = nullptr;
    m_attachedRead = 0;
    m_attachedFrames = 0;
}

void CBuffSrc::Clear(bool freeMemory)
{
    if (m_rings == nullptr)
        return;
    // The committed frames and the rings' contents are both discarded by the index reset below.
    CommitInput();
    DropInput();
    for (int c = 0; c < m_channels; ++c)
    {
        Ring& ring = *m_rings[c];
        // Emptied by its indices: frames are never read before they are written again.
        ring.read = 0u;
        ring.write = 0u;
    }
    // Once freed, Allocate must run again before any frame can be held.
    if (freeMemory)
        FreeAll();
}

void CBuffSrc::Skip(int n)
{
    if (m_rings == nullptr || n <= 0)
        return;
    const int ringFrames = RingFrames();
    const int fromRing = ringFrames < n ? ringFrames : n;
    for (int c = 0; c < m_channels; ++c)
        m_rings[c]->read += static_cast<unsigned>(fromRing);
    // Excess beyond what is available is ignored: with 100 ring frames and 50 unread in the block,
    // Skip(200) consumes 100 and then 50, and the remaining 50 change nothing.
    const int rest = n - fromRing;
    const int left = m_attachedFrames - m_attachedRead;
    m_attachedRead += rest < left ? rest : left;
}
