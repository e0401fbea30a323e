#pragma once

#include <cstddef>
#include <string>

namespace vantu {

class OfflineService;

// Fills `store` with about `kilobytes` of one account's rows (spread over the
// four lists) and an option of each kind, for the account `user` with
// `password`; adds another account whose rows must never travel with it.
// The account's user ID.
int FillStore(OfflineService& store, size_t kilobytes, const std::string& user, const std::string& password);

}  // namespace vantu
