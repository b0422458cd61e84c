// The relay scripts the editor installs, run by Debian's Python against a
// loopback fake of an image API: the requests they make, where they find
// the image in the answer, how they tell its type, where they read the
// configuration and save the result, and where the key may go. The
// PowerShell script cannot run here; its bytes are checked with the other
// skill files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/common/process.hpp"
#include "src/app/config/config_relay.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::LoopbackRequest;
using testing::LoopbackResource;
using testing::LoopbackServer;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The scripts tell types by leading bytes, so the body after the signature can be plain text. The
// signature itself holds a carriage return and line feed, which also shows whether the bytes
// survive transport unchanged.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
const std::string kJpeg = "\xff\xd8\xff\xe0jpeg-body";

// What one script run left behind. A run that could not be carried out leaves the defaults, so a
// status of 0 alone does not prove that the script ran; `run` has already failed the test in that
// case.
struct ScriptRun {
  uint32_t status = 0;
  std::vector<std::string> out;  // the lines of standard output
  std::string err;
};

// Each test gets its own home folder with the skills installed and a relay file pointing at a
// fresh loopback server. A test routes the answers, starts a script through `run` or
// `relay_generate`, then looks at the saved files and at the requests the server recorded.
class RelayScripts : public ::testing::Test {
 protected:
  // The installed copies are the ones that run, so a failed install ends the test here. The relay
  // file written afterwards is what the scripts read unless a test replaces or removes it.
  void SetUp() override {
    ASSERT_TRUE(install_imagegen_relay_skill(morva_home / "config.toml"));
    relay(base(), "sk-script-key", "img-model");
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}/v1", server.http_port()); }
  // The same server under another name: another origin.
  std::string other_origin(std::string_view path) const {
    return fmt::format("http://localhost:{}{}", server.http_port(), path);
  }
  // The slash appended to `base_url` is deliberate: the routes are registered with single slashes,
  // so a script has to drop it before joining its path. With it kept, `/v1/` plus
  // `/images/generations` would ask for `/v1//images/generations`, which has no route.
  void relay(const std::string& base_url, const std::string& key, const std::string& model) {
    write_file(morva_home / "imagegen-relay.json",
               json::compact(Json{{"api_key", key}, {"base_url", base_url + "/"}, {"model", model}}));
  }
  // The path lies under `morva_home` whatever MORVA_HOME a run is given, so a test can point the
  // script at another home and see that configuration and output follow the variable, not the
  // script's own place.
  fs::path script(std::string_view path) const { return morva_home / "skills" / std::string(path); }

