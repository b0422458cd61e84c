/*
 * Sets up one local HTTPS server per mirror and builds the JSON and image bytes that tests have
 * them send. The servers come first, since their addresses become the mirror bases and the shared
 * curl configuration is made from both. After that, a mirror is chosen by index, 0 or 1, and
 * serving and hit counting build the route through the same helper, so both name the same
 * resource.
 */
#include "tests/support/skin_mirrors.hpp"

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>

namespace morva::testing {

namespace {

// The repository paths of the two real mirrors, below their hosts.
constexpr std::array<std::string_view, 2> kRepositoryPaths{"/pemberlo/morva-app-manager-skins/main",
                                                           "/pemberlow/morva-app-manager-skins/raw/main"};

// Lowest byte first, as RIFF sizes require: 0x0f becomes 0f 00 00 00.
std::string little_endian_32(uint32_t value) {
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

}  // namespace

SkinMirrorServers::SkinMirrorServers(const std::filesystem::path& folder) {
  for (size_t i = 0; i < 2; ++i) {
    servers_[i] = std::make_unique<LoopbackServer>(folder / fmt::format("mirror-{}", i + 1));
    mirrors_.bases[i] = servers_[i]->https_url(kRepositoryPaths[i]);
  }
  // Takes pointers to the servers, so it is made after them; being the last member, it is also
  // destroyed before them.
  curl_ = std::make_unique<CurlTestConfig>(std::vector<const LoopbackServer*>{servers_[0].get(), servers_[1].get()},
                                           folder / "curl");
}

morva_theme_engine::SkinMirrors SkinMirrorServers::with_refusing(size_t mirror) const {
  // Works on a copy, so mirrors() keeps both live bases.
  morva_theme_engine::SkinMirrors out = mirrors_;
  out.bases[mirror] = refusing_base() + std::string(kRepositoryPaths[mirror]);
  return out;
}

std::string SkinMirrorServers::server_path(size_t mirror, std::string_view path) const {
  // Adds the slash itself, so `path` is given without a leading one, as in "index.json".
  return fmt::format("{}/{}", kRepositoryPaths[mirror], path);
}

void SkinMirrorServers::serve(size_t mirror, std::string_view path, LoopbackResource resource) {
  servers_[mirror]->route(server_path(mirror, path), std::move(resource));
}

void SkinMirrorServers::serve(size_t mirror, std::string_view path, std::vector<LoopbackResource> in_turn) {
  servers_[mirror]->route(server_path(mirror, path), std::move(in_turn));
}

void SkinMirrorServers::serve_both(std::string_view path, const LoopbackResource& resource) {
  for (size_t i = 0; i < 2; ++i) serve(i, path, resource);
}

size_t SkinMirrorServers::hits(size_t mirror, std::string_view path) const {
  return servers_[mirror]->hits(server_path(mirror, path));
}

std::string refusing_base() {
  // A port the system gave out and that is closed again at once.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  // Read before closing, since a closed acceptor has no endpoint to ask for.
  const uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return fmt::format("https://127.0.0.1:{}", port);
}

json::Json catalog_entry(const std::string& id, const std::string& sha256, const std::string& pack,
                         const json::Json& extra) {
  json::Json entry = {{"id", id},         {"name", id + " skin"}, {"version", "1.0"},
                      {"sha256", sha256}, {"pack", pack},         {"preview", "previews/" + id + ".webp"}};
  // Applied last, so an extra "version" of "2.0" replaces the "1.0" above, and unknown keys are
  // added.
  for (const auto& [key, value] : extra.items()) entry[key] = value;
  return entry;
}

std::string catalog_document(const std::vector<json::Json>& skins) {
  return json::compact(json::Json{{"skins", skins}});
}

std::string webp_image(bool larger) {
  // Lossless bitstreams written by libwebp for a red pixel and for red,
  // blue, green and white ones.
  static const std::string one("\x2f\x00\x00\x00\x00\x07\x10\xfd\x8f\xfe\x07\x22\xa2\xff\x01\x00", 16);
  // The explicit length is needed because the data contains zero bytes; without it the string
  // would end after three bytes.
  static const std::string four(
      "\x2f\x01\x40\x00\x00\x1f\x20\x10\x48\xde\x1f\x3a\x8d\xf9\x17\x10\x14\xfc\x1f\xdd\xfc\x47\x64\x0f\xe0\x02\x0d"
      "\x11\xfd\x0f\x01\x00",
      32);
  const std::string& bitstream = larger ? four : one;
  // The chunk's size counts its bitstream without the pad byte.
  const std::string chunk_size = little_endian_32(larger ? 0x1f : 0x0f);
  // RIFF pads chunks to an even length: the small image declares 15 bytes but stores 16.
  const std::string chunk = "VP8L" + chunk_size + bitstream;
  // This size leaves out "RIFF" and itself. For the small image the chunk is 8 + 16 = 24 bytes, so
  // it is 28 and the whole file has 36.
  return "RIFF" + little_endian_32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace morva::testing
