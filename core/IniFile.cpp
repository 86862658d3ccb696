/*
 * Reads an INI file into sections of trimmed lines, edits it in memory and writes it back whole.
 * The constructor or fromBytes hands the raw bytes to parse, which picks the encoding from the
 * byte-order mark, converts the text to UTF-8 and feeds each line to addLine. readString and
 * writeString find the last matching section and key through findSection and findKey, which
 * compare names with sameName. fileBytes rebuilds the text with CR LF endings in the encoding
 * read. updateFile passes that text to replaceFileAtomically, which writes a temporary file beside
 * the target and renames it over.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "FileErrors.h"
#include "TextEncoding.h"

namespace km {

namespace {

constexpr std::size_t npos = std::string::npos;
// The byte-order marks that parse strips and fileBytes writes back; kLineEnd is the only line
// ending ever written.
const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16LeMark = "\xFF\xFE";
const std::string kUtf16BeMark = "\xFE\xFF";
const std::string kLineEnd = "\r\n";

// Owns a descriptor and closes it when the scope ends, so every throw in readWholeFile and
// replaceFileAtomically releases it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, for a file whose close must succeed.
    int close() {
        const int result = ::close(fd_);
        // Marked as closed so the destructor does not close the same number a second time, when it
        // may already belong to another file.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// compare clamps to the text's length, so a text shorter than the prefix does not match.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Spaces and control characters, as the file's trimming rule counts them.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Narrows [begin, end) from both sides; an all-blank range ends with begin == end, which addLine
// drops as an empty line.
void trimRange(const char*& begin, const char*& end) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Code points of a UTF-8 text; a byte that starts no valid sequence stands
// for itself, so any text can be compared.
std::u32string codePoints(const std::string& text) {
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte picks the length: below 0x80 one byte, C0 and up two, E0 three, F0 four. A
        // continuation byte (80 to BF) gives 0 and is kept as itself. Example: C3 A9 gives 0x03 <<
        // 6 | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        bool valid = length > 0 && i + length <= text.size();
        char32_t value = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        if (!valid) {
            result += static_cast<char32_t>(lead);
            ++i;
            continue;
        }
        result += value;
        i += length;
    }
    return result;
}

// Created once, on the first call. If the system lacks C.UTF-8 it stays null, and upperCase then
// leaves non-ASCII characters unchanged, so they match only exactly.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

char32_t upperCase(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(asciiUpper(static_cast<char>(c)));
    const locale_t locale = unicodeLocale();
    if (locale == nullptr) return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

// Names compare without regard to letter case.
bool sameName(const char* a, std::size_t aLength, const std::string& b) {
    // With equal byte lengths, bytes are compared case-folded until a non-ASCII byte appears, and
    // the code-point comparison takes over from there. With different lengths a match is possible
    // only when some non-ASCII character is present, because a character and its upper case can
    // take different numbers of UTF-8 bytes. Example: "Key" and "KEY" match on the byte path
    // alone.
    bool ascii = true;
    if (aLength == b.size()) {
        std::size_t i = 0;
        for (; i < aLength; ++i) {
            if (static_cast<unsigned char>(a[i]) >= 0x80 ||
                static_cast<unsigned char>(b[i]) >= 0x80) {
                ascii = false;
                break;
            }
            if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
        }
        if (ascii) return true;
    } else {
        ascii = isAscii(b) && isAscii(std::string(a, aLength));
        if (ascii) return false;
    }
    const std::u32string x = codePoints(std::string(a, aLength));
    const std::u32string y = codePoints(b);
    // Each character must fold to one character at the same position, so the counts must agree
    // first.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (upperCase(x[i]) != upperCase(y[i])) return false;
    return true;
}

// exists separates a missing file from one that cannot be read. ENOENT counts as missing, and so
// does ENOTDIR, where a folder in the path is a file. Only the missing case returns quietly.
std::string readWholeFile(const std::string& path, bool& exists) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    exists = true;
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            exists = false;
            return {};
        }
        throw FileOpenError(path, errno);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) throw FileOpenError(path, errno);
    // Opening a folder read-only can succeed, so fstat catches that case, which is reported with
    // EISDIR.
    if (S_ISDIR(st.st_mode)) throw FileOpenError(path, EISDIR);
    std::string bytes;
    // Only a regular file has a size worth reserving; for other kinds the string grows as the
    // reads arrive.
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw FileOpenError(path, errno);
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

// write may take fewer bytes than asked, so the loop resumes at done until every byte is written;
// an interrupted write is retried.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw StreamWriteError(errno);
        }
        done += static_cast<std::size_t>(count);
    }
}

// Examples: "dir/a.ini" gives "dir", "a.ini" gives "." and "/a.ini" gives "/".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == npos ? path : path.substr(slash + 1);
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Called once the rename has moved the file into place, because the temporary name no longer
    // exists then.
    void release() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

void replaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string folder = folderOf(path);
    // The temporary file goes in the same folder because rename replaces a file atomically only
    // within one file system. Example: "dir/a.ini" gives "dir/.a.ini.XXXXXX", and mkostemp turns
    // the X's into a unique suffix.
    std::string temporaryPath = folder + "/." + nameOf(path) + ".XXXXXX";
    // mkostemp creates the file with mode 0600 whatever the umask.
    FileDescriptor fd(mkostemp(temporaryPath.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileCreateError(path, errno);
    // Created only after mkostemp succeeds, so from here on every throw deletes the temporary
    // file.
    TemporaryFile temporary(temporaryPath);
    writeAll(fd.get(), bytes);
    // The data reaches the disk before the rename makes it visible under the real name.
    if (fsync(fd.get()) != 0) throw StreamWriteError(errno);
    // A failed close can report a failed write, so its result is checked before the rename.
    if (fd.close() != 0) throw StreamWriteError(errno);
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) throw FileCreateError(path, errno);
    // After a crash the file is then either the old one or the new one, each
    // whole; the folder is not flushed as well, since that would only make
    // the new one last sooner.
    temporary.release();
}

// A missing file leaves sections_ empty and the encoding Windows-1252, so a later updateFile
// creates the file without a mark.
IniFile::IniFile(std::string path) : path_(std::move(path)) {
    bool exists = false;
    const std::string bytes = readWholeFile(path_, exists);
    if (exists) parse(bytes);
}

IniFile IniFile::fromBytes(const std::string& fileBytes, std::string path) {
    IniFile ini;
    ini.path_ = std::move(path);
    ini.parse(fileBytes);
    return ini;
}

void IniFile::parse(const std::string& fileBytes) {
    std::string text;
    // Only the mark is removed before converting. A file without a mark is read as Windows-1252,
    // whose conversion accepts every byte.
    if (startsWith(fileBytes, kUtf16LeMark)) {
        encoding_ = IniEncoding::Utf16Le;
        text = utf16ToUtf8(fileBytes.substr(kUtf16LeMark.size()), false);
    } else if (startsWith(fileBytes, kUtf16BeMark)) {
        encoding_ = IniEncoding::Utf16Be;
        text = utf16ToUtf8(fileBytes.substr(kUtf16BeMark.size()), true);
    } else if (startsWith(fileBytes, kUtf8Mark)) {
        // Kept byte for byte: what is not ours is written back unchanged.
        encoding_ = IniEncoding::Utf8;
        text = fileBytes.substr(kUtf8Mark.size());
    } else {
        encoding_ = IniEncoding::Windows1252;
        text = windows1252ToUtf8(fileBytes);
    }
    // Lines end at CR LF, CR or LF.
    const char* p = text.data();
    const char* const end = p + text.size();
    // Example: "a\r\n\r\nb" gives the lines "a", "" and "b". CR LF counts as one ending, and
    // addLine drops the empty line.
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        addLine(p, lineEnd);
        p = lineEnd;
        if (p < end && *p == '\r') ++p;
        if (p < end && *p == '\n') ++p;
    }
}

void IniFile::addLine(const char* begin, const char* end) {
    trimRange(begin, end);
    // From here begin != end, so end[-1] below is readable.
    if (begin == end || *begin == ';') return;
    // Example: "[ Main ]" gives section "Main". A repeated name becomes a further section and is
    // not merged into the first.
    if (*begin == '[' && end[-1] == ']' && end - begin >= 2) {
        const char* nameBegin = begin + 1;
        const char* nameEnd = end - 1;
        trimRange(nameBegin, nameEnd);
        sections_.push_back({std::string(nameBegin, nameEnd), {}});
        return;
    }
    if (sections_.empty()) return;  // before the first section
    std::vector<Line>& lines = sections_.back().lines;
    // Only the first "=" splits the line: "a = b=c" gives name "a" and value "b=c".
    const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
    if (equals == nullptr) {
        // Kept with nameLength npos, so findKey never matches it, but fileBytes still writes it
        // back.
        lines.push_back({std::string(begin, end), npos});
        return;
    }
    const char* nameEnd = equals;
    const char* valueBegin = equals + 1;
    trimRange(begin, nameEnd);
    trimRange(valueBegin, end);
    // Example: " Port = 80 " gives the text "Port=80" with nameLength 4, the index of the "=".
    Line line{std::string(), static_cast<std::size_t>(nameEnd - begin)};
    line.text.reserve((nameEnd - begin) + 1 + (end - valueBegin));
    line.text.append(begin, nameEnd).append(1, '=').append(valueBegin, end);
    lines.push_back(std::move(line));
}

std::size_t IniFile::findSection(const std::string& name) const {
    for (std::size_t i = sections_.size(); i-- > 0;)
        if (sameName(sections_[i].name.data(), sections_[i].name.size(), name)) return i;
    return npos;
}

std::size_t IniFile::findKey(const Section& section, const std::string& key) {
    for (std::size_t i = section.lines.size(); i-- > 0;) {
        const Line& line = section.lines[i];
        if (line.nameLength != npos && sameName(line.text.data(), line.nameLength, key)) return i;
    }
    return npos;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const std::size_t s = findSection(section);
    if (s == npos) return defaultValue;
    const std::size_t k = findKey(sections_[s], key);
    if (k == npos) return defaultValue;
    const Line& line = sections_[s].lines[k];
    // Everything after the "=" is the value.
    return line.text.substr(line.nameLength + 1);
}

void IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
    std::size_t s = findSection(section);
    if (s == npos) {
        // A new section is appended with the name spelled as passed.
        sections_.push_back({section, {}});
        s = sections_.size() - 1;
    }
    // Key and value are stored untrimmed; any spaces at their edges are written out and dropped
    // only when the file is read again.
    Line line{key + "=" + value, key.size()};
    std::vector<Line>& lines = sections_[s].lines;
    const std::size_t k = findKey(sections_[s], key);
    if (k == npos)
        lines.push_back(std::move(line));
    else
        lines[k] = std::move(line);  // the key as the program spells it
}

std::string IniFile::fileBytes() const {
    std::size_t length = 0;
    for (const Section& section : sections_) {
        // Each section needs its name, "[" and "]", the header's line end and the closing empty
        // line. Example: section "A" with "k=v" reserves 7 + 5 = 12 bytes.
        length += section.name.size() + 2 * kLineEnd.size() + 2;
        for (const Line& line : section.lines) length += line.text.size() + kLineEnd.size();
    }
    std::string text;
    text.reserve(length);
    for (const Section& section : sections_) {
        text += '[';
        text += section.name;
        text += ']';
        text += kLineEnd;
        for (const Line& line : section.lines) {
            text += line.text;
            text += kLineEnd;
        }
        text += kLineEnd;
    }
    switch (encoding_) {
        case IniEncoding::Utf16Le:
            return kUtf16LeMark + utf8ToUtf16(text, false);
        case IniEncoding::Utf16Be:
            return kUtf16BeMark + utf8ToUtf16(text, true);
        case IniEncoding::Utf8:
            return kUtf8Mark + text;
        case IniEncoding::Windows1252:
            break;
    }
    // Characters that Windows-1252 lacks are written as "?", so such text does not survive a write
    // in this encoding.
    return utf8ToWindows1252Lossy(text);
}

// The bytes are built in full before any file is touched, so an exception while converting leaves
// the old file as it was.
void IniFile::updateFile() const { replaceFileAtomically(path_, fileBytes()); }

}  // namespace km
