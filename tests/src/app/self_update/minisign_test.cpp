/*
 * Exercises reading, decoding and checking minisign keys and signatures with key pairs generated
 * for each test. Files made by MinisignKeyPair are split into lines, altered and joined again,
 * then handed to the parsers or to verify and verify_file. Malformed text must fail while parsing,
 * whereas tampered but well-formed files must parse and then fail in verify with a particular
 * reason. The reasons expected also pin the order in which verify makes its checks.
 */
#include "src/app/self_update/minisign.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/scratch.hpp"

namespace morva::minisign {
namespace {

using testing::MinisignKeyPair;
using Form = MinisignKeyPair::Form;

// The four lines of a signature file, to take apart and put back together.
std::vector<std::string> lines(const std::string& file) {
  // Empty pieces are dropped, so the final line feed adds no extra entry. In a signature file,
  // index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
  // signature.
  std::vector<std::string> out;
  for (std::string_view line : text::split(file, '\n'))
    if (!line.empty()) out.emplace_back(line);
  return out;
}
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += part + "\n";
  return out;
}

// Decodes line `index`, lets `edit` change the bytes, encodes it again.
std::string edit_line(const std::string& file, size_t index, const std::function<void(std::string&)>& edit) {
  // Works for indexes 1 and 3 of a signature file, which hold base64. The comment lines at 0 and 2
  // are plain text, so change those through lines and join instead.
  std::vector<std::string> parts = lines(file);
  std::string bytes = base64_decode(parts[index]).value();
  edit(bytes);
  parts[index] = base64_encode(bytes);
  return join(parts);
}

TEST(Minisign, PublicKeySettingIsTheBase64OfTheKeyFile) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const std::string setting = pair.public_key_setting();
  // The comment line takes 56 characters and a line feed. The key line encodes 2 + 8 + 32 = 42
  // bytes as 56 characters, plus a line feed. That makes 114 bytes, and their base64 is 114 / 3 *
  // 4 = 152 characters.
  EXPECT_EQ(setting.size(), 152u);

  auto key = decode_public_key_setting(setting);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id, pair.key_id);
  EXPECT_EQ(key->key, pair.public_key);
  EXPECT_TRUE(pair.public_key_file().starts_with("untrusted comment: minisign public key: " + key_id_hex(pair.key_id)));
}

TEST(Minisign, RefusesMalformedPublicKeys) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const std::string key_line = lines(pair.public_key_file())[1];
  std::string wrong_algorithm = base64_decode(key_line).value();
  // A public key starts with the bytes "Ed". Changing the second to 'D' gives "ED", which marks a
  // prehashed signature, so the length stays right and the marker alone is wrong.
  wrong_algorithm[1] = 'D';
  const std::string cases[] = {
      "",
      "not base64!",
      base64_encode("untrusted comment: x\n"),  // no key line
      base64_encode("untrusted comment: x\n" + base64_encode("short") + "\n"),
      base64_encode("untrusted comment: x\n" + base64_encode(wrong_algorithm) + "\n"),
      base64_encode("comment: x\n" + key_line + "\n"),  // not a minisign comment
      base64_encode(key_line),                          // the bare key line is not the setting
  };
  for (const std::string& setting : cases) EXPECT_FALSE(decode_public_key_setting(setting)) << setting;
}

TEST(Minisign, GoodSignaturesVerifyInBothForms) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const PublicKey key = parse_public_key_file(pair.public_key_file()).value();
  // The length must be given, because a string built from the bare literal would stop at the zero
  // byte. It is 11 + 1 + 16 = 28, without the literal's own terminator.
  const std::string data("the package\0with a zero byte", 28);
  for (Form form : {Form::Prehashed, Form::Legacy}) {
    auto signature = parse_signature_file(pair.sign(data, "timestamp:1\tfile:x", form));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->algorithm,
              form == Form::Prehashed ? Signature::Algorithm::Prehashed : Signature::Algorithm::Legacy);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1\tfile:x");
    EXPECT_TRUE(verify(key, *signature, data));
  }
}

TEST(Minisign, CarriageReturnLineEndsAreRead) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const PublicKey key = parse_public_key_file(pair.public_key_file()).value();
  std::string file;
  // The lines from the helper have lost their line feeds, so each one gets a full CR LF here. A
  // carriage return left in a base64 line or in the trusted comment would spoil the check below.
  for (const std::string& line : lines(pair.sign("data"))) file += line + "\r\n";
  auto signature = parse_signature_file(file);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(verify(key, *signature, "data"));
}

