// Stand-ins for the macOS system programs in tests: one program under the
// names PlistBuddy, lipo, codesign, spctl, hdiutil, ditto, sw_vers, open and
// pgrep (links in "{state}/bin", the folder MORVA_MACOS_PROGRAMS names),
// which tells them apart by the name it was started under. Each answers as
// the real program would, from the state folder (the parent of "bin") and
// from the files of the bundles themselves, so that a copied bundle keeps
// its facts:
//
//   {bundle}/Contents/Info.plist        an XML property list (PlistBuddy)
//   {bundle}/Contents/MacOS/{exe}       a line "standin-archs: arm64 x86_64"
//                                       names the slices (lipo)
//   {bundle}/Contents/_CodeSignature/CodeResources
//                                       {"team": text or null, "intact": bool,
//                                        "gatekeeper": "accepted" | "rejected"
//                                        | "too-many-files"}
//                                       (codesign, spctl); none: not signed
//   an image file ".dmg"                {"volume": "<folder>"}: attach copies
//                                       the folder to the mount point
//   {state}/processes                   one process a line, "<pid> <command
//                                       line>" or "- <command line>" (pgrep;
//                                       open adds the app it starts)
//   {state}/sw_vers                     the product version (sw_vers)
//   {state}/detach-busy                 while it exists, detach is refused
//   {state}/answers.json                {"<program>[ <first arg>]": {"stdout",
//                                       "stderr", "exitCode"}}: that run answers
//                                       so and does nothing else
//
// Every run is recorded first, as one JSON line {"program", "args",
// "updaterSwitch"} appended to "{state}/received.jsonl", "updaterSwitch" being the
// child's MORVA_SPARKLE_ENABLED or null.
#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/json.hpp"
#include "tests/support/peer_sanitizer_options.hpp"

namespace fs = std::filesystem;
namespace json = morva::json;

