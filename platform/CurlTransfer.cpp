/*
 * Runs single HTTP GETs through libcurl, which is loaded at run time on first use. curlLibrary()
 * loads the shared library once and hands out its table of functions. Each CurlTransfer owns one
 * easy handle, set up by its constructor and setters and run by perform(). Received bytes and
 * progress reach the owner's sink and progress handlers through CurlCallbacks, which turn
 * libcurl's C callbacks into calls on the object passed as user data. A handler's exception is
 * stored on the object and raised again by perform() once libcurl has returned.
 */
#include "platform/CurlTransfer.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <exception>

#include "core/Error.h"

namespace km {

namespace {

// libcurl and the long chain of libraries behind it (TLS, Kerberos, LDAP,
// SSH) would cost every start-up its loading time, while most start-ups make
// no transfer at all. So the library is loaded the first time a transfer is
// set up, and its functions are reached through this table.
struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
};

// Casts the address dlsym finds to the pointer type of the field, so each call goes through a
// pointer with libcurl's exact signature; a missing symbol stops loading with an error.
template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr)
        throw Error(std::string("The HTTP library lacks ") + name + "; reinstall libcurl4");
}

CurlLibrary loadCurl() {
    // Kept loaded for the rest of the run, as a linked library would be.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw Error(std::string("Cannot load the HTTP library: ") + dlerror());
    CurlLibrary curl;
    resolve(library, "curl_global_init", curl.globalInit);
    resolve(library, "curl_easy_init", curl.init);
    resolve(library, "curl_easy_setopt", curl.setopt);
    resolve(library, "curl_easy_perform", curl.perform);
    resolve(library, "curl_easy_getinfo", curl.getinfo);
    resolve(library, "curl_easy_strerror", curl.strerror);
    resolve(library, "curl_easy_cleanup", curl.cleanup);
    // curl_global_init runs once here, before any easy handle exists, because every transfer first
    // goes through curlLibrary().
    const CURLcode result = curl.globalInit(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw Error(std::string("Cannot initialise the HTTP library: ") + curl.strerror(result));
    return curl;
}

const CurlLibrary& curlLibrary() {
    // A local static is initialised only once, even with several threads; if loadCurl throws, the
    // next call tries again, as the language retries a static whose initialisation failed.
    static const CurlLibrary curl = loadCurl();
    return curl;
}

CURL* easy(void* handle) { return static_cast<CURL*>(handle); }

// curl_easy_setopt is variadic and reads its argument as the type the option expects, so numeric
// options get long values (1L, 0L, long parameters) and the rest get pointers.
template <typename Value>
void setOption(void* handle, CURLoption option, Value value) {
    const CURLcode result = curlLibrary().setopt(easy(handle), option, value);
    if (result != CURLE_OK)
        throw Error(std::string("Cannot set up the HTTP transfer: ") +
                    curlLibrary().strerror(result));
}

}  // namespace

struct CurlCallbacks {
    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
        const bool ok = static_cast<CurlTransfer*>(self)->deliver(data, size * count);
        // Returning CURL_WRITEFUNC_ERROR instead of the byte count makes libcurl end the transfer
        // with a write error.
        return ok ? size * count : CURL_WRITEFUNC_ERROR;
    }
    static int onProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        const bool ok = static_cast<CurlTransfer*>(self)->report(
            static_cast<std::uint64_t>(now < 0 ? 0 : now),
            static_cast<std::uint64_t>(total < 0 ? 0 : total));
        return ok ? 0 : 1;  // any nonzero value aborts the transfer
    }
};

CurlTransfer::CurlTransfer(const std::string& url) : handle_(nullptr), url_(url) {
    handle_ = curlLibrary().init();
    if (handle_ == nullptr) throw Error("Cannot set up the HTTP transfer");
    // A constructor that throws never reaches the destructor, so the handle is released here
    // before the error goes on.
    try {
        setOption(handle_, CURLOPT_URL, url_.c_str());
        setOption(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        setOption(handle_, CURLOPT_NOSIGNAL, 1L);
        // With this option a reply of status 400 or above fails the transfer itself, and the error
        // page never reaches the sink.
        setOption(handle_, CURLOPT_FAILONERROR, 1L);
        // libcurl writes its own text of a failure into this buffer, which must hold at least
        // CURL_ERROR_SIZE (256) bytes; perform() clears it before each run.
        setOption(handle_, CURLOPT_ERRORBUFFER, errorText_);
        setOption(handle_, CURLOPT_WRITEFUNCTION, &CurlCallbacks::onData);
        setOption(handle_, CURLOPT_WRITEDATA, this);
        setOption(handle_, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::onProgress);
        setOption(handle_, CURLOPT_XFERINFODATA, this);
        // libcurl calls no progress function unless this is 0, so without it onProgress would
        // never run.
        setOption(handle_, CURLOPT_NOPROGRESS, 0L);
    } catch (...) {
        curlLibrary().cleanup(easy(handle_));
        throw;
    }
}

CurlTransfer::~CurlTransfer() { curlLibrary().cleanup(easy(handle_)); }

void CurlTransfer::setConnectLimitSeconds(long seconds) {
    setOption(handle_, CURLOPT_CONNECTTIMEOUT, seconds);
}

void CurlTransfer::setWholeTransferLimitSeconds(long seconds) {
    setOption(handle_, CURLOPT_TIMEOUT, seconds);
}

void CurlTransfer::setStallLimit(long bytesPerSecond, long seconds) {
    setOption(handle_, CURLOPT_LOW_SPEED_LIMIT, bytesPerSecond);
    setOption(handle_, CURLOPT_LOW_SPEED_TIME, seconds);
}

void CurlTransfer::setFollowRedirects(bool follow) {
    setOption(handle_, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // While redirects are followed, a chain of more than 10 fails the transfer.
    if (follow) setOption(handle_, CURLOPT_MAXREDIRS, 10L);
}

void CurlTransfer::setUseProxyFromEnvironment(bool use) {
    // An empty proxy switches off the proxy variables of the environment.
    if (!use) setOption(handle_, CURLOPT_PROXY, "");
}

bool CurlTransfer::deliver(const char* data, std::size_t size) {
    try {
        if (sink_) sink_(data, size);
        return true;
    } catch (...) {
        // No exception may cross libcurl's C frames; perform() raises it again.
        handlerError_ = std::current_exception();
        return false;
    }
}

bool CurlTransfer::report(std::uint64_t received, std::uint64_t total) {
    try {
        if (progress_) progress_(received, total);
        return true;
    } catch (...) {
        handlerError_ = std::current_exception();
        return false;
    }
}

void CurlTransfer::perform() {
    errorText_[0] = '\0';
    handlerError_ = nullptr;
    const CURLcode result = curlLibrary().perform(easy(handle_));
    // The handler's error comes first: after an abort, the curl result only says that a callback
    // stopped the transfer, which tells less than the handler's own exception.
    if (handlerError_) std::rethrow_exception(handlerError_);
    if (result != CURLE_OK) {
        const std::string reason = errorText_[0] != '\0' ? errorText_ : curlLibrary().strerror(result);
        throw Error("Cannot download " + url_ + ": " + reason);
    }
    long status = 0;
    curlLibrary().getinfo(easy(handle_), CURLINFO_RESPONSE_CODE, &status);
    // Catches replies that FAILONERROR lets through but that are not success: 304 gives 3 and
    // throws, 204 gives 2 and passes.
    if (status / 100 != 2)
        throw Error("Cannot download " + url_ + ": the server replied with status " +
                    std::to_string(status));
}

}  // namespace km
