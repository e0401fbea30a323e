#pragma once

#include <string>

namespace vantu {

// The text of the first error OpenSSL has queued on this thread, the queue
// then emptied; "" when none was queued.
std::string TakeLibraryError();

}  // namespace vantu
