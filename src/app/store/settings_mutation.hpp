#pragma once
// Every change of settings.json in this process is one load, change,
// normalise, save. This lock makes each of them one step, so that two writers
// never lose each other's change.
//
// Order: a change that runs under the operation guard takes the guard first
// and this lock second; nobody takes this lock while holding the operation
// lock's state, and nobody takes the guard while holding this lock.
#include <mutex>

namespace morva {

[[nodiscard]] std::unique_lock<std::mutex> lock_settings_mutation();

}  // namespace morva
