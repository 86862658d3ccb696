/*
 * Decodes Windows-1252 bytes to UTF-8 through an iconv converter held by a small owning wrapper.
 * The input goes through a fixed stack buffer in rounds, and the bytes iconv rejects are encoded
 * directly as two-byte UTF-8.
 */
#include "core/Windows1252.h"

#include <iconv.h>

#include <cerrno>

#include "core/Error.h"

namespace km {

namespace {

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw SystemError("Cannot convert text from Windows-1252", errno);
    }
    ~IconvHandle() { iconv_close(handle_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// The UTF-8 form of a character between U+0080 and U+00FF.
void appendLatin1Character(std::string& out, unsigned char byte) {
    // Worked example: byte 0x81 gives 0xC0|2 = 0xC2, then 0x80|0x01 = 0x81.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

}  // namespace

std::string windows1252ToUtf8(std::string_view bytes) {
    IconvHandle converter("UTF-8", "WINDOWS-1252");
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    // iconv takes the input as char** but only advances the pointer, so the bytes themselves are
    // not written.
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPos = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter.get(), &in, &inLeft, &outPos, &outLeft);
        // Output produced before a failure is kept, since iconv has already moved in past every
        // byte it converted.
        out.append(buffer, static_cast<size_t>(outPos - buffer));
        if (result != static_cast<size_t>(-1)) continue;
        // E2BIG only means the buffer is full; the next round starts with it empty.
        if (errno == E2BIG) continue;
        if (errno == EILSEQ) {
            // One of the unassigned bytes: glibc refuses it, Windows passes it through.
            appendLatin1Character(out, static_cast<unsigned char>(*in));
            ++in;
            --inLeft;
            continue;
        }
        throw SystemError("Cannot convert text from Windows-1252", errno);
    }
    return out;
}

}  // namespace km
