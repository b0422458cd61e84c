// A provider's model list answer, any bytes: the ids returned are at most
// 2000, each trimmed, 1 to 256 bytes without control characters, in
// strictly ascending byte order (so without repeats); an answer is refused
// only with one of the reader's own three texts.
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "src/app/config/config_auth.hpp"
#include "src/app/config/config_models.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(model_list) {
  const auto ids = morva::parse_models_response(data);
  if (!ids) {
    const std::string& message = ids.error().message;
    FUZZ_CHECK(message == "模型列表响应超过 2 MiB" || message == "模型接口未返回标准的 data 数组" ||
               message == "模型接口没有返回可用模型");
    return;
  }
  FUZZ_CHECK(!ids->empty() && ids->size() <= morva::kModelsMaxCount);
  for (size_t i = 0; i < ids->size(); ++i) {
    const std::string& id = (*ids)[i];
    FUZZ_CHECK(!id.empty() && id.size() <= morva::kModelIdMaxBytes);
    FUZZ_CHECK(morva::text::trim(id) == id);
    FUZZ_CHECK(!morva::has_control_character(id));
    FUZZ_CHECK(morva::text::is_valid_utf8(id));
    if (i > 0) FUZZ_CHECK((*ids)[i - 1] < id);
  }
}