TEST(Minisign, EveryTamperingIsRefused) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const MinisignKeyPair other = MinisignKeyPair::generate();
  const PublicKey key = parse_public_key_file(pair.public_key_file()).value();
  const std::string data = "package bytes";
  const std::string good = pair.sign(data);

  // Another key that claims our key id: only the signatures themselves can
  // tell it apart.
  MinisignKeyPair impostor = other;
  // Just the id is replaced; the key material stays that of the other pair. The file therefore
  // passes the key id comparison and has to fail on the signature.
  impostor.key_id = pair.key_id;

  std::vector<std::string> trusted_changed = lines(good);
  // The global signature covers the signature bytes and the trusted comment. The data signature
  // still holds here, so the global check is what must refuse the file.
  trusted_changed[2] = "trusted comment: timestamp:1700000000\tfile:other";

  struct Case {
    const char* name;
    std::string file;
    std::string data;
    const char* reason;
  } cases[] = {
      {"data changed", good, "package bytez", "does not match the data"},
      {"signed by another key", other.sign(data), data, "signed with key"},
      {"another key with our key id", impostor.sign(data), data, "not signed by this key"},
      {"trusted comment changed", join(trusted_changed), data, "not signed by this key"},
      {"global signature changed", edit_line(good, 3, [](std::string& b) { b[5] ^= 1; }), data,
       "not signed by this key"},
      {"signature changed", edit_line(good, 1, [](std::string& b) { b[20] ^= 1; }), data, "not signed by this key"},
      {"key id changed", edit_line(good, 1, [](std::string& b) { b[2] ^= 1; }), data, "signed with key"},
      {"prehashed marked legacy", edit_line(good, 1, [](std::string& b) { b[1] = 'd'; }), data,
       "does not match the data"},
  };
  for (const Case& c : cases) {
    auto signature = parse_signature_file(c.file);
    // Parsing has to succeed for each case, otherwise the refusal below would say nothing about
    // verify.
    ASSERT_TRUE(signature) << c.name << ": " << signature.error();
    auto verdict = verify(key, *signature, c.data);
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_TRUE(verdict.error().starts_with("signature verification failed: ")) << verdict.error();
    EXPECT_NE(verdict.error().find(c.reason), std::string::npos) << c.name << ": " << verdict.error();
  }
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const std::string good = pair.sign("x");
  std::vector<std::string> parts = lines(good);

  // Copies the good parts on each call, so one case's change does not leak into the next.
  auto with = [&](size_t index, std::string line) {
    std::vector<std::string> copy = parts;
    copy[index] = std::move(line);
    return join(copy);
  };
  const std::string cases[] = {
      "",
      join({parts[0], parts[1], parts[2]}),                     // no global signature
      join({parts[0], parts[1], parts[2], parts[3], "extra"}),  // a fifth line
      with(0, "comment: x"),                                    // no untrusted comment
      with(2, "comment: x"),                                    // no trusted comment
      with(1, "%%%"),                                           // not base64
      with(1, base64_encode("EDshort")),                        // too short
      with(3, base64_encode("short")),                          // global signature too short
      edit_line(good, 1, [](std::string& b) { b[0] = 'X'; }),   // unknown algorithm
  };
  for (const std::string& file : cases) EXPECT_FALSE(parse_signature_file(file)) << file;
  EXPECT_FALSE(decode_signature_setting("@@@"));
  // The same wrapping around a good file is accepted, so the refusal above comes from the bad
  // base64.
  EXPECT_TRUE(decode_signature_setting(base64_encode(good)));
}

TEST(Minisign, VerifiesFilesLargerThanOneReadInBothForms) {
  testing::ScratchDir dir;
  const MinisignKeyPair pair = MinisignKeyPair::generate();
  const PublicKey key = parse_public_key_file(pair.public_key_file()).value();
  std::string data;
  // The cast keeps the low byte, giving a pattern that repeats every 256 bytes and includes zero
  // bytes. The largest product, 299,999 * 7 = 2,099,993, fits an int.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  const auto file = dir / "package.bin";
  testing::write_file(file, data);

  for (Form form : {Form::Prehashed, Form::Legacy}) {
    const Signature signature = parse_signature_file(pair.sign(data, "c", form)).value();
    EXPECT_TRUE(verify_file(key, signature, file));
    // Length and all earlier bytes stay the same. The last byte was 2,099,993 mod 256 = 25 and
    // becomes '!' (33), so a reader that lost the end of the file would miss the change.
    testing::write_file(dir / "changed.bin", data.substr(0, data.size() - 1) + "!");
    EXPECT_FALSE(verify_file(key, signature, dir / "changed.bin"));
    // A file that cannot be opened must come back as an error with the usual prefix, not as an
    // exception.
    auto missing = verify_file(key, signature, dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("signature verification failed"));
  }
}

}  // namespace
}  // namespace morva::minisign
