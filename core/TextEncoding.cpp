#include "TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <functional>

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
using Fallback = std::function<std::size_t(const unsigned char* in, std::size_t left,
                                           std::string& out)>;

class IconvHandle {
public:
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
        const std::size_t result = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        const int error = errno;
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1)) continue;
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

bool isUndefinedInWindows1252(unsigned char byte) {
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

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
    std::size_t length = 1;
    while (length < left && length < 4 && (in[length] & 0xC0) == 0x80) ++length;
    return length;
}

// A surrogate code unit written as generalised UTF-8: ED A0..BF 80..BF.
bool isEncodedSurrogate(const unsigned char* in, std::size_t left) {
    return left >= 3 && in[0] == 0xED && in[1] >= 0xA0 && in[1] <= 0xBF &&
           (in[2] & 0xC0) == 0x80;
}

}  // namespace

bool isAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string windows1252ToUtf8(const std::string& bytes) {
    if (isAscii(bytes)) return bytes;
    std::string utf8;
    convert("UTF-8", kWindows1252, bytes, utf8,
            [](const unsigned char* in, std::size_t, std::string& out) -> std::size_t {
                // Only the undefined bytes are refused; any other refusal
                // takes the same path so that decoding never fails.
                appendUtf8(in[0], out);
                return 1;
            });
    return utf8;
}

bool utf8ToWindows1252(const std::string& utf8, std::string& bytes) {
    if (isAscii(utf8)) {
        bytes = utf8;
        return true;
    }
    return convert(kWindows1252, "UTF-8", utf8, bytes,
                   [](const unsigned char* in, std::size_t left, std::string& out) -> std::size_t {
                       if (left >= 2 && in[0] == 0xC2 && isUndefinedInWindows1252(in[1])) {
                           out += static_cast<char>(in[1]);
                           return 2;
                       }
                       return 0;
                   });
}

std::string utf8ToWindows1252Lossy(const std::string& utf8) {
    if (isAscii(utf8)) return utf8;
    std::string bytes;
    convert(kWindows1252, "UTF-8", utf8, bytes,
            [](const unsigned char* in, std::size_t left, std::string& out) -> std::size_t {
                if (left >= 2 && in[0] == 0xC2 && isUndefinedInWindows1252(in[1])) {
                    out += static_cast<char>(in[1]);
                    return 2;
                }
                out += kDefaultCharacter;
                return utf8SequenceLength(in, left);
            });
    return bytes;
}

std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    std::string utf8;
    convert("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE", bytes, utf8,
            [bigEndian](const unsigned char* in, std::size_t left,
                        std::string& out) -> std::size_t {
                if (left < 2) return left;  // odd last byte: dropped
                const std::uint16_t unit = bigEndian ? (in[0] << 8 | in[1]) : (in[1] << 8 | in[0]);
                appendUtf8(unit, out);
                return 2;
            });
    return utf8;
}

std::string utf8ToUtf16(const std::string& utf8, bool bigEndian) {
    std::string bytes;
    convert(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8", utf8, bytes,
            [bigEndian](const unsigned char* in, std::size_t left,
                        std::string& out) -> std::size_t {
                if (isEncodedSurrogate(in, left)) {
                    appendUtf16Unit(
                        static_cast<std::uint16_t>(0xD000 | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F)),
                        bigEndian, out);
                    return 3;
                }
                appendUtf16Unit(0xFFFD, bigEndian, out);
                return utf8SequenceLength(in, left);
            });
    return bytes;
}

}  // namespace km
