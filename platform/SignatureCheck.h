#pragma once

#include <string>

namespace km {

// Checks a detached OpenPGP signature over the bytes of the open file `fd`
// (read from its start) against the keys of the GnuPG home folder `keyring`
// only. Accepted when there is at least one signature and every one is good,
// made by a key of that keyring that is neither expired nor revoked, and the
// signing key has a valid user id whose name (or whole text) is `publisher`.
// Throws km::Error saying why the file is refused.
void verifyDetachedSignature(int fd, const std::string& signature, const std::string& keyring,
                             const std::string& publisher);

}  // namespace km