namespace {

// Set once at the start of main, before any program function runs. hdiutil, pgrep, open and
// sw_vers find their files under it; the other programs work only from the paths in their
// arguments.
fs::path g_state;

// An empty file gives an empty string, and only a file that can't be opened gives nullopt, so
// callers can tell the two apart.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void append_line(const fs::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // The newline joins the line in one buffer, so a single write carries both.
  const std::string bytes = line + "\n";
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// Hands the code back so that a program can print and finish in one return statement; main passes
// it on as the exit status.
int answer(std::string_view out, std::string_view err, int code) {
  std::cout << out;
  std::cerr << err;
  return code;
}

// A missing file and one that doesn't parse both give nullopt. A caller that must tell them apart
// has to check for the file itself, as hdiutil does.
std::optional<json::Json> read_json(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// ---- PlistBuddy ---------------------------------------------------------------

std::optional<std::string> plist_value(const fs::path& plist, std::string_view key) {
  // Looks only at the top-level dict, where each key element is followed by its value as the next
  // sibling. The first key that matches decides, and a key with nothing after it counts as absent.
  pugi::xml_document doc;
  if (!doc.load_file(plist.c_str())) return std::nullopt;
  for (pugi::xml_node node = doc.child("plist").child("dict").first_child(); node; node = node.next_sibling()) {
    if (std::string_view(node.name()) != "key" || key != node.text().get()) continue;
    const pugi::xml_node value = node.next_sibling();
    if (!value) return std::nullopt;
    const std::string_view type = value.name();
    // A plist boolean is an empty element such as <true/>, so its name is the value and its text
    // would be empty.
    if (type == "true" || type == "false") return std::string(type);
    return std::string(value.text().get());
  }
  return std::nullopt;
}

int plist_buddy(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "-c" || !args[1].starts_with("Print :"))
    return answer("", "Usage: PlistBuddy [-cxh] <file.plist>\n", 1);
  // "Print :" is 7 characters long, so "Print :CFBundleExecutable" leaves "CFBundleExecutable".
  const std::string key = args[1].substr(7);
  // Checked before the lookup because plist_value returns nullopt for an unreadable file as well
  // as for an absent key, and the two need different messages.
  if (!fs::exists(args[2])) return answer("", "File Doesn't Exist, Will Create: " + args[2] + "\n", 1);
  const auto value = plist_value(args[2], key);
  if (!value) return answer("", "Print: Entry, \":" + key + "\", Does Not Exist\n", 1);
  return answer(*value + "\n", "", 0);
}

// ---- bundles ------------------------------------------------------------------

std::optional<json::Json> signature_of(const fs::path& bundle) {
  return read_json(bundle / "Contents" / "_CodeSignature" / "CodeResources");
}

int lipo(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-archs") return answer("", "lipo: unknown flag\n", 1);
  const auto content = read_file(args[1]);
  if (!content) return answer("", "fatal error: lipo: can't open input file: " + args[1] + "\n", 1);
  std::istringstream lines(*content);
  // The first line that begins with the marker wins. The marker has 14 characters, so
  // "standin-archs: arm64 x86_64" prints " arm64 x86_64", with the space after the colon kept.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("standin-archs:")) return answer(line.substr(14) + "\n", "", 0);
  return answer("", "fatal error: lipo: can't figure out the architecture type of: " + args[1] + "\n", 1);
}

int codesign(const std::vector<std::string>& args) {
  if (args.empty()) return answer("", "Usage: codesign -s identity [-fv*] path ...\n", 2);
  // The bundle is the last argument, whatever options come before it. Only the first argument
  // chooses the mode: "--verify" checks the seal, and anything else prints the details.
  const fs::path bundle = args.back();
  if (!fs::is_directory(bundle)) return answer("", bundle.string() + ": No such file or directory\n", 1);
  const auto signature = signature_of(bundle);
  if (!signature) return answer("", bundle.string() + ": code object is not signed at all\n", 1);
  if (args[0] == "--verify") {
    // A signature file without "intact" counts as intact, so a test need only write the member to
    // break the seal.
    if (!signature->value("intact", true))
      return answer("", bundle.string() + ": a sealed resource is missing or invalid\n", 1);
    return answer("", "", 0);
  }
  const std::string identifier =
      plist_value(bundle / "Contents" / "Info.plist", "CFBundleIdentifier").value_or("unknown");
  // A missing "team" becomes null here, and so ends up as "not set" just like an explicit null.
  const json::Json team = signature->value("team", json::Json());
  // The details go to the error stream although the run succeeds, and their lines end in "\r\n": a
  // reader that splits at "\n" alone keeps a "\r" at the end of each value.
  std::string details = "Executable=" + (bundle / "Contents" / "MacOS").string() + "\r\nIdentifier=" + identifier +
                        "\r\nFormat=app bundle with Mach-O universal (x86_64 arm64)\r\n";
  details += "TeamIdentifier=" + (team.is_string() ? team.get<std::string>() : std::string("not set")) + "\r\n";
  return answer("", details, 0);
}

int spctl(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[0] != "--assess") return answer("", "spctl: unknown option\n", 2);
  const fs::path bundle = args[3];
  const auto signature = signature_of(bundle);
  // An unsigned bundle is rejected, while a signed one that says nothing about "gatekeeper" is
  // accepted. Any verdict other than the two tested below also ends as rejected.
  const std::string verdict = signature ? signature->value("gatekeeper", std::string("accepted")) : "rejected";
  if (verdict == "accepted") return answer("", bundle.string() + ": accepted\nsource=Notarized Developer ID\n", 0);
  // Exits with 3 just like a plain rejection, so only the text tells the two apart.
  if (verdict == "too-many-files")
    return answer("", bundle.string() + ": Too Many Open Files while assessing the bundle\n", 3);
  return answer("", bundle.string() + ": rejected\n", 3);
}

// ---- trees --------------------------------------------------------------------

// A copy of the tree with its links (not followed) and its modes.
bool copy_tree(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  // Looks at the link itself rather than what it points to, so a dangling link still counts as
  // existing and is copied.
  const fs::file_status status = fs::symlink_status(from, ec);
  if (ec || !fs::exists(status)) {
    error = from.string() + ": No such file or directory";
    return false;
  }
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to, ec);
  } else if (fs::is_directory(status)) {
    // A directory that already exists is no error, so a copy merges into it. A link, in contrast,
    // fails if its name is taken.
    fs::create_directory(to, ec);
    if (!ec) {
      // If the folder can't be opened, ec is set and the loop body never runs; the check at the
      // end reports it. A failure deeper down returns at once with its own message, and what was
      // copied by then stays.
      for (const auto& entry : fs::directory_iterator(from, ec))
        if (!copy_tree(entry.path(), to / entry.path().filename(), error)) return false;
    }
    // Set after the children are copied: a folder without write permission would otherwise refuse
    // them.
    if (!ec) fs::permissions(to, status.permissions(), ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(to, status.permissions(), ec);
  }
  if (ec) {
    error = to.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// The archive unpacked with its links and modes, as ditto -x -k does.
bool unzip_into(const std::string& archive, const fs::path& into, std::string& error) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    error = "Couldn't read pkzip signature.";
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  bool ok = true;
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    // The upper 16 bits hold the Unix mode: 0x81ED0000 gives 0x81ED, octal 0100755, a regular file
    // with permissions 755.
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    // Read in full before the kind of entry is known, because a link's target is stored as its
    // content.
    std::string content;
    if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)) {
      char buffer[8192];
      for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<size_t>(got));
      zip_fclose(file);
    }
    const fs::path target = into / fs::path(name).relative_path();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (std::string_view(name).ends_with('/')) {
      fs::create_directories(target, ec);
    } else if (S_ISLNK(mode)) {
      fs::create_symlink(content, target, ec);
    } else {
      std::ofstream(target, std::ios::binary) << content;
      // An entry without permission bits keeps the mode the new file was created with, rather than
      // becoming unreadable.
      if (mode & 0777) fs::permissions(target, static_cast<fs::perms>(mode & 07777), ec);
    }
    if (ec) {
      error = target.string() + ": " + ec.message();
      ok = false;
    }
  }
  zip_discard(zip);
  return ok;
}

