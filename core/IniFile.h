#pragma once

#include <string>
#include <vector>

namespace km {

// Byte form of an INI file, told by its byte-order mark.
enum class IniEncoding { Windows1252, Utf8, Utf16Le, Utf16Be };

// In-memory INI store with the reading rules and the text form that existing
// configuration files rely on:
// - each line is trimmed of spaces and control characters; empty lines and
//   lines beginning with ";" are dropped, and so are lines before the first
//   section;
// - "[name]" starts a section (name trimmed); in other lines the spaces around
//   the first "=" are removed; a line without "=" is kept as it is;
// - section and key names compare without regard to letter case, and where
//   several match, the last one counts for reading and for writing;
// - written back: each section as "[name]", its lines, one empty line, every
//   line ending in CR LF; a new key goes to the end of its section, a new
//   section after the last one; the encoding and byte-order mark stay those
//   of the file read (a new file is Windows-1252 without a mark).
// Text in and out of the store is UTF-8.
class IniFile {
public:
    // Reads the file; a missing file gives an empty store and creates nothing.
    // Raises FileOpenError when the file exists but cannot be read.
    explicit IniFile(std::string path);

    // A store read from the bytes of a file, bound to `path` for updateFile().
    static IniFile fromBytes(const std::string& fileBytes, std::string path = {});

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // Changes the store in memory only.
    void writeString(const std::string& section, const std::string& key, const std::string& value);

    // The whole file as updateFile() writes it, byte-order mark included.
    std::string fileBytes() const;

    // Replaces the file with fileBytes(): written to a temporary file in the
    // same folder, flushed to disk and renamed over the old file, so a
    // failure leaves the old file whole. The file gets mode 0600.
    // Raises FileCreateError or StreamWriteError.
    void updateFile() const;

    IniEncoding encoding() const { return encoding_; }
    const std::string& path() const { return path_; }

private:
    struct Line {
        std::string text;        // "name=value", or a line without "="
        std::size_t nameLength;  // position of the "=", npos when there is none
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };

    IniFile() = default;
    void parse(const std::string& fileBytes);
    void addLine(const char* begin, const char* end);
    // Index of the last match, or npos.
    std::size_t findSection(const std::string& name) const;
    static std::size_t findKey(const Section& section, const std::string& key);

    std::string path_;
    IniEncoding encoding_ = IniEncoding::Windows1252;
    std::vector<Section> sections_;
};

// Replaces the file at `path` with `bytes` atomically (temporary file in the
// same folder, fsync, rename), mode 0600. Raises FileCreateError when the
// temporary file cannot be made or renamed, StreamWriteError when writing or
// flushing it fails; the old file is untouched either way.
void replaceFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace km
