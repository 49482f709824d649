#pragma once
// The uninstall's removal of what the product keeps under the machine's hive:
// the users' marks of secured folders, and the secret that the elevated
// updater signs its commit records with, which every user's installation on
// the machine shares.

#include "install/secured_folder_record.hpp"

#include <string>

namespace quen::um::executables::updater {

// The keys below HKEY_LOCAL_MACHINE that go once no user's mark is left.
struct machine_product_keys {
    // The product's own key, removed only when nothing else is left in it.
    std::wstring product;
    // The commit records' secret.
    std::wstring commit_secret;
};

// Removes the running user's mark from the record. Once no user's mark is
// left there, removes the record's key, then the commit records' secret, then
// the product's key when it holds nothing else; while another user's mark is
// left they all stay, since that user's installation still signs with the
// secret. Every key is reached in the 64-bit view; one that is not there is
// none to remove. A failure raises ResultException, and what went before it
// stays removed. The first form takes the product's own keys and the running
// user.
void remove_machine_keys();
void remove_machine_keys(const secured_folder_record& record, const machine_product_keys& keys);

} // namespace quen::um::executables::updater
