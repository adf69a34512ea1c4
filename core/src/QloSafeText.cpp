/*
 * Turns bytes from files into checked text and XML, and opens files so that only regular files are
 * read or appended to. Raw bytes pass a UTF-8 check, or are repaired into UTF-8. XML text also
 * passes a size limit and a strict structural pass in StrictXmlCheck, and only text that passes
 * all of these reaches juce::parseXML. QloRegularFile opens a path once and then inspects the open
 * handle, so the type and size it reports belong to the object actually opened.
 * readSmallRegularFile and readScreenedXmlFile chain these steps (open, bound the size, read,
 * screen, parse) and report each failure as a short problem string, with an empty string meaning
 * success.
 */
#include "QloSafeText.h"

#include <cerrno>
#include <cstring>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), 0 when malformed.
size_t validSequenceLength(const unsigned char* p, size_t left)
{
    // A zero byte counts as malformed, so text accepted as valid never contains an embedded NUL.
    const unsigned char c = p[0];
    if (c == 0)
        return 0;
    if (c < 0x80)
        return 1;
    // Lead bytes 0x80..0xc1 and 0xf5..0xff fall through to the final else and are malformed; each
    // accepted lead byte fixes the total length of its sequence.
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef)
    {
        length = 3;
        if (c == 0xe0)
            low = 0xa0; // overlong
        else if (c == 0xed)
            high = 0x9f; // surrogates
    }
    else if (c >= 0xf0 && c <= 0xf4)
    {
        length = 4;
        if (c == 0xf0)
            low = 0x90; // overlong
        else if (c == 0xf4)
            high = 0x8f; // above U+10FFFF
    }
    else
        return 0;
    // Only the second byte has a narrowed range. For example, E0 80 80 fails here because 0x80 is
    // below the 0xa0 bound set for E0, and a sequence cut off by the end of the buffer fails on
    // `left < length`.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    // The remaining bytes only need to be continuation bytes, whose top two bits are 10.
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

// True when `text` occurs at byte `at` and lies wholly inside the buffer; an `at` at or past the
// end simply gives false.
bool startsWith(const char* data, size_t size, size_t at, const char* text)
{
    const auto n = std::strlen(text);
    return at + n <= size && std::memcmp(data + at, text, n) == 0;
}

