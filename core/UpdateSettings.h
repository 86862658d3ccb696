#pragma once

#include <string>

#include "km_build_config.h"

namespace km {

// Where the update check looks and whom it trusts. A release build takes these
// from its build settings; tests point them at their own server and keyring.
struct UpdateSettings {
    // Scheme and host of the update server, e.g. "http://updates.example.org".
    // Empty: there is no update server and the check ends at once.
    std::string serverAddress = KM_UPDATE_SERVER_ADDRESS;
    // Text that the user id of the installer's signing key must carry.
    std::string installerPublisher = KM_INSTALLER_PUBLISHER;
    // GnuPG home folder holding the public keys trusted to sign installers.
    std::string installerKeyring = KM_INSTALLER_KEYRING;
};

}  // namespace km
