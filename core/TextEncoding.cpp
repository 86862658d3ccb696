/*
 * Converts between UTF-8 and the Windows-1252 and UTF-16 byte forms. iconv does the work, and for
 * each sequence iconv refuses, a fallback decides what replaces it. convert runs iconv through 64
 * KiB output chunks and calls the fallback at every refused or incomplete sequence. The
 * Windows-1252 mapping is taken from iconv once, on first use, into tables that serve both
 * directions afterwards. The UTF-16 directions call convert each time and carry unpaired
 * surrogates across as generalised UTF-8, so they come back unchanged.
 */
#include "TextEncoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "FileErrors.h"

namespace km {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr const char* kWindows1252 = "WINDOWS-1252";
constexpr char kDefaultCharacter = '?';

// Called where iconv stops at a sequence it refuses (EILSEQ) or at an
// incomplete sequence at the end (EINVAL). Appends what stands for it and
// returns how many input bytes that consumed; 0 means the text cannot be
// converted.
using Fallback =
    std::function<std::size_t(const unsigned char* in, std::size_t left, std::string& out)>;

class IconvHandle {
public:
    // On a system whose iconv lacks either character set, OsCallError is raised here, before any
    // conversion starts.
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) throw OsCallError(errno);
    }
    ~IconvHandle() { iconv_close(handle_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

bool convert(const char* to, const char* from, const std::string& input, std::string& output,
             const Fallback& fallback) {
    IconvHandle cd(to, from);
    output.clear();
    output.reserve(input.size() + input.size() / 2);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[kChunk];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        // iconv advances in and out and shrinks both counts. It stops when the input ends, when
        // the buffer fills, or at a sequence it refuses.
        const std::size_t result = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        // errno is saved first, because the append below may allocate and change it.
        const int error = errno;
        // Output made before any stop is kept, so each round appends whatever reached the buffer.
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1)) continue;
        // E2BIG only means the buffer filled; the next round goes on from the same place with an
        // empty buffer.
        if (error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) throw OsCallError(error);
        const std::size_t used =
            fallback(reinterpret_cast<const unsigned char*>(in), inLeft, output);
        if (used == 0) return false;
        in += used;
        inLeft -= used;
    }
    return true;
}

// Writes at most three bytes, and every caller passes a value below 0x10000 (a byte or a UTF-16
// unit). A surrogate such as 0xD83D comes out as ED A0 BD, the form isEncodedSurrogate recognises.
void appendUtf8(std::uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void appendUtf16Unit(std::uint16_t unit, bool bigEndian, std::string& out) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
        out += high;
        out += low;
    } else {
        out += low;
        out += high;
    }
}

// Length of the UTF-8 sequence starting at `in`, at least 1, for skipping a
// character that cannot be converted.
std::size_t utf8SequenceLength(const unsigned char* in, std::size_t left) {
    // Example: E2 82 41 gives 2, stopping at the first byte that is not a continuation byte; the
    // result never exceeds left.
    std::size_t length = 1;
    while (length < left && length < 4 && (in[length] & 0xC0) == 0x80) ++length;
    return length;
}

// A surrogate code unit written as generalised UTF-8: ED A0..BF 80..BF.
bool isEncodedSurrogate(const unsigned char* in, std::size_t left) {
    return left >= 3 && in[0] == 0xED && in[1] >= 0xA0 && in[1] <= 0xBF && (in[2] & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF); returns its length, or 0 when it is malformed.
std::size_t decodeUtf8(const unsigned char* in, std::size_t left, char32_t& point) {
    const unsigned char lead = in[0];
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are left out because they could only start overlong two-byte forms.
        length = 2, minimum = 0x80, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((in[k] & 0xC0) != 0x80) return 0;
        point = point << 6 | (in[k] & 0x3F);
    }
    // The minimum rejects overlong three- and four-byte forms. Example: E2 82 AC builds 2, then
    // 0x82, then 0x20AC, which passes every check.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool isAscii(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    // Eight bytes are read at a time; memcpy reads them without alignment or aliasing concerns,
    // and any set high bit marks a non-ASCII byte.
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits) return false;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

namespace {

// The Windows-1252 mapping, taken from iconv once and kept as tables, so
// that passwords and files of many megabytes convert at memory speed.
class Windows1252Tables {
public:
    Windows1252Tables() {
        // Every byte value appears once, in order, so the output holds the 256 characters in byte
        // order.
        std::string everyByte(256, '\0');
        for (unsigned b = 0; b < 256; ++b) everyByte[b] = static_cast<char>(b);
        std::string utf8;
        convert("UTF-8", kWindows1252, everyByte, utf8,
                [](const unsigned char* in, std::size_t, std::string& out) -> std::size_t {
                    // Only the undefined bytes are refused: Windows maps them
                    // to the C1 controls of the same number.
                    appendUtf8(in[0], out);
                    return 1;
                });
        // Each byte gave exactly one character.
        const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
        std::size_t position = 0;
        for (unsigned b = 0; b < 256; ++b) {
            char32_t point = 0;
            // The UTF-8 is walked one character per byte. A sequence that does not decode means
            // that rule failed, and it is raised as OsCallError(EILSEQ).
            const std::size_t length = decodeUtf8(in + position, utf8.size() - position, point);
            if (length == 0) throw OsCallError(EILSEQ);
            std::memcpy(sequence_[b].data(), in + position, length);
            length_[b] = static_cast<unsigned char>(length);
            // The reverse map covers ASCII as well, though toWindows1252 looks up only non-ASCII
            // characters.
            byteOf_[point] = static_cast<unsigned char>(b);
            position += length;
        }
    }

