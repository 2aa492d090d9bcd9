#pragma once
// `velkor-broker update-keygen` and `velkor-broker publish-update`: the operator's side of
// signed updates (docs/broker.md, "Publishing an update").
//
// update-keygen writes a new Ed25519 private key (PKCS#8 PEM, owner-only, never over an
// existing file) and prints its public key as the 64 hex digits a client build pins.
// publish-update copies a build into the broker's update folder, computes its SHA-256, signs
// version and digest with the private key and writes the manifest the broker serves; a running
// broker serves it at its next request.
#include <string>
#include <vector>

namespace velkor::broker {

// `args` are the arguments after the subcommand's name. Both answer the process exit code.
int runUpdateKeygen(const std::vector<std::string>& args);
int runPublishUpdate(const std::vector<std::string>& args);

}  // namespace velkor::broker
