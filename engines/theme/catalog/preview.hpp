#pragma once
// The rules of the catalog's preview cache: the file name a preview is kept
// under and the test an image (downloaded or cached) must pass. Nothing
// here touches the disk.
#include <cstdint>
#include <string>
#include <string_view>

namespace morva_theme_engine {

// 64-bit FNV-1a of the bytes (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3).
uint64_t fnv1a_64(std::string_view bytes);

// "{fnv1a of the preview path as 16 lower-case hex digits}-{version}.webp",
// the version through sanitize_file_component, "v" when it is empty:
// ("abc", "1.0 beta") gives "e71fa2190541574b-1.0_beta.webp". A new image
// under an unchanged path and version keeps the name.
std::string catalog_preview_file_name(std::string_view preview, std::string_view version);

// At least 12 bytes, "RIFF" at the start and "WEBP" at byte 8; nothing else
// of the image is looked at.
bool is_webp(std::string_view bytes);

}  // namespace morva_theme_engine