    std::size_t lengthOf(unsigned char byte) const { return length_[byte]; }
    const char* sequenceOf(unsigned char byte) const { return sequence_[byte].data(); }

    // -1 when Windows-1252 lacks the character.
    int byteOf(char32_t codePoint) const {
        const auto found = byteOf_.find(codePoint);
        return found == byteOf_.end() ? -1 : found->second;
    }

private:
    std::array<std::array<char, 4>, 256> sequence_{};
    std::array<unsigned char, 256> length_{};
    std::unordered_map<char32_t, unsigned char> byteOf_;
};
const Windows1252Tables& windows1252() {
    // Built on first use. The language runs this initialisation once even with several threads,
    // and if the constructor throws, the next call tries again.
    static const Windows1252Tables tables;
    return tables;
}

// Converts UTF-8 to Windows-1252; `onMissing` decides about a character the
// code page lacks or bytes that are not UTF-8 (return false to give up).
template <typename OnMissing>
bool toWindows1252(const std::string& utf8, std::string& bytes, OnMissing onMissing) {
    const Windows1252Tables& tables = windows1252();
    bytes.clear();
    bytes.reserve(utf8.size());
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    for (std::size_t i = 0; i < size;) {
        // A run of ASCII bytes is copied in one append, since those bytes are the same in both
        // forms.
        if (in[i] < 0x80) {
            std::size_t run = i + 1;
            while (run < size && in[run] < 0x80) ++run;
            bytes.append(utf8, i, run - i);
            i = run;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = decodeUtf8(in + i, size - i, point);
        const int byte = length == 0 ? -1 : tables.byteOf(point);
        if (byte >= 0) {
            bytes += static_cast<char>(byte);
            i += length;
            continue;
        }
        // Reached for malformed input or for a character the code page lacks. On continuing,
        // malformed input skips its lead byte together with its continuation bytes.
        if (!onMissing(bytes)) return false;
        i += length == 0 ? utf8SequenceLength(in + i, size - i) : length;
    }
    return true;
}

}  // namespace

std::string windows1252ToUtf8(std::string bytes) {
    // ASCII text is identical in both forms, so it returns without the tables being built.
    if (isAscii(bytes)) return bytes;
    const Windows1252Tables& tables = windows1252();
    std::size_t length = 0;
    // The first pass sizes the output exactly, so the second pass copies each sequence straight
    // into place.
    for (const char c : bytes) length += tables.lengthOf(static_cast<unsigned char>(c));
    std::string utf8(length, '\0');
    char* out = utf8.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t sequenceLength = tables.lengthOf(byte);
        std::memcpy(out, tables.sequenceOf(byte), sequenceLength);
        out += sequenceLength;
    }
    return utf8;
}

bool utf8ToWindows1252(const std::string& utf8, std::string& bytes) {
    if (isAscii(utf8)) {
        bytes = utf8;
        return true;
    }
    // The first missing character stops the conversion with false.
    return toWindows1252(utf8, bytes, [](std::string&) { return false; });
}

std::string utf8ToWindows1252Lossy(const std::string& utf8) {
    if (isAscii(utf8)) return utf8;
    std::string bytes;
    toWindows1252(utf8, bytes, [](std::string& out) {
        out += kDefaultCharacter;  // as Windows does
        return true;
    });
    return bytes;
}

std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    std::string utf8;
    convert(
        "UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE", bytes, utf8,
        [bigEndian](const unsigned char* in, std::size_t left, std::string& out) -> std::size_t {
            // With a single byte left there is no unit to rebuild; consuming it appends nothing.
            if (left < 2) return left;  // odd last byte: dropped
            // The refused unit is written as its own three-byte value, and its two bytes are
            // skipped.
            const std::uint16_t unit = bigEndian ? (in[0] << 8 | in[1]) : (in[1] << 8 | in[0]);
            appendUtf8(unit, out);
            return 2;
        });
    return utf8;
}

std::string utf8ToUtf16(const std::string& utf8, bool bigEndian) {
    std::string bytes;
    convert(
        bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8", utf8, bytes,
        [bigEndian](const unsigned char* in, std::size_t left, std::string& out) -> std::size_t {
            if (isEncodedSurrogate(in, left)) {
                // Example: ED A0 BD gives 0xD000 | 0x20 << 6 | 0x3D = 0xD83D, the unit that
                // utf16ToUtf8 carried over.
                appendUtf16Unit(
                    static_cast<std::uint16_t>(0xD000 | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F)),
                    bigEndian, out);
                return 3;
            }
            // Any other refused sequence becomes U+FFFD and is skipped whole.
            appendUtf16Unit(0xFFFD, bigEndian, out);
            return utf8SequenceLength(in, left);
        });
    return bytes;
}

}  // namespace km
