// Multichannel float FIFO over power-of-two rings. A caller's block can be attached and read
// in place; only the part left unread is copied into the rings when it is committed. All
// counts are frames per channel. Allocate() may throw std::bad_alloc; nothing else allocates.
#pragma once

#include "EngineMemory.h"

class CBuffSrc
{
public:
    TLS_ENGINE_ALLOCATED

    CBuffSrc() = default;
    CBuffSrc(const CBuffSrc&) = delete;
    CBuffSrc& operator=(const CBuffSrc&) = delete;
    virtual ~CBuffSrc() { FreeAll(); }

    void Allocate(int channels, int capacity, int initialFill, bool clear);
    // The ring of each channel: the power of two at or above the capacity.
    static int RingFramesFor(int capacity);
    // The bytes Allocate asks for with these channels and capacity.
    static double PlannedBytes(int channels, int capacity);
    // False for null pointers (nothing changes); else commits the previous block first.
    bool AttachInput(float* const* channels, int frames);
    int AvailableFrames() const;
    // All-or-nothing: false (nothing copied or consumed) when fewer than n frames are there.
    // Destinations must not overlap the attached block. A null destination array skips.
    bool Read(float* const* destination, int n);
    int ReadAll(float* const* destination);
    // False (attachment kept) when the rings cannot take the unread rest.
    bool CommitInput();
    // Forgets the attached block without copying what is unread.
    void DropInput();
    void Clear(bool freeMemory);
    void Skip(int n);

    int Capacity() const { return m_capacity; }
    int RingSize() const { return m_rings != nullptr ? m_rings[0]->size : 0; }

private:
    // read and write count frames since the last reset and wrap as unsigned; their
    // difference is the fill, so a ring can be completely full.
    struct Ring
    {
        unsigned read;
        unsigned write;
        int scratch;
        int size;
        int mask;
        float* data;
    };

    int RingFrames() const;
    void FreeAll();

    int m_channels = 0;
    int m_capacity = 0;
    int m_attachedRead = 0;
    int m_attachedFrames = 0;
    float** m_attached = nullptr;
    Ring** m_rings = nullptr;
};
