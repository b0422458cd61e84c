/*
 * Hands out one process-wide mutex, held until the returned lock is released.
 */
#include "src/app/store/settings_mutation.hpp"

namespace morva {

std::unique_lock<std::mutex> lock_settings_mutation() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace morva
