#pragma once
// The product's keys under the current user, removed so that no test sees
// what another left there.

namespace quen::um::executables::updater::test_support {

// Removes the product key and the uninstall entry, each with everything
// below it; a key that is not there is no failure.
void remove_product_keys();

} // namespace quen::um::executables::updater::test_support
