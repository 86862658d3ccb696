/*
 * Builds error report text: "Failed" gains a "." while "Failed!" stays as it is.
 */
#include "ErrorReport.h"

namespace km {

std::string errorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace km
