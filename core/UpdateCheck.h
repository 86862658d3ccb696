#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace km {

// The two values the program reads from the update description, found by text
// pattern rather than by reading the XML: the text between the opening tag and
// the next "<", from the first occurrence that lies on one line.
inline constexpr char kProgramVersionPattern[] = "<Program_Version>(.*?)<";
inline constexpr char kDownloadUrlPattern[] = "<Primary_Download_URL>(.*?)<";

inline constexpr char kUpdateDescriptionPath[] = "/pad/pad-file-km.xml";
inline constexpr char kInstallerFileName[] = "setup_tmp.exe";
inline constexpr char kUpdateQuestion[] =
    "A New version is available.\r\nWould you like to download it?";
inline constexpr char kDownloadFailedMessage[] = "Error Downloading File";

// The update description's URL on the server at `serverAddress`.
std::string updateDescriptionUrl(const std::string& serverAddress);

// Capture group 1 of the first match of `pattern` in `subjectUtf8`. Matching is
// in UTF mode, any line break ends a line (so "." never crosses one), case
// matters and an empty match does not count.
std::optional<std::string> firstCapture(const char* pattern, std::string_view subjectUtf8);

std::optional<std::string> offeredVersion(std::string_view descriptionUtf8);
std::optional<std::string> offeredDownloadUrl(std::string_view descriptionUtf8);

// Any version text other than this build's own, character for character, is
// offered: a later one, an earlier one, an empty one, one with a space added.
bool isOtherVersion(const std::string& offered);

// Only web addresses are downloaded: the scheme must be http or https.
bool isWebUrl(std::string_view url);

// The start-up decision over the fetched description (as UTF-8). `askUser`
// puts the question and returns true only for Yes. Returns the installer URL
// when the download window is to be shown; nothing when the check ends.
std::optional<std::string> decideUpdate(std::string_view descriptionUtf8,
                                        const std::function<bool(const std::string&)>& askUser);

}  // namespace km
