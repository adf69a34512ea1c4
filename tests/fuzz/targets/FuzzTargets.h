#pragma once
// One entry per exposed surface. Each is the body of a libFuzzer target (tests/fuzz/libfuzzer)
// and is also replayed over the saved corpus and every input that once failed, by the normal
// test program (test_fuzz_replay). An entry returns 0; a fault it checks for itself (a result
// that disagrees with its reference) calls fuzzFailure, which aborts.
#include <cstddef>
#include <cstdint>

namespace tls::fuzz
{
/** The web client's answer handling: status, header bytes and body bytes from the input
    through a fake transport into HttpRequest (log, JSON reading, redaction, redirects). */
int httpAnswer(const uint8_t* data, size_t size);
/** The reader of the two local XML files (settings, credential cache). */
int localXmlFile(const uint8_t* data, size_t size);
/** compareVersions against a plain reference. */
int versionCompare(const uint8_t* data, size_t size);
/** QloMusicalKey::parse against a plain reference. */
int musicalKey(const uint8_t* data, size_t size);
/** The engine factory and instance calls in an order the input chooses (every mode); an input
    whose first little-endian word is 0xFF00 or more drives the frame-level driver of the vocoder
    modes on its own instead (factor setters, segment starts, fits to a target length). */
int engineCalls(const uint8_t* data, size_t size);
/** The address parser: parts of an address and redirect targets resolved against it. */
int url(const uint8_t* data, size_t size);

[[noreturn]] void fuzzFailure(const char* what);

/** Reads the input from the front, giving zeros once it is used up. */
class InputReader
{
public:
    InputReader(const uint8_t* d, size_t n) : data(d), size(n) {}
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u16() { return (uint32_t)byte() | ((uint32_t)byte() << 8); }
    bool empty() const { return pos >= size; }
    size_t left() const { return size - pos; }
    const uint8_t* rest() const { return data + pos; }
    void skip(size_t n) { pos += n < left() ? n : left(); }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
} // namespace tls::fuzz