int ditto(const std::vector<std::string>& args) {
  std::string error;
  // Only this form unpacks an archive. The two-argument form below copies a tree, and every other
  // combination gets the usage text.
  if (args.size() == 4 && args[0] == "-x" && args[1] == "-k") {
    if (!unzip_into(args[2], args[3], error)) return answer("", "ditto: " + error + "\n", 1);
    return 0;
  }
  if (args.size() != 2) return answer("", "Usage: ditto [ <options> ] src [ ... src ] dst\n", 1);
  if (!copy_tree(args[0], args[1], error)) return answer("", "ditto: " + error + "\n", 1);
  return 0;
}

// ---- disk images --------------------------------------------------------------

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  // A missing file reads as no lines, so the first attach and a pgrep without recorded processes
  // need no special case.
  std::istringstream in(read_file(path).value_or(""));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& line : lines) out << line << "\n";
}

int hdiutil(const std::vector<std::string>& args) {
  // One canonical mount point a line. attach adds a line once everything is copied, and detach
  // accepts only paths listed here.
  const fs::path mounts = g_state / "mounts";
  if (args.size() == 7 && args[0] == "attach" && args[4] == "-mountpoint") {
    const fs::path mount = args[5];
    const auto image = read_json(args[6]);
    // read_json has already returned nullopt for a missing image; this check comes first so that
    // it gets its own message instead of "not recognized".
    if (!fs::exists(args[6])) return answer("", "hdiutil: attach failed - No such file or directory\n", 1);
    if (!image || !image->contains("volume")) return answer("", "hdiutil: attach failed - image not recognized\n", 1);
    if (!fs::is_directory(mount)) return answer("", "hdiutil: attach failed - No such file or directory\n", 1);
    std::string error;
    const fs::path volume = (*image)["volume"].get<std::string>();
    // Copies what is in the volume folder, not the folder itself: "App.app" in it becomes
    // "App.app" directly under the mount point.
    for (const auto& entry : fs::directory_iterator(volume))
      if (!copy_tree(entry.path(), mount / entry.path().filename(), error))
        return answer("", "hdiutil: attach failed - " + error + "\n", 1);
    auto lines = read_lines(mounts);
    // Stored in canonical form, and detach does the same to its argument, so a path spelled
    // through a link still matches.
    lines.push_back(fs::weakly_canonical(mount).string());
    write_lines(mounts, lines);
    return answer("/dev/disk4          \tGUID_partition_scheme\t" + mount.string() + "\n", "", 0);
  }
  if (args.size() == 2 && args[0] == "detach") {
    const std::string mount = fs::weakly_canonical(args[1]).string();
    auto lines = read_lines(mounts);
    const auto found = std::find(lines.begin(), lines.end(), mount);
    if (found == lines.end()) return answer("", "hdiutil: detach failed - No such file or directory\n", 1);
    // Tested before anything is removed, so a refused detach leaves both the files and the record
    // in place and can be tried again. Its exit code, 16, differs from the 1 of an unknown mount
    // point.
    if (fs::exists(g_state / "detach-busy")) return answer("", "hdiutil: detach failed - Resource busy\n", 16);
    // Empties the mount point but keeps the folder, which attach requires to exist.
    for (const auto& entry : fs::directory_iterator(mount)) fs::remove_all(entry.path());
    lines.erase(found);
    write_lines(mounts, lines);
    return answer("\"disk4\" ejected.\n", "", 0);
  }
  return answer("", "hdiutil: unknown verb\n", 1);
}

// ---- processes ----------------------------------------------------------------

