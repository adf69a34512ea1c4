// Owned per-channel arrays. Allocate() may throw std::bad_alloc; whatever it made by then is
// released by the next Allocate() or the destructor.
#pragma once

#include "VecOps.h"

#include <cstring>
#include <type_traits>

// Owns one array of T per channel plus a second pointer array that ViewAt fills with offset
// pointers into those channels; the channel arrays belong to the object and are freed by Release.
template <typename T> class CTBuffer
{
public:
    TLS_ENGINE_ALLOCATED

    CTBuffer() = default;
    CTBuffer(const CTBuffer&) = delete;
    CTBuffer& operator=(const CTBuffer&) = delete;
    virtual ~CTBuffer() { Release(); }

    // The bytes Allocate(channels, frames) asks for: the two pointer arrays and the channels.
    static double PlannedBytes(int channels, int frames)
    {
        // Each channel costs one slot in the channel array, one in the view array, and its frames
        // of T.
        return static_cast<double>(channels) *
               (2.0 * sizeof(T*) + static_cast<double>(frames) * static_cast<double>(sizeof(T)));
    }

    void Allocate(int channels, int frames)
    {
        // Releasing first means a repeated Allocate discards the previous contents even when the
        // shape is unchanged.
        Release();
        if (channels < 0 || frames < 0)
            throw std::bad_alloc();
        const int pointerBytes = engine_bytes<T*>(channels);
        m_channelArray = static_cast<T**>(engine_alloc(pointerBytes, 8));
        // Zeroed before the counts are set, so if a channel allocation throws, Release frees only
        // the channels that were made.
        std::memset(m_channelArray, 0, static_cast<size_t>(pointerBytes));
        m_channels = channels;
        m_frames = frames;
        m_viewArray = static_cast<T**>(engine_alloc(pointerBytes, 8));
        std::memset(m_viewArray, 0, static_cast<size_t>(pointerBytes));
        for (int c = 0; c < channels; ++c)
        {
            if constexpr (std::is_same_v<T, float>)
                m_channelArray[c] = vecop_alloc(frames);
            else
                m_channelArray[c] = static_cast<T*>(engine_alloc(engine_bytes<T>(frames), 8));
        }
    }

    void Release()
    {
        if (m_channelArray != nullptr)
            for (int c = 0; c < m_channels; ++c)
                if (m_channelArray[c] != nullptr)
                {
                    engine_free(m_channelArray[c]);
                    m_channelArray[c] = nullptr;
                }
        if (m_channelArray != nullptr)
            engine_free(m_channelArray);
        if (m_viewArray != nullptr)
            engine_free(m_viewArray);
        m_channelArray = nullptr;
        m_viewArray = nullptr;
        m_channels = 0;
        m_frames = 0;
    }

    // Zeroes every frame of every channel; the view array is left as it is.
    void Zero()
    {
        for (int c = 0; c < m_channels; ++c)
            std::memset(m_channelArray[c], 0, sizeof(T) * static_cast<size_t>(m_frames));
    }

    // The view array pointed at the given frame offset of every channel.
    T** ViewAt(int offset)
    {
        // There is no bounds check: offset must lie within the channel's frames.
        for (int c = 0; c < m_channels; ++c)
            m_viewArray[c] = m_channelArray[c] + offset;
        // Every call returns the same array, so a later ViewAt repoints the pointers of an earlier
        // result.
        return m_viewArray;
    }

    T** Channels() { return m_channelArray; }
    T* Channel(int c) { return m_channelArray[c]; }
    int ChannelCount() const { return m_channels; }
    int Frames() const { return m_frames; }

private:
    T** m_channelArray = nullptr;
    T** m_viewArray = nullptr;
    int m_channels = 0;
    int m_frames = 0;
};
