/*
 * Builds and shows the start-up error box: a kind name, the module and offset where the error was
 * thrown, and its message. currentErrorOrigin turns the address from lastThrowSite into a module
 * file name and offset through dladdr. The two showApplicationError overloads differ only in where
 * the kind comes from: typeid of a std::exception, or the runtime's current exception type with an
 * empty message.
 */
#include "ApplicationError.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "ThrowSite.h"
#include "platform/Prompts.h"

namespace km {

namespace {

std::string demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence the std::free deleter; on failure status is
    // nonzero and the mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    // "a/b/c.so" gives "c.so"; a path with no slash is returned as it is.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ErrorOrigin originOf(const void* address) {
    ErrorOrigin origin;
    Dl_info info{};
    if (address && dladdr(address, &info) != 0 && info.dli_fname) {
        origin.module = baseName(info.dli_fname);
        // Address minus the module's load base, so the offset does not depend on where the module
        // was loaded.
        origin.offset = static_cast<unsigned long>(reinterpret_cast<const char*>(address) -
                                                   static_cast<const char*>(info.dli_fbase));
    }
    return origin;
}

std::string programFileName() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // On failure it falls back to a fixed name; the -1 above leaves room for the terminator
    // written here.
    if (length <= 0) return "keepmere";
    buffer[length] = '\0';
    return baseName(buffer);
}

}  // namespace

std::string applicationErrorText(const std::string& kind, const ErrorOrigin& origin,
                                 const std::string& message) {
    char location[32];
    std::snprintf(location, sizeof location, "%08lX", origin.offset);
    // Kind "std::runtime_error", module "keepmere", offset 0x1A2B and message "Disk full" give
    // "Exception std::runtime_error in module keepmere at 00001A2B.\r\nDisk full.\r\n"; an empty
    // message gets no full stop.
    const bool addFullStop = !message.empty() && message.back() != '.';
    return "Exception " + kind + " in module " + origin.module + " at " + location + ".\r\n" +
           message + (addFullStop ? "." : "") + "\r\n";
}

std::string errorKindName(const std::exception& error) { return demangle(typeid(error).name()); }

ErrorOrigin currentErrorOrigin() {
    // A null address, meaning no throw was recorded on this thread, or a dladdr miss leaves the
    // module empty.
    ErrorOrigin origin = originOf(lastThrowSite());
    if (origin.module.empty()) {
        // Thrown where we could not see it: name the program at least.
        origin = originOf(reinterpret_cast<const void*>(&currentErrorOrigin));
        if (origin.module.empty()) origin.module = programFileName();
    }
    return origin;
}

void showApplicationError(const std::exception& error) {
    Prompts::showApplicationError(QString::fromStdString(
        applicationErrorText(errorKindName(error), currentErrorOrigin(), error.what())));
}

void showApplicationError() {
    // Null when no exception is being handled; the kind then reads "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string kind = type ? demangle(type->name()) : std::string("unknown");
    Prompts::showApplicationError(
        QString::fromStdString(applicationErrorText(kind, currentErrorOrigin(), "")));
}

}  // namespace km