  // Runs a script with HOME and MORVA_HOME as given (nullopt: unset), from
  // `folder` when given.
  ScriptRun run(std::string_view path, std::vector<std::string> args, std::optional<std::string> morva = std::nullopt,
                std::optional<fs::path> folder = std::nullopt) {
    morva_engine::Command command;
    command.program = "/bin/sh";
    // With `sh -c`, the first argument after the command text becomes `$0`, here the folder, and
    // the rest become `$@`, the script and its arguments. They reach the shell as parameters, not
    // as text to parse, so spaces and quotes in them need no escaping. `exec` puts Python in the
    // shell's place, so the status is Python's own.
    command.args = {"-c", "cd \"$0\" && exec python3 \"$@\"", (folder ? *folder : scratch.path()).string(),
                    script(path).string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = {{"HOME", home.string()}};
    if (morva) command.env.emplace_back("MORVA_HOME", *morva);
    // Proxy settings of the machine running the tests would otherwise send the loopback requests
    // elsewhere. MORVA_HOME has to stay first in this list, because the line that keeps it for a
    // given value erases the first entry.
    command.env_removed = {"MORVA_HOME", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    // A variable that is both set and listed for removal would be contradictory, so the removal
    // goes when the test gives a value. Without a value it stays, and a MORVA_HOME inherited from
    // the developer's shell cannot leak in.
    if (morva) command.env_removed.erase(command.env_removed.begin());
    morva_engine::ProcessLimits limits;
    limits.total_deadline = std::chrono::seconds(60);
    auto output = morva_engine::run_with_watchdog(command, limits);
    // An ASSERT cannot be used in a function that returns a value, hence the explicit return
    // below. The message is built only when the check fails, so `error()` is not called on a good
    // result.
    EXPECT_TRUE(output) << output.error().to_string();
    ScriptRun result;
    if (!output) return result;
    result.status = output->status;
    result.err = output->std_err;
    // Blank lines are dropped, so the final newline adds no entry and the tests can count lines
    // exactly. The pieces are views into `output`, and `emplace_back` copies them before it goes
    // away.
    for (std::string_view line : text::split(output->std_out, '\n'))
      if (!line.empty()) result.out.emplace_back(line);
    return result;
  }
  ScriptRun relay_generate(std::optional<std::string> morva) {
    return run("imagegen-relay/scripts/imagegen_relay.py", {"generate", "--prompt", "a red cup"}, std::move(morva));
  }

  // The one image the relay script saved, checked against its printed lines.
  std::string saved(const ScriptRun& r, const fs::path& folder, std::string_view extension) {
    EXPECT_EQ(r.status, 0u) << r.err;
    // The lines are indexed below, so any other count has to return first. The empty string
    // returned then also differs from the image bytes a caller expects.
    if (r.out.size() != 2) {
      ADD_FAILURE() << "output lines: " << r.out.size() << " " << r.err;
      return {};
    }
    const fs::path path(r.out[1]);
    EXPECT_EQ(r.out[0], "![preview](" + r.out[1] + ")");
    EXPECT_EQ(path.parent_path(), folder);
    // The doubled backslash escapes the dot that the extension starts with: `.png` gives the
    // pattern `image-[0-9a-f]{12}\.png`, which takes a name with exactly twelve lowercase hex
    // digits.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("image-[0-9a-f]{12}\\" + std::string(extension))))
        << path;
    return fs::exists(path) ? read_file(path) : std::string();
  }

  // Members are initialised in the order they are declared, and each path below is built from an
  // earlier one, so this order must stay. Destruction runs the other way, so the server goes
  // before the scratch folder it was given.
  ScratchDir scratch;
  fs::path home = scratch.path() / "home";
  fs::path morva_home = home / ".morva";
  fs::path relay_out = morva_home / "generated_images" / "relay";
  LoopbackServer server{scratch.path() / "server"};
};

TEST_F(RelayScripts, GenerateSendsThePromptAndModelAsJsonWithTheKey) {
  server.route("/v1/images/generations",
               LoopbackResource::bytes(json::compact(Json{{"data", {{{"b64_json", text::base64_encode(kPng)}}}}})));
  EXPECT_EQ(saved(relay_generate(morva_home.string()), relay_out, ".png"), kPng);
  const auto requests = server.requests();
  // The count shows that an image embedded in the answer costs no second request, and it guards
  // the indexing below. Comparing the whole parsed body, not single fields, also catches an extra
  // field.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-script-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(*json::parse(requests[0].body), Json({{"prompt", "a red cup"}, {"model", "img-model"}}));
}

TEST_F(RelayScripts, TheImageIsFoundWhereverTheAnswerPutsIt) {
  server.route("/v1/img/same.png", LoopbackResource::bytes(kPng));
  server.route("/elsewhere.jpg", LoopbackResource::bytes(kJpeg));
  const std::string png64 = text::base64_encode(kPng);
  // The accepted shapes vary the key, the nesting and the form: a bare string in a list, a data
  // URL, an object around the URL. Two show the search going on: a first `data` entry without an
  // image is passed over, and a blank `b64_json` gives way to the `url` beside it.
  const struct {
    Json answer;
    std::string extension;  // empty: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {{{"data", {{{"b64_json", png64}}}}}, ".png", ""},
      {{{"data", {{{"revised_prompt", "x"}}, {{"base64", png64}}}}}, ".png", ""},
      {{{"images", {png64}}}, ".png", ""},
      {{{"output", "data:image/png;base64," + png64}}, ".png", ""},
      {{{"image_base64", png64}}, ".png", ""},
      {{{"result", {{"images", {{{"image", png64}}}}}}}, ".png", ""},
      {{{"data", {{{"url", base() + "/img/same.png"}}}}}, ".png", ""},
      {{{"result", {{"images", {{{"image_url", {{"url", other_origin("/elsewhere.jpg")}}}}}}}}}, ".jpg", ""},
      {{{"data", {{{"b64_json", "  "}, {"url", other_origin("/elsewhere.jpg")}}}}}, ".jpg", ""},
      {Json::object(), "", "Image API response did not contain an image payload"},
      {{{"data", Json::array()}}, "", "Image API response did not contain an image payload"},
      {{{"data", {{{"url", "ftp://files.example/a.png"}}}}}, "", "Image API returned an unsupported image URL"},
      {{{"data", {{{"url", "/relative.png"}}}}}, "", "Image API returned an unsupported image URL"},
      {{{"data", {{{"b64_json", "not*base64"}}}}}, "", "Image API returned invalid base64 image data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.answer));
    // Routing the same path again replaces the answer, so each case sees its own. The two image
    // routes set up before the loop stay in place for the answers that carry a URL.
    server.route("/v1/images/generations", LoopbackResource::bytes(json::compact(c.answer)));
    const ScriptRun r = relay_generate(std::nullopt);
    if (c.extension.empty()) {
      EXPECT_EQ(r.status, 1u);
      EXPECT_EQ(r.err, c.refusal + "\n");
      EXPECT_TRUE(r.out.empty());
    } else {
      EXPECT_EQ(saved(r, relay_out, c.extension), c.extension == ".png" ? kPng : kJpeg);
    }
    EXPECT_EQ(r.err.find("sk-script-key"), std::string::npos);
    // An error must not echo the payload any more than the key. Twelve base64 characters stand for
    // nine bytes, here the eight of the PNG signature and the first of the body, enough to
    // recognise it.
    EXPECT_EQ(r.err.find(png64.substr(0, 12)), std::string::npos);
  }
}

TEST_F(RelayScripts, TheTypeIsToldByTheFirstBytes) {
  // Samples with NUL bytes need an explicit length, or the string would end at the first one. The
  // AVIF literals are split because the `f` after `\x1c` would be read as another hex digit. The
  // refused samples are near misses: RIFF with a WAVE form, and a PNG marker without the rest of
  // its signature.
  const std::pair<std::string, std::string> cases[] = {
      {kPng, ".png"},
      {kJpeg, ".jpg"},
      {"GIF87a-body", ".gif"},
      {"GIF89a-body", ".gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ".webp"},
      {std::string("\0\0\0\x1c"
                   "ftypavif-body",
                   16),
       ".avif"},
      {std::string("\0\0\0\x1c"
                   "ftypavis-body",
                   16),
       ".avif"},
      {"BM-a-bitmap", ""},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
      {"\x89PNG-short", ""},
      {"", ""},
  };
  for (const auto& [bytes, extension] : cases) {
    SCOPED_TRACE(extension + " " + text::base64_encode(bytes));
    server.route("/v1/images/generations",
                 LoopbackResource::bytes(json::compact(Json{{"data", {{{"b64_json", text::base64_encode(bytes)}}}}})));
    const ScriptRun r = relay_generate(std::nullopt);
    if (extension.empty()) {
      EXPECT_EQ(r.status, 1u);
      // Empty bytes encode to an empty string, which counts as no payload at all, so that case
      // gets the message for a missing image and not the one for an unknown type.
      EXPECT_EQ(r.err, bytes.empty() ? "Image API response did not contain an image payload\n"
                                     : "Image API payload is not a supported image file\n");
    } else {
      EXPECT_EQ(saved(r, relay_out, extension), bytes);
    }
  }
}

TEST_F(RelayScripts, EditSendsTheImagesAsMultipartFieldsInOrder) {
  server.route("/v1/images/edits",
               LoopbackResource::bytes(json::compact(Json{{"data", {{{"b64_json", text::base64_encode(kPng)}}}}})));
  write_file(scratch.path() / "a.png", kPng);
  // The capital extension checks that the type lookup ignores case while the file name is sent as
  // it is: the part below says `image/jpeg` and still `b.JPG`.
  write_file(scratch.path() / "b.JPG", kJpeg);
  write_file(scratch.path() / "c.bmp", "BM");
  const std::string a = (scratch.path() / "a.png").string(), b = (scratch.path() / "b.JPG").string();
  const std::string edit = "imagegen-relay/scripts/imagegen_relay.py";

  EXPECT_EQ(saved(run(edit, {"edit", "--prompt", "make it blue", "--input", a}), relay_out, ".png"), kPng);
  EXPECT_EQ(saved(run(edit, {"edit", "--prompt", "combine", "--input", b, "--input", a}), relay_out, ".png"), kPng);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::regex content_type("multipart/form-data; boundary=(----ilvo-image-edit-[0-9a-f]{32})");
  // Splits a multipart body into one "headers => content" string per part. It cuts at the boundary
  // taken from the header, not at line ends, because the PNG bytes contain a line break of their
  // own.
  const auto parts = [&](const LoopbackRequest& request) {
    std::smatch m;
    const std::string type = request.header("content-type");
    EXPECT_TRUE(std::regex_match(type, m, content_type)) << type;
    std::vector<std::string> described;
    // In the body each delimiter is the header's boundary with two more dashes in front, and the
    // closing one has two dashes after it as well. The loop stops at that closing form.
    const std::string boundary = "--" + m[1].str();
    size_t at = request.body.find(boundary);
    while (at != std::string::npos) {
      const size_t start = at + boundary.size();
      if (request.body.compare(start, 2, "--") == 0) break;
      const size_t next = request.body.find(boundary, start);
      // Two line ends are cut off, the one after this boundary and the one before the next, two
      // bytes each. With `start` at 50 and `next` at 100, the part begins at 52 and is 46 bytes
      // long, ending just before the line end at 98.
      const std::string part = request.body.substr(start + 2, next - start - 4);
      const size_t blank = part.find("\r\n\r\n");
      described.push_back(part.substr(0, blank) + " => " + part.substr(blank + 4));
      at = next;
    }
    EXPECT_TRUE(request.body.ends_with(boundary + "--\r\n"));
    return described;
  };
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, "/v1/images/edits");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-script-key");
  }
  // A single input goes out under the name `image`; with two, as in the next check, each is named
  // `image[]` and they keep the order of the command line. The text fields come before the images
  // in both.
  EXPECT_EQ(parts(requests[0]), (std::vector<std::string>{
                                    "Content-Disposition: form-data; name=\"model\" => img-model",
                                    "Content-Disposition: form-data; name=\"prompt\" => make it blue",
                                    "Content-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
                                    "Content-Type: image/png => " +
                                        kPng,
                                }));
  EXPECT_EQ(parts(requests[1]), (std::vector<std::string>{
                                    "Content-Disposition: form-data; name=\"model\" => img-model",
                                    "Content-Disposition: form-data; name=\"prompt\" => combine",
                                    "Content-Disposition: form-data; name=\"image[]\"; filename=\"b.JPG\"\r\n"
                                    "Content-Type: image/jpeg => " +
                                        kJpeg,
                                    "Content-Disposition: form-data; name=\"image[]\"; filename=\"a.png\"\r\n"
                                    "Content-Type: image/png => " +
                                        kPng,
                                }));

  ScriptRun r = run(edit, {"edit", "--prompt", "p"});
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.err, "edit 需要至少一个 --input 图片路径\n");
  r = run(edit, {"edit", "--prompt", "p", "--input", (scratch.path() / "c.bmp").string()});
  EXPECT_EQ(r.err, "参考图片仅支持 PNG、JPEG、WebP 或 GIF\n");
  // The count is still that of the two good edits, so a missing input and an unsupported one are
  // refused before anything is sent.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RelayScripts, TheMorvaHomeIsMorvaHomeWhenAbsoluteElseTheUsersDotMorva) {
  server.route("/v1/images/generations",
               LoopbackResource::bytes(json::compact(Json{{"data", {{{"b64_json", text::base64_encode(kPng)}}}}})));
  // The manager wrote the relay file into another MORVA_HOME.
  const fs::path other = scratch.path() / "elsewhere";
  ASSERT_TRUE(install_imagegen_relay_skill(other / "config.toml"));
  // This address has no trailing slash, unlike the one from `relay`, and both forms have to work.
  // The empty model makes the script fall back to its built-in name, which the request body shows.
  write_file(other / "imagegen-relay.json",
             json::compact(Json{{"api_key", "sk-other"}, {"base_url", base()}, {"model", ""}}));
  EXPECT_EQ(saved(relay_generate(other.string()), other / "generated_images" / "relay", ".png"), kPng);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-other");
  EXPECT_EQ(json::parse(server.requests().back().body)->at("model"), "vqz-image-2");

  // A relative MORVA_HOME is treated as if it were unset, not resolved against the working folder.
  // Both runs must use the key and the output folder under HOME.
  for (const std::optional<std::string>& unset_or_relative :
       {std::optional<std::string>(), std::optional<std::string>("rel/dir")}) {
    EXPECT_EQ(saved(relay_generate(unset_or_relative), relay_out, ".png"), kPng);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-script-key");
  }

  // No file, a broken one, an incomplete one.
  const fs::path empty = scratch.path() / "empty";
  ScriptRun r = relay_generate(empty.string());
  EXPECT_EQ(r.err, fmt::format("独立生图 API 尚未配置：{}\n", (empty / "imagegen-relay.json").string()));
  // A file without `base_url` gets the same message as no file at all.
  write_file(empty / "imagegen-relay.json", R"({"api_key":"sk"})");
  r = relay_generate(empty.string());
  EXPECT_EQ(r.err, fmt::format("独立生图 API 尚未配置：{}\n", (empty / "imagegen-relay.json").string()));
  // Here both fields are present but the key is only a space. It is trimmed before the check, and
  // the message now says incomplete, not unconfigured.
  write_file(empty / "imagegen-relay.json", R"({"api_key":" ","base_url":"https://a"})");
  r = relay_generate(empty.string());
  EXPECT_EQ(r.err, "独立生图 API 配置不完整\n");
  EXPECT_EQ(r.status, 1u);
}

TEST_F(RelayScripts, TheKeyGoesOnlyToTheApisOriginAlsoAcrossRedirects) {
  server.route("/v1/same.png", LoopbackResource::bytes(kPng));
  server.route("/v1/away", LoopbackResource::redirect(other_origin("/landed.png")));
  server.route("/v1/stay", LoopbackResource::redirect(base() + "/same.png"));
  server.route("/landed.png", LoopbackResource::bytes(kPng));
  // The four ways to an image: directly at the API's origin, directly at another, and through a
  // redirect from the API's origin that leaves it or stays on it.
  const std::string urls[] = {base() + "/same.png", other_origin("/landed.png"), base() + "/away", base() + "/stay"};
  for (const std::string& url : urls) {
    server.route("/v1/images/generations", LoopbackResource::bytes(json::compact(Json{{"data", {{{"url", url}}}}})));
    for (const std::string script :
         {"imagegen-relay/scripts/imagegen_relay.py", "ecom-single-image/scripts/generate_image.py"}) {
      SCOPED_TRACE(script + " " + url);
      // The server's record grows over the whole test, so the count before the run marks where
      // this run's requests begin.
      const size_t before = server.requests().size();
      const ScriptRun r =
          script.starts_with("imagegen")
              ? relay_generate(std::nullopt)
              : run(script, {"--prompt", "p", "--mode", "sync", "--output-dir", (scratch.path() / "out").string()});
      ASSERT_EQ(r.status, 0u) << r.err;
      const auto requests = server.requests();
      for (size_t i = before; i < requests.size(); ++i) {
        // Ownership is read from the Host header, since one server answers for both names. The key
        // must be present on requests to the API's own origin and absent from the others,
        // including the request that follows a redirect away.
        const bool own = requests[i].header("host") == fmt::format("127.0.0.1:{}", server.http_port());
        EXPECT_EQ(requests[i].header("authorization"), own ? "Bearer sk-script-key" : "") << requests[i].target;
      }
    }
  }
  // Two of the four URLs end at this path and two scripts fetch each, which makes four. Without
  // this check the loop above could pass even if no request had gone to the other origin.
  EXPECT_GE(server.hits("/landed.png"), 4u);
}

TEST_F(RelayScripts, GenerateImageSyncSendsItsFieldsAndSavesEveryImage) {
  write_file(scratch.path() / "ref.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  server.route("/v1/img.jpg", LoopbackResource::bytes(kJpeg));
  server.route("/v1/images/generations",
               LoopbackResource::bytes(json::compact(
                   Json{{"data", {{{"b64_json", text::base64_encode(kPng)}}, {{"url", base() + "/img.jpg"}}}}})));
  const fs::path out = scratch.path() / "out";
  write_file(scratch.path() / "prompt.txt", "  a hero shot\n");
  // No `--mode` is given. The size goes out in pixels as typed, while the async test below sees
  // its pixel size turned into a ratio. The padded prompt file must arrive trimmed, as the body
  // comparison shows.
  const ScriptRun r =
      run("ecom-single-image/scripts/generate_image.py",
          {"--prompt-file", (scratch.path() / "prompt.txt").string(), "--image", (scratch.path() / "ref.webp").string(),
           "--size", "1024x1024", "--quality", "high", "--n", "2", "--output-dir", out.string()});
  ASSERT_EQ(r.status, 0u) << r.err;
  ASSERT_EQ(r.out.size(), 3u);
  EXPECT_EQ(r.out[0], "生成完成：");
  // The number at the end counts the images of one run from 01, and each takes its extension from
  // its own bytes, so one answer can yield a `.png` and a `.jpg`.
  EXPECT_TRUE(std::regex_match(r.out[1], std::regex(out.string() + "/image-\\d{8}-\\d{6}-01\\.png")));
  EXPECT_TRUE(std::regex_match(r.out[2], std::regex(out.string() + "/image-\\d{8}-\\d{6}-02\\.jpg")));
  EXPECT_EQ(read_file(r.out[1]), kPng);
  EXPECT_EQ(read_file(r.out[2]), kJpeg);
  const auto request = server.requests().front();
  EXPECT_EQ(request.header("authorization"), "Bearer sk-script-key");
  EXPECT_TRUE(request.header("user-agent").starts_with("Mozilla/5.0"));
  EXPECT_EQ(*json::parse(request.body),
            Json({{"model", "img-model"},
                  {"prompt", "a hero shot"},
                  {"n", 2},
                  {"size", "1024x1024"},
                  {"quality", "high"},
                  {"images",
                   {{{"image_url",
                      "data:image/webp;base64," + text::base64_encode(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16))}}}}}));

  const ScriptRun empty = run("ecom-single-image/scripts/generate_image.py", {"--prompt", "  "});
  EXPECT_EQ(empty.status, 1u);
  EXPECT_EQ(empty.err, "错误：prompt 不能为空。\n");
}

TEST_F(RelayScripts, GenerateImageAsyncSubmitsATaskAndPollsIt) {
  server.route("/v1/img.png", LoopbackResource::bytes(kPng));
  server.route("/v1/images/generations", LoopbackResource::bytes(R"({"code":200,"data":[{"task_id":"task-7"}]})"));
  // The answers are served in turn, one per request: the first poll finds the task still running
  // and the second finds it done.
  server.route(
      "/v1/tasks/task-7",
      std::vector<LoopbackResource>{
          LoopbackResource::bytes(R"({"data":{"status":"processing"}})"),
          LoopbackResource::bytes(json::compact(
              Json{{"data", {{"status", "completed"}, {"result", {{"images", {{{"url", {base() + "/img.png"}}}}}}}}}})),
      });
  const fs::path out = scratch.path() / "out";
  // No wait before the first poll and a hundredth of a second between polls keep the test short.
  const std::vector<std::string> flags = {"--mode",          "async", "--first-poll-after", "0",
                                          "--poll-interval", "0.01",  "--output-dir",       out.string()};
  std::vector<std::string> args = {"--prompt", "p", "--size", "1536x1024", "--resolution", "4k"};
  args.insert(args.end(), flags.begin(), flags.end());
  ScriptRun r = run("ecom-single-image/scripts/generate_image.py", args);
  ASSERT_EQ(r.status, 0u) << r.err;
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(read_file(r.out[1]), kPng);
  EXPECT_EQ(server.hits("/v1/tasks/task-7"), 2u);
  // The size is sent as a ratio here: 1536 and 1024 divided by 512 give 3 and 2. `n` was not
  // passed, so 1 is the script's default.
  EXPECT_EQ(*json::parse(server.requests().front().body),
            Json({{"model", "img-model"}, {"prompt", "p"}, {"n", 1}, {"size", "3:2"}, {"resolution", "4k"}}));

  // A pixel size the table does not know, a refused task, a failed one.
  args = {"--prompt", "p", "--size", "1000x1000"};
  args.insert(args.end(), flags.begin(), flags.end());
  r = run("ecom-single-image/scripts/generate_image.py", args);
  EXPECT_EQ(r.err, "错误：不支持的尺寸：1000x1000\n");
  // The refusal is carried by the `code` in the body, so the script has to read it before it looks
  // for a task id. The `message` beside it becomes the end of the error.
  server.route("/v1/images/generations", LoopbackResource::bytes(R"({"code":500,"message":"busy"})"));
  args = {"--prompt", "p"};
  args.insert(args.end(), flags.begin(), flags.end());
  r = run("ecom-single-image/scripts/generate_image.py", args);
  EXPECT_EQ(r.err, "错误：提交图片任务失败：busy\n");
  server.route("/v1/images/generations", LoopbackResource::bytes(R"({"code":200,"data":[{"task_id":"t8"}]})"));
  server.route("/v1/tasks/t8", LoopbackResource::bytes(R"({"data":{"status":"failed","error":"nsfw"}})"));
  r = run("ecom-single-image/scripts/generate_image.py", args);
  EXPECT_EQ(r.err, "错误：图片任务失败：nsfw\n");
}

TEST_F(RelayScripts, GenerateImageReadsADotEnvOnlyWhenNamed) {
  // With the relay file gone the script has no configuration from that side, so whatever it finds
  // must come from an env file.
  fs::remove(morva_home / "imagegen-relay.json");
  // A second server that only the project's `.env` names. A request arriving here would mean that
  // the script had picked that file up by itself.
  LoopbackServer trap{scratch.path() / "trap"};
  // The run starts in `sub` while the `.env` lies one folder above, where a search up through the
  // parents would meet it.
  const fs::path project = scratch.path() / "project" / "sub";
  fs::create_directories(project);
  write_file(project.parent_path() / ".env",
             fmt::format("IMG_BASE_URL=http://127.0.0.1:{}/v1\nIMG_API_KEY=sk-project\n", trap.http_port()));
  const std::vector<std::string> args = {
      "--prompt", "p", "--mode", "sync", "--output-dir", (scratch.path() / "out").string()};
  ScriptRun r = run("ecom-single-image/scripts/generate_image.py", args, std::nullopt, project);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.err, "错误：缺少图片 API 地址，请设置 IMG_BASE_URL、TAVREN_BASE_URL、TAVREN_API_BASE、BASE_URL\n");
  EXPECT_TRUE(trap.requests().empty());

  server.route("/v1/images/generations",
               LoopbackResource::bytes(json::compact(Json{{"data", {{{"b64_json", text::base64_encode(kPng)}}}}})));
  // Covers the forms the parser has to accept: a comment line, an `export` prefix, double and
  // single quotes, and a bare value. The slash inside the first pair of quotes has to be trimmed
  // as well.
  write_file(scratch.path() / "mine.env", fmt::format("# mine\nexport IMG_BASE_URL=\"{}/\"\nIMG_API_KEY='sk-env'\n"
                                                      "IMG_MODEL=env-model\n",
                                                      base()));
  std::vector<std::string> named = args;
  named.insert(named.end(), {"--env-file", (scratch.path() / "mine.env").string()});
  r = run("ecom-single-image/scripts/generate_image.py", named, std::nullopt, project);
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-env");
  EXPECT_EQ(json::parse(server.requests().back().body)->at("model"), "env-model");
}

}  // namespace
}  // namespace morva
