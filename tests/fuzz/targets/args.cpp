// The command-argument readers over a call payload from the page.
#include <cmath>
#include <string>

#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/core/args.hpp"
#include "src/core/command_call.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

// Parses the input as JSON once and runs the readers over that one payload under four fixed keys.
// `extract` holds refusals to a shared prefix, and the number readers are then checked further on
// their values.
enum class Pick { One, Two };

template <class Arg>
void extract(const Arg& arg, const morva::CommandPayload& payload) {
  // A value that reads is dropped unchecked; only the text of a refusal is tested.
  const auto value = arg.extract("fuzz_command", payload);
  if (!value) FUZZ_CHECK(value.error().starts_with("invalid args `"));
}

}  // namespace

MORVA_FUZZ_TARGET(args) {
  const auto document = morva::json::parse(data);
  if (!document) return;
  const morva::CommandPayload payload = *document;
  for (const char* key : {"a", "b", "path", "expectedVersion"}) {
    extract(morva::string_arg(key), payload);
    extract(morva::optional_string_arg(key), payload);
    extract(morva::bool_arg(key), payload);
    extract(morva::optional_bool_arg(key), payload);
    extract(morva::optional_u64_arg(key), payload);
    extract(morva::optional_u32_arg(key), payload);
    extract(morva::enum_arg<Pick>(key, "Pick", {{"one", Pick::One}, {"two", Pick::Two}}), payload);
    extract(morva::object_arg<morva_win_engine::InstalledWindowsMorva>(
                key, "InstalledWindowsMorva", morva_win_engine::InstalledWindowsMorva::from_json),
            payload);

    // A value that reads as 32 bits reads as the same 64 bits.
    const auto narrow = morva::u32_arg(key).extract("fuzz_command", payload);
    // The check runs one way: 5 must read as 5 in both widths, while 4294967296, one past the
    // 32-bit range, may read wide alone.
    const auto wide = morva::u64_arg(key).extract("fuzz_command", payload);
    if (narrow) FUZZ_CHECK(wide && *wide == *narrow);
    const auto number = morva::optional_number_arg(key).extract("fuzz_command", payload);
    // The first test rules out a refusal and the second an absent number, so the double
    // dereference reaches a real value.
    if (number && *number) FUZZ_CHECK(!std::isnan(**number));
  }
  // A byte payload is refused by every reader.
  const morva::CommandPayload bytes = morva::RawBytes{{data.begin(), data.end()}};
  FUZZ_CHECK(!morva::string_arg("a").extract("fuzz_command", bytes));
}
