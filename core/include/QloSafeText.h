#pragma once
// Checks for bytes that come from outside (the network, the two local files) before any of them
// becomes a juce::String or reaches JUCE's XML parser: JUCE's UTF-8 walker trusts its input and
// its XML parser neither bounds its recursion nor survives every malformed document.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
    U+10FFFF) without a NUL byte. */
bool isValidUtf8Text(const char* data, size_t size);

/** The bytes as well-formed UTF-8: every malformed sequence and every NUL becomes U+FFFD. */
std::string toValidUtf8(const char* data, size_t size);

/** The same, as a juce::String (the only safe way to turn outside bytes into one). */
juce::String stringFromUntrustedBytes(const char* data, size_t size);

/** Limits of the small XML files the plug-in reads (settings, credential cache). */
struct QloXmlLimits
{
    size_t maxBytes = 1024 * 1024;
    int maxDepth = 32;
};

/** Empty when `bytes` may be handed to JUCE's XML parser; otherwise why not. Only a strict,
    well-formed document of elements (ASCII names), quoted attributes, text, the five named and
    numeric character references, comments and CDATA is accepted: no text over the size limit,
    malformed UTF-8 or NUL, processing instruction after the leading declaration, document
    type, or nesting deeper than the limit. An empty document passes (there is nothing to read). */
juce::String screenXmlText(const char* data, size_t size, const QloXmlLimits& limits = {});

/** A local file opened only when it is a regular file, and never waiting to open it: a FIFO or
    a device standing at the path is refused at once, and with `followLinks` false so is a
    link. Opened for reading, or for appending (made, owner-only, when missing). Closed when
    the object goes. */
class QloRegularFile
{
public:
    enum class Access
    {
        read,
        append
    };

    QloRegularFile(const juce::File& file, Access access, bool followLinks);
    ~QloRegularFile();

    /** Empty when open; otherwise "cannot be opened" or "not a regular file". */
    const juce::String& problem() const noexcept { return why; }
    bool isOpen() const noexcept { return why.isEmpty(); }
    /** The size when opened (0 when not open). */
    juce::uint64 sizeAtOpen() const noexcept { return size; }
    /** Reads up to `n` bytes; the count, 0 at the end, -1 on an error. */
    juce::int64 read(void* data, size_t n);
    /** Writes all `n` bytes; false when they could not all be written. */
    bool write(const void* data, size_t n);
    /** Makes the file readable and writable by its owner only (where files have modes; the
        per-user folders of Windows already are). */
    void restrictToOwner();

private:
#if JUCE_WINDOWS
    void* handle = nullptr;
#else
    int fd = -1;
#endif
    juce::String why;
    juce::uint64 size = 0;
    JUCE_DECLARE_NON_COPYABLE(QloRegularFile)
};

/** Reads a whole file of at most `maxBytes` bytes into `bytes` through one open: only a
    regular file is read, and the open never waits (a FIFO or a device standing at the path is
    refused at once). Empty on success; otherwise why not: "cannot be opened", "not a regular
    file" or "larger than <maxBytes> bytes". */
juce::String readSmallRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);

/** Parses the bytes after screening them. Null (and `problem` set) when they fail the screen or
    do not parse; null with an empty `problem` when there are none. */
std::unique_ptr<juce::XmlElement> parseScreenedXml(const char* data, size_t size, juce::String& problem,
                                                   const QloXmlLimits& limits = {});

/** readSmallRegularFile, then parseScreenedXml of those same bytes. */
std::unique_ptr<juce::XmlElement> readScreenedXmlFile(const juce::File& file, juce::String& problem,
                                                      const QloXmlLimits& limits = {});
