/*
 * Verifies a detached OpenPGP signature over an open file with GPGME. When the file is refused, it
 * throws a SignatureError that gives the reason. verifyDetachedSignature rewinds the descriptor
 * and builds an offline context bound to the keyring folder. It wraps the signature bytes and the
 * file as GPGME data and runs the verification. Each resulting signature must then pass
 * signatureProblem, come from a key whose own flags are still good, and carry a user id that
 * matches the publisher. Context, Data and Key are non-copyable owners that release their GPGME
 * handles on every exit path, including the exceptions thrown by check.
 */
#include "platform/SignatureCheck.h"

#include <gpgme.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Error.h"

namespace km {

namespace {

class SignatureError : public Error {
  public:
    explicit SignatureError(const std::string& reason)
        : Error("The downloaded installer is not accepted: " + reason) {}
};

// gpgme_strerror_r fills the stack buffer, and the text is copied into the returned string before
// the buffer goes away.
std::string gpgmeText(gpgme_error_t error) {
    char buffer[256];
    gpgme_strerror_r(error, buffer, sizeof buffer);
    return buffer;
}

void check(gpgme_error_t error, const char* doing) {
    if (gpgme_err_code(error) != GPG_ERR_NO_ERROR)
        throw SignatureError(std::string(doing) + ": " + gpgmeText(error));
}

// The static runs both version checks once per process; a failed check stays failed, so every
// later call throws as well.
void initialiseGpgmeOnce() {
    static const bool ready = [] {
        if (gpgme_check_version(nullptr) == nullptr) return false;
        return gpgme_err_code(gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP)) ==
               GPG_ERR_NO_ERROR;
    }();
    if (!ready) throw SignatureError("GnuPG is not available to check its signature");
}

class Context {
  public:
    explicit Context(const std::string& keyring) {
        check(gpgme_new(&ctx_), "cannot start GnuPG");
        // Offline mode keeps verification from fetching keys, so only keys already in the keyring
        // can count.
        gpgme_set_offline(ctx_, 1);
        gpgme_set_protocol(ctx_, GPGME_PROTOCOL_OpenPGP);
        // A null file name keeps the default engine program; only its home folder is replaced by
        // keyring.
        check(gpgme_ctx_set_engine_info(ctx_, GPGME_PROTOCOL_OpenPGP, nullptr, keyring.c_str()),
              "cannot use the keyring");
    }
    ~Context() { gpgme_release(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    gpgme_ctx_t get() const { return ctx_; }

  private:
    gpgme_ctx_t ctx_ = nullptr;
};

class Data {
  public:
    explicit Data(int fd) { check(gpgme_data_new_from_fd(&data_, fd), "cannot read the file"); }
    explicit Data(const std::string& bytes) {
        // The final 1 asks GPGME to copy the bytes, so the data does not depend on the string
        // staying alive.
        check(gpgme_data_new_from_mem(&data_, bytes.data(), bytes.size(), 1),
              "cannot read the signature");
    }
    ~Data() { gpgme_data_release(data_); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    gpgme_data_t get() const { return data_; }

  private:
    gpgme_data_t data_ = nullptr;
};

class Key {
  public:
    Key(gpgme_ctx_t ctx, const char* fingerprint) {
        // The 0 asks for the public key, not a secret one.
        check(gpgme_get_key(ctx, fingerprint, &key_, 0), "cannot look up the signing key");
    }
    ~Key() { gpgme_key_unref(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    gpgme_key_t get() const { return key_; }

  private:
    gpgme_key_t key_ = nullptr;
};

bool keyCarriesPublisher(gpgme_key_t key, const std::string& publisher) {
    for (gpgme_user_id_t uid = key->uids; uid != nullptr; uid = uid->next) {
        // Revoked or invalid user ids are skipped; on the others the publisher must equal either
        // the name alone or the whole user id text, compared exactly and case-sensitively.
        if (uid->revoked || uid->invalid) continue;
        if ((uid->name != nullptr && publisher == uid->name) ||
            (uid->uid != nullptr && publisher == uid->uid))
            return true;
    }
    return false;
}

// Returns an empty string when the signature is acceptable; otherwise it returns a phrase that
// completes the SignatureError message.
std::string signatureProblem(gpgme_signature_t signature) {
    switch (gpgme_err_code(signature->status)) {
        case GPG_ERR_NO_ERROR:
            break;
        case GPG_ERR_BAD_SIGNATURE:
            return "its signature does not match its contents";
        case GPG_ERR_NO_PUBKEY:
            return "it is signed by an unknown key";
        case GPG_ERR_KEY_EXPIRED:
            return "its signing key has expired";
        case GPG_ERR_SIG_EXPIRED:
            return "its signature has expired";
        case GPG_ERR_CERT_REVOKED:
            return "its signing key has been revoked";
        default:
            return "its signature cannot be checked: " + gpgmeText(signature->status);
    }
    // Even with a good status, any of these summary bits refuses the signature.
    constexpr unsigned refused = GPGME_SIGSUM_RED | GPGME_SIGSUM_KEY_REVOKED |
                                 GPGME_SIGSUM_KEY_EXPIRED | GPGME_SIGSUM_SIG_EXPIRED |
                                 GPGME_SIGSUM_KEY_MISSING | GPGME_SIGSUM_BAD_POLICY |
                                 GPGME_SIGSUM_SYS_ERROR;
    if (signature->summary & refused) return "its signature is not valid";
    if (signature->wrong_key_usage) return "its signing key is not meant for signing";
    // The fingerprint is needed next to look up the key, so a signature without one is refused
    // here.
    if (signature->fpr == nullptr) return "its signing key is not known";
    return {};
}

}  // namespace

void verifyDetachedSignature(int fd, const std::string& signature, const std::string& keyring,
                             const std::string& publisher) {
    // Checked before any GnuPG work, since an empty name cannot be matched against a user id.
    if (publisher.empty()) throw SignatureError("no publisher is set to check it against");
    initialiseGpgmeOnce();
    // GPGME reads from the descriptor's current offset, so the descriptor is moved to the start to
    // cover every byte.
    if (::lseek(fd, 0, SEEK_SET) < 0) throw SystemError("Cannot read the downloaded file", errno);
    Context context(keyring);
    Data signatureData(signature);
    Data signedData(fd);
    check(gpgme_op_verify(context.get(), signatureData.get(), signedData.get(), nullptr),
          "its signature cannot be checked");
    gpgme_verify_result_t result = gpgme_op_verify_result(context.get());
    // A result with no signatures is refused, so the loop below cannot accept a file with nothing
    // to check.
    if (result == nullptr || result->signatures == nullptr)
        throw SignatureError("it carries no signature");
    // Every signature must pass, and the first failing one throws; one good signature does not
    // outweigh a bad one.
    for (gpgme_signature_t sig = result->signatures; sig != nullptr; sig = sig->next) {
        const std::string problem = signatureProblem(sig);
        if (!problem.empty()) throw SignatureError(problem);
        Key key(context.get(), sig->fpr);
        // The key's own flags are checked as well, so a disabled or invalid key is refused even
        // after a good signature status.
        if (key.get()->revoked || key.get()->expired || key.get()->disabled || key.get()->invalid)
            throw SignatureError("its signing key is no longer valid");
        if (!keyCarriesPublisher(key.get(), publisher))
            throw SignatureError("it is not signed by " + publisher);
    }
}

}  // namespace km
