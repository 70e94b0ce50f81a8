#pragma once

#include <string>

// The receiver's own RSA key (PKCS#1 PEM, mode 0600) and 6-byte hardware address, kept in
// the application's config folder and made once, on first use. Never logged or shown.

// The folder they live in; empty: the application's config folder.
void receiver_settings_set_folder(const std::string& folder);
std::string receiver_settings_folder();

// Reads the key, making a new 2048-bit one when there is none. false (logged) on failure.
bool receiver_settings_load_key(std::string& pem);
// Reads the hardware address, making a random one when there is none. false on failure.
bool receiver_settings_load_hwaddr(unsigned char hwaddr[6]);