// Position just after `text` at or after `from`, or npos.
size_t skipPast(const char* data, size_t size, size_t from, const char* text)
{
    const auto n = std::strlen(text);
    // A linear scan; a buffer shorter than `text` returns npos without comparing anything.
    for (size_t i = from; i + n <= size; ++i)
        if (std::memcmp(data + i, text, n) == 0)
            return i + n;
    return std::string::npos;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

// True only when the whole buffer splits into well-formed sequences with no NUL; an empty buffer
// counts as valid.
bool isValidUtf8Text(const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size;)
    {
        const auto n = validSequenceLength(p + i, size - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Repairs rather than rejects: each byte that cannot start a well-formed sequence becomes one
// three-byte replacement, and the scan moves on by a single byte. For example, the truncated tail
// E2 82 gives two replacements: E2 fails the length check, then 82 fails as a lead byte.
std::string toValidUtf8(const char* data, size_t size)
{
    static const char replacement[] = "\xef\xbf\xbd";
    std::string result;
    // The output is never shorter than the input, so reserving the input size avoids most
    // reallocations.
    result.reserve(size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size;)
    {
        const auto n = validSequenceLength(p + i, size - i);
        if (n == 0)
        {
            result.append(replacement, 3);
            ++i;
            continue;
        }
        result.append(data + i, n);
        i += n;
    }
    return result;
}

// Empty input gives an empty String; any other input is repaired first, so fromUTF8 only ever
// receives well-formed UTF-8.
juce::String stringFromUntrustedBytes(const char* data, size_t size)
{
    if (size == 0)
        return {};
    const auto text = toValidUtf8(data, size);
    return juce::String::fromUTF8(text.data(), (int)text.size());
}

namespace
{
// A strict reader of the XML these files hold: elements with attributes, text, character and
// the five named references, comments and CDATA. It only answers whether the text is such a
// document; JUCE then parses what it accepted.
class StrictXmlCheck
{
public:
    // `depth` bounds how many non-empty elements may be open at the same time.
    StrictXmlCheck(const char* d, size_t n, int depth) : data(d), size(n), maxDepth(depth) {}

    // Returns an empty string when the text is acceptable, including text with no element at all;
    // otherwise it returns a short description of the first problem found.
    juce::String run()
    {
        // A leading three-byte marker matching this literal is skipped before any space or markup
        // is read.
        if (startsWith(data, size, 0, "\xef\xbb\xbf"))
            pos = 3;
        skipSpace();
        // The declaration is recognised only when "<?xml" is followed by space or '?', so
        // "<?xmlfoo" falls through to skipMisc and is refused there as a processing instruction.
        if (startsWith(data, size, pos, "<?xml") && pos + 5 < size &&
            (isXmlSpace(data[pos + 5]) || data[pos + 5] == '?'))
        {
            const auto end = skipPast(data, size, pos + 5, "?>");
            if (end == std::string::npos)
                return "unterminated declaration";
            // Every byte between "<?xml" and the closing "?>" must be a name character, space, '='
            // or a quote; any other byte, such as '<' or '&', refuses the document.
            for (auto j = pos + 5; j + 2 < end; ++j)
                if (!isDeclarationChar(data[j]))
                    return "unexpected character in the declaration";
            pos = end;
        }
        if (auto problem = skipMisc(); problem.isNotEmpty())
            return problem;
        if (pos >= size)
            return {}; // no element at all: an empty document, which the readers treat as empty
        if (data[pos] != '<')
            return "text outside the document element";
        if (auto problem = element(); problem.isNotEmpty())
            return problem;
        if (auto problem = skipMisc(); problem.isNotEmpty())
            return problem;
        // Only whitespace and comments may follow the root element; any other remaining byte is an
        // error.
        return pos < size ? juce::String("content after the document element") : juce::String();
    }

private:
    // ASCII only: a name that starts with a digit or a non-ASCII byte is refused.
    static bool isNameStart(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    static bool isNameChar(char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    static bool isDeclarationChar(char c)
    {
        return isNameChar(c) || isXmlSpace(c) || c == '=' || c == '"' || c == '\'';
    }

    void skipSpace()
    {
        while (pos < size && isXmlSpace(data[pos]))
            ++pos;
    }

    // Space, comments: what may stand around the document element.
    juce::String skipMisc()
    {
        // Loops so that any mix of space and comments is consumed; it stops at the first byte that
        // starts neither and leaves pos there.
        for (;;)
        {
            skipSpace();
            if (startsWith(data, size, pos, "<!--"))
            {
                // pos becomes npos when "-->" is missing; that case is reported at once, before
                // pos is ever used as an index.
                pos = skipPast(data, size, pos + 4, "-->");
                if (pos == std::string::npos)
                    return "unterminated comment";
            }
            else if (startsWith(data, size, pos, "<?"))
                return "processing instruction after the declaration";
            else if (startsWith(data, size, pos, "<!"))
                return "document type or other markup declaration";
            else
                return {};
        }
    }

    // Reads one name at pos and advances past it, leaving pos unchanged on failure; `out` may be
    // null when only the syntax matters.
    bool name(std::string* out)
    {
        if (pos >= size || !isNameStart(data[pos]))
            return false;
        const auto start = pos;
        while (pos < size && isNameChar(data[pos]))
            ++pos;
        if (out != nullptr)
            out->assign(data + start, pos - start);
        return true;
    }

    // At '&': one reference, named or numeric, standing for a character JUCE can hold.
    bool reference()
    {
        // Skips the '&'. A named reference needs its ';' right after one of the five names, so
        // "&nbsp;" or a bare "&" is refused.
        ++pos;
        for (const char* named : {"lt;", "gt;", "amp;", "quot;", "apos;"})
            if (startsWith(data, size, pos, named))
            {
                pos += std::strlen(named);
                return true;
            }
        if (pos >= size || data[pos] != '#')
            return false;
        ++pos;
        // Only a lowercase 'x' marks hex; "&#X41;" fails because 'X' is not a decimal digit.
        const bool hex = pos < size && data[pos] == 'x';
        if (hex)
            ++pos;
        juce::int64 value = 0;
        int digits = 0;
        for (; pos < size && data[pos] != ';'; ++pos, ++digits)
        {
            const char c = data[pos];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            value = value * (hex ? 16 : 10) + d;
            // Checked after each digit, so a long run of digits is stopped before the value can
            // overflow; "&#x110000;" is refused here.
            if (value > 0x10ffff)
                return false;
        }
        // Also refused: no digits ("&#;"), a ';' missing at the end of the text, the value zero,
        // and surrogate values such as "&#xD800;". By contrast, "&#x41;" passes with the value 65.
        if (pos >= size || digits == 0 || value == 0 || (value >= 0xd800 && value <= 0xdfff))
            return false;
        ++pos; // ';'
        return true;
    }

    // At '<' of a start tag; reads through its end tag, without recursion.
    juce::String element()
    {
        // Holds the names of the open elements; this explicit stack replaces recursion, so deep
        // nesting costs heap memory rather than call stack.
        std::vector<std::string> open;
        for (;;)
        {
            // pos is at '<' of a start tag.
            ++pos;
            std::string tag;
            if (!name(&tag))
                return "element without a name";
            bool empty = false;
            for (;;)
            {
                // Remembers where this attribute round began, so the check below can demand
                // whitespace between attributes.
                const auto before = pos;
                skipSpace();
                if (pos >= size)
                    return "unterminated element";
                if (data[pos] == '>')
                {
                    ++pos;
                    break;
                }
                if (startsWith(data, size, pos, "/>"))
                {
                    pos += 2;
                    empty = true;
                    break;
                }
                // An unchanged pos means no space followed the tag name or the previous attribute,
                // so `<a b="1"c="2">` is refused here.
                if (pos == before || !name(nullptr))
                    return "malformed attribute";
                skipSpace();
                if (pos >= size || data[pos] != '=')
                    return "malformed attribute";
                ++pos;
                skipSpace();
                if (pos >= size || (data[pos] != '"' && data[pos] != '\''))
                    return "unquoted attribute value";
                const char quote = data[pos++];
                // Inside a quoted value, '<' is refused and each '&' must be a complete reference;
                // the other quote character is plain text.
                while (pos < size && data[pos] != quote)
                {
                    if (data[pos] == '<')
                        return "'<' inside a tag";
                    if (data[pos] == '&')
                    {
                        if (!reference())
                            return "malformed reference";
                    }
                    else
                        ++pos;
                }
                if (pos >= size)
                    return "unterminated attribute value";
                ++pos;
            }
            // A self-closing tag is not pushed, so it adds nothing to the depth and needs no end
            // tag.
            if (!empty)
            {
                open.push_back(tag);
                // With maxDepth 2, opening a third nested non-empty element fails here.
                if ((int)open.size() > maxDepth)
                    return "elements nested deeper than " + juce::String(maxDepth) + " levels";
            }

            // Content up to the next start tag, or end tags until the element closes.
            for (;;)
            {
                // Reached just after the root closes, or at once for a self-closing root; anything
                // after that is left to the trailing check in run().
                if (open.empty())
                    return {};
                if (pos >= size)
                    return "unterminated element";
                // Text is walked byte by byte; only '&' and '<' need special handling.
                const char c = data[pos];
                if (c == '&')
                {
                    if (!reference())
                        return "malformed reference";
                }
                else if (c != '<')
                    ++pos;
                else if (startsWith(data, size, pos, "<!--"))
                {
                    pos = skipPast(data, size, pos + 4, "-->");
                    if (pos == std::string::npos)
                        return "unterminated comment";
                }
                else if (startsWith(data, size, pos, "<![CDATA["))
                {
                    pos = skipPast(data, size, pos + 9, "]]>");
                    if (pos == std::string::npos)
                        return "unterminated CDATA section";
                }
                else if (startsWith(data, size, pos, "</"))
                {
                    pos += 2;
                    std::string closing;
                    // An end tag must name exactly the innermost open element; a mismatch or a
                    // missing name refuses the document.
                    if (!name(&closing) || closing != open.back())
                        return "end tag does not match";
                    skipSpace();
                    if (pos >= size || data[pos] != '>')
                        return "malformed end tag";
                    ++pos;
                    // Popping the last name makes the next round of this loop return success.
                    open.pop_back();
                }
                else if (startsWith(data, size, pos, "<?"))
                    return "processing instruction after the declaration";
                else if (startsWith(data, size, pos, "<!"))
                    return "document type or other markup declaration";
                else
                    break; // a child element
            }
        }
    }

    const char* data;
    size_t size;
    int maxDepth;
    // A cursor shared by every reader method; each one leaves it just past what it consumed.
    size_t pos = 0;
};
} // namespace

// The checks run cheapest first: the size bound, then UTF-8 validity, then the structural pass.
// The first failure is returned, and an empty result means the text may be parsed.
juce::String screenXmlText(const char* data, size_t size, const QloXmlLimits& limits)
{
    if (size > limits.maxBytes)
        return "larger than " + juce::String((juce::int64)limits.maxBytes) + " bytes";
    if (!isValidUtf8Text(data, size))
        return "not valid UTF-8 text";
    return StrictXmlCheck(data, size, limits.maxDepth).run();
}

// Opens first and inspects the open handle afterwards, so the checks describe the object actually
// opened, not whatever the path names later; a failure is recorded in `why`.
QloRegularFile::QloRegularFile(const juce::File& file, Access access, bool followLinks)
{
    const auto path = file.getFullPathName();
#if JUCE_WINDOWS
    // When links are not followed, the reparse point itself is opened, and its attribute is then
    // refused below.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = access == Access::read
                         ? CreateFileW(path.toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, flags, nullptr)
                         : CreateFileW(path.toWideCharPointer(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_ALWAYS, flags, nullptr);
    if (path.isEmpty() || h == INVALID_HANDLE_VALUE)
    {
        why = "cannot be opened";
        return;
    }
    handle = h;
    DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (!followLinks)
        refused |= FILE_ATTRIBUTE_REPARSE_POINT;
    BY_HANDLE_FILE_INFORMATION info{};
    // Only disk files pass. Directories, devices, pipes and, when links are not followed, reparse
    // points are refused; the handle stays stored so that the destructor closes it.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & refused) != 0)
        why = "not a regular file";
    else
        size = ((juce::uint64)info.nFileSizeHigh << 32) | info.nFileSizeLow;
#else
    // O_NONBLOCK stops an open of a FIFO from waiting for a writer, O_NOCTTY stops a terminal from
    // becoming the controlling one, and O_NOFOLLOW makes the open fail on a final symbolic link.
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    flags |= access == Access::read ? O_RDONLY : (O_WRONLY | O_APPEND | O_CREAT);
    // A file created here gets owner read and write permission only, further narrowed by the
    // umask.
    fd = path.isEmpty() ? -1 : ::open(path.toRawUTF8(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        why = "cannot be opened";
        return;
    }
    struct stat info
    {
    };
    // fstat on the descriptor, rather than stat on the path, so the type tested is that of the
    // file just opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        why = "not a regular file";
    else
        size = (juce::uint64)info.st_size;
#endif
}

// Closes whatever the constructor opened, including a handle that was later refused as not a
// regular file.
QloRegularFile::~QloRegularFile()
{
#if JUCE_WINDOWS
    if (handle != nullptr)
        CloseHandle(handle);
#else
    if (fd >= 0)
        ::close(fd);
#endif
}

// Returns the number of bytes read, 0 at end of file, or -1 on failure or when nothing is open;
// one call may return fewer than n bytes.
juce::int64 QloRegularFile::read(void* data, size_t n)
{
    if (!isOpen())
        return -1;
#if JUCE_WINDOWS
    DWORD done = 0;
    // Each call is capped at 0x40000000 bytes so that the count fits in a DWORD.
    if (!ReadFile(handle, data, (DWORD)juce::jmin(n, (size_t)0x40000000), &done, nullptr))
        return -1;
    return (juce::int64)done;
#else
    for (;;)
    {
        const auto done = ::read(fd, data, n);
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (done < 0 && errno == EINTR)
            continue;
        return (juce::int64)done;
    }
#endif
}

// Loops until all n bytes are written. A zero-byte write counts as failure, so the loop cannot
// spin, and the result is false when nothing is open.
bool QloRegularFile::write(const void* data, size_t n)
{
    if (!isOpen())
        return false;
    auto* bytes = static_cast<const char*>(data);
    while (n > 0)
    {
#if JUCE_WINDOWS
        DWORD done = 0;
        if (!WriteFile(handle, bytes, (DWORD)juce::jmin(n, (size_t)0x40000000), &done, nullptr) || done == 0)
            return false;
#else
        const auto done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
#endif
        bytes += done;
        n -= (size_t)done;
    }
    return true;
}

// POSIX only: narrows the open file to owner read and write; on Windows it does nothing.
void QloRegularFile::restrictToOwner()
{
#if !JUCE_WINDOWS
    if (isOpen())
        ::fchmod(fd, S_IRUSR | S_IWUSR);
#endif
}

// Reads a whole regular file, following links, only when it holds at most maxBytes. On success
// `bytes` holds the content and the result is empty; on any failure `bytes` stays empty.
juce::String readSmallRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto tooLarge = "larger than " + juce::String((juce::int64)maxBytes) + " bytes";
    QloRegularFile in(file, QloRegularFile::Access::read, true);
    if (!in.isOpen())
        return in.problem();
    // Rejects the file early, based on the size seen at open.
    if (in.sizeAtOpen() > maxBytes)
        return tooLarge;
    // One spare byte lets the loop notice a file that grew after the open: with maxBytes 10, a
    // file that has reached 11 bytes brings total to 11, which ends the loop and fails below.
    std::vector<char> buffer(maxBytes + 1);
    size_t total = 0;
    while (total <= maxBytes)
    {
        const auto n = in.read(buffer.data() + total, buffer.size() - total);
        // A read failure is reported with the same text as an open failure.
        if (n < 0)
            return "cannot be opened";
        if (n == 0)
            break;
        total += (size_t)n;
    }
    if (total > maxBytes)
        return tooLarge; // grew while it was read
    bytes.append(buffer.data(), total);
    return {};
}

// Clears `problem` first. Empty input gives null with an empty problem, which callers treat as an
// empty document; null with a non-empty problem is a refusal.
std::unique_ptr<juce::XmlElement> parseScreenedXml(const char* data, size_t size, juce::String& problem,
                                                   const QloXmlLimits& limits)
{
    problem.clear();
    if (size == 0)
        return nullptr;
    problem = screenXmlText(data, size, limits);
    if (problem.isNotEmpty())
        return nullptr;
    // Reached only after screening, so juce::parseXML sees bounded, well-formed UTF-8 whose
    // structure has been checked; a null result here still becomes a problem.
    auto root = juce::parseXML(juce::String::fromUTF8(data, (int)size));
    if (root == nullptr)
        problem = "not well-formed XML";
    return root;
}

// The same limits bound both the read and the screen; any read problem stops the process before
// parsing.
std::unique_ptr<juce::XmlElement> readScreenedXmlFile(const juce::File& file, juce::String& problem,
                                                      const QloXmlLimits& limits)
{
    juce::MemoryBlock bytes;
    problem = readSmallRegularFile(file, limits.maxBytes, bytes);
    if (problem.isNotEmpty())
        return nullptr;
    return parseScreenedXml(static_cast<const char*>(bytes.getData()), bytes.getSize(), problem, limits);
}