bool alive(const std::string& pid) {
  // Entries with "-" have no real process behind them and count as running for as long as their
  // line is in the file.
  if (pid == "-") return true;
  // Signal 0 sends nothing and only tests whether the process exists. An error other than ESRCH,
  // such as EPERM for another user's process, still means that it does.
  return ::kill(static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)), 0) == 0 || errno != ESRCH;
}

int pgrep(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-f") return answer("", "usage: pgrep [-f] pattern\n", 2);
  regex_t regex;
  if (regcomp(&regex, args[1].c_str(), REG_EXTENDED | REG_NOSUB) != 0)
    return answer("", "pgrep: invalid regular expression\n", 2);
  std::string pids;
  bool matched = false;
  for (const auto& line : read_lines(g_state / "processes")) {
    // Only the first space separates the fields: "412 /A/App --x y" is process 412 with the
    // command line "/A/App --x y". Lines without a space are skipped.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    if (!alive(pid) || regexec(&regex, line.c_str() + space + 1, 0, nullptr, 0) != 0) continue;
    matched = true;
    // A "-" entry makes the run succeed but has no number to print, so exit code 0 can come with
    // empty output.
    if (pid != "-") pids += pid + "\n";
  }
  regfree(&regex);
  return answer(pids, "", matched ? 0 : 1);
}

int open_app(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[0] != "-n" || args[1] != "-a" || args[3] != "--args")
    return answer("",
                  "Usage: open [-e] [-t] [-f] [-W] [-R] [-n] [-g] [-h] [-s <partial SDK name>][-b <bundle "
                  "identifier>] [-a <application>] [-u URL] [filenames] [--args arguments]\n",
                  1);
  // The recorded line carries the resolved path, so a pattern for pgrep has to match that rather
  // than the spelling given here.
  const fs::path bundle = fs::weakly_canonical(args[2]);
  const auto executable = plist_value(bundle / "Contents" / "Info.plist", "CFBundleExecutable");
  if (!executable) return answer("", "Unable to find application named '" + args[2] + "'\n", 1);
  // Nothing is started; the line in "processes" is all that a later pgrep sees of the app.
  // Arguments are joined with single spaces, so one that contains a space can't be told from two.
  std::string line = "- " + (bundle / "Contents" / "MacOS" / *executable).string();
  for (size_t i = 4; i < args.size(); ++i) line += " " + args[i];
  append_line(g_state / "processes", line);
  return 0;
}

int sw_vers(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "-productVersion") return answer("", "usage: sw_vers [-productVersion]\n", 1);
  const auto version = read_file(g_state / "sw_vers");
  if (!version) return answer("", "sw_vers: unable to read the system version\n", 1);
  // Printed exactly as stored, so a line end appears only if the file has one.
  return answer(*version, "", 0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = argv[0];
  const std::string program = self.filename().string();
  // The path is made absolute without resolving links, since following the link would lead to the
  // shared program and away from "bin". "/s/bin/lipo" gives "/s". The program must be started with
  // a path: a bare name would be taken relative to the working directory.
  g_state = fs::absolute(self).parent_path().parent_path();
  std::vector<std::string> args(argv + 1, argv + argc);

  json::Json record{{"program", program}, {"args", args}};
  const char* updater_switch = std::getenv("MORVA_SPARKLE_ENABLED");
  // null means the variable is not set; a variable set to nothing is recorded as "".
  record["updaterSwitch"] = updater_switch ? json::Json(updater_switch) : json::Json();
  // Written before answers.json is consulted, so runs with a prepared answer are recorded too.
  append_line(g_state / "received.jsonl", json::compact(record));

  if (const auto answers = read_json(g_state / "answers.json")) {
    // The more specific key goes first: for "hdiutil attach ..." an entry "hdiutil attach" wins
    // over "hdiutil", which then covers the other verbs.
    for (const std::string& key : {program + (args.empty() ? "" : " " + args[0]), program}) {
      if (!answers->contains(key)) continue;
      const json::Json& given = (*answers)[key];
      // Members left out default to no output and exit code 0.
      return answer(given.value("stdout", std::string()), given.value("stderr", std::string()),
                    given.value("exitCode", 0));
    }
  }
  if (program == "PlistBuddy") return plist_buddy(args);
  if (program == "lipo") return lipo(args);
  if (program == "codesign") return codesign(args);
  if (program == "spctl") return spctl(args);
  if (program == "ditto") return ditto(args);
  if (program == "hdiutil") return hdiutil(args);
  if (program == "pgrep") return pgrep(args);
  if (program == "open") return open_app(args);
  if (program == "sw_vers") return sw_vers(args);
  // 127 is the code a shell gives for a command it can't find.
  return answer("", program + ": not a macOS program this stand-in plays\n", 127);
}
