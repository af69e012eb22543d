#pragma once
// The update feed's address and the public key that signs its packages. Each program is built
// with its own definition (generated from update_settings.cpp.in), so that the end-to-end variant
// can point at a loopback feed and a test key without compiling anything else again.
namespace qv::config {

const char* update_endpoint();
const char* updater_public_key();

}  // namespace qv::config
