// imagegen-relay.json with any bytes, as the manager reads it: the key test
// holds exactly when the file is a JSON object whose api_key is a string
// that is not blank; the view built over it says the same, shows its model
// (never blank) and base URL only from strings, and never the key.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_view.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = morva::fuzz::scratch_folder("relay_file");
  return made;
}

// The key test spelled out on its own: what a reader of the file finds.
const morva::json::Json* string_member(const morva::json::Json& object, std::string_view key) {
  const morva::json::Json* value = morva::json::find(object, key);
  return value && value->is_string() ? value : nullptr;
}

}  // namespace

MORVA_FUZZ_TARGET(relay_file) {
  const fs::path config = folder() / "config.toml";
  {
    std::ofstream out(folder() / "imagegen-relay.json", std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    FUZZ_CHECK(out.good());
  }
  const auto document =
      morva::text::is_valid_utf8(data)
          ? morva::json::parse(data)
          : morva::Expected<morva::json::Json, std::string>(std::unexpected(std::string("not UTF-8")));
  const bool object = document && document->is_object();
  const morva::json::Json* key = object ? string_member(*document, "api_key") : nullptr;
  const bool has_key = key && !morva::text::trim(key->get_ref<const std::string&>()).empty();
  FUZZ_CHECK(morva::imagegen_relay_has_key(config) == has_key);

  const auto view = morva::load_config_view(config, false);
  FUZZ_CHECK(view.has_value());
  FUZZ_CHECK(view->image_generation_api_key_configured == has_key);
  FUZZ_CHECK(!morva::text::trim(view->image_generation_model).empty());
  const morva::json::Json* base = object ? string_member(*document, "base_url") : nullptr;
  FUZZ_CHECK(view->image_generation_base_url == (base ? base->get<std::string>() : std::string()));
  const morva::json::Json* model = object ? string_member(*document, "model") : nullptr;
  if (model && !morva::text::trim(model->get_ref<const std::string&>()).empty()) {
    FUZZ_CHECK(view->image_generation_model == model->get<std::string>());
  } else {
    FUZZ_CHECK(view->image_generation_model == morva::kDefaultImageModel);
  }
  if (has_key) {
    const std::string& secret = key->get_ref<const std::string&>();
    const std::string shown = morva::json::compact(morva::json::write_value(*view));
    // A key that is also the model, the base URL, a path or a fixed word of
    // the view may appear as that; any other never does.
    if (secret.size() >= 12 && secret != view->image_generation_model && secret != view->image_generation_base_url &&
        view->image_generation_base_url.find(secret) == std::string::npos &&
        view->image_generation_model.find(secret) == std::string::npos)
      FUZZ_CHECK(shown.find(morva::json::compact(morva::json::Json(secret))) == std::string::npos);
  }
}
