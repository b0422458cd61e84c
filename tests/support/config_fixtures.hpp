/*
 * Builds one list of named TOML texts on the first request and hands the same read-only list to
 * later callers. Most entries are literals, and each is valid TOML with a layout that is easy to
 * damage when rewriting. The CRLF entry is derived from the first text, so the order of the first
 * push matters.
 */
#pragma once
// Test support: managed-app configurations as people write them by hand,
// with comments and uneven layout: the TOML editor's round-trip corpus, the
// configuration view's fixtures and the fuzz targets' seeds.
#include <string>
#include <string_view>
#include <vector>

namespace morva::testing {

// The name is a view and must point at storage that outlives the corpus, such as a literal. The
// text is owned because one entry is computed at run time.
struct ConfigFixture {
  std::string_view name;
  std::string text;
};

// Replaces every "\n" by "\r\n".
inline std::string with_crlf(std::string_view text) {
  // Expects bare "\n" input: "a\nb" becomes "a\r\nb", while an existing "\r\n" would become
  // "\r\r\n".
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline const std::vector<ConfigFixture>& config_corpus() {
  static const std::vector<ConfigFixture> corpus = [] {
    std::vector<ConfigFixture> all;
    // Must stay at index 0, since the "crlf" entry below is made from it.
    all.push_back({"profiles_and_providers", R"(# Morva settings, edited by hand
model = "vqz-5"   # the everyday model
model_provider = "ilvo"
model_reasoning_effort = "medium"
approval_policy="on-request"
sandbox_mode =   "workspace-write"
disable_response_storage = false

[features]
goals = true

[profiles.work]
model = "vqz-5-large"
approval_policy = "never"

[profiles.home]
model = "vqz-mini"

# The providers
[model_providers.ilvo]
name = "ILVO"
base_url = "https://api.ilvo.example/v1"
wire_api = "responses"
requires_tavren_auth = false
http_headers = { "x-tavren-actor-authorization" = "Bearer abc", Accept = "application/json" }

[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:11434/v1"
)"});
    // The parent table [mcp_servers] comes after its own sub-tables, and the args array holds
    // comments, one of them a commented-out element. The Windows path needs single quotes, because
    // a TOML basic string would read its backslashes as escapes.
    all.push_back({"mcp_servers", R"([mcp_servers.files]
command = "npx"
args = [
  "-y",            # no prompt
  "files-server",
  # "--verbose",
  "/home/someone/notes",
]
enabled = true

[mcp_servers.files.env]
FILES_TOKEN = "t-123"
LOG_LEVEL = "debug"

[mcp_servers."search-web"]
url = "https://search.example/mcp"
type = "http"
http_headers = { Authorization = "Bearer s3cr3t" }

[mcp_servers]
inline_one = { command = "uvx", args = ["tool"], env = { KEY = "v" } }
	timeout_ms = 2000

[mcp_servers.off]
enabled = false
command = 'C:\Tools\mcp.exe'
)"});
    // [hooks.options] belongs to the latest [[hooks]] element, the one with event "stop". [a]
    // follows [a.b.c], which TOML allows because the deeper header created it only implicitly.
    all.push_back({"dotted_and_arrays", R"(features.goals = true
features . image_generation = false
model_providers.ilvo.name = "ILVO"
"quoted key" = "value"
'literal key' = 1
site."sub.domain".port = 8080

[[hooks]]
event = "start"
run = ["echo", "hi"]

[[hooks]]
event = "stop"

[hooks.options]
quiet = true

[a.b.c]
deep = 1.5e3

[a]
top = 1979-05-27T07:32:00Z
when = 1979-05-27 07:32:00
day = 1979-05-27
at = 07:32:00
hex = 0xDEAD_BEEF
big = 1_000_000
neg = -inf
flags = [true, false, ]
)"});
    // Lines inside the strings look like headers and keys, so "[x]" and the "shadow" model must
    // not be taken for structure. The value of folded is "one two", and the five quotes ending the
    // quotes line are two of content and three that close.
    all.push_back({"multi_line_strings", R"(instructions = """
[not.a.table]
k = v
  indented "quotes" and \\ backslash
"""
raw = '''
[x]
model = "shadow"
'''
folded = """\
    one \
    two\
    """
quotes = """she said ""hi"""""
tab_key	=	"tabs	inside"

[after]
still = "here"
)"});
    all.push_back({"unicode",
                   "# 配置\n\"名字\" = \"中文 ✓\"\n\"emoji 😀\" = \"\\u00e9\\U0001F600\"\n"
                   "[\"表\".\"子\"]\nk = \"ß\"\n"});
    std::string crlf = with_crlf(all[0].text);
    all.push_back({"crlf", std::move(crlf)});
    all.push_back({"mixed_endings", "a = 1\r\nb = 2\n[t]\r\nc = 3\nd = \"x\"\r\n"});
    // A hex escape takes as many hex digits as follow; "m" is none, so the mark ends at \xBF. A
    // key starting with a to f here would be swallowed by it.
    all.push_back({"bom_without_final_break", "\xEF\xBB\xBFmodel = \"vqz\"\n[mcp_servers.a]\ncommand = \"x\" # last"});
    all.push_back({"comments_only", "# nothing set yet\n\n   # indented comment\n"});
    all.push_back({"super_table_after_sub_tables", R"([mcp_servers.a.env]
K = "1"

[mcp_servers.a]
command = "run"

[mcp_servers.b]
url = "http://127.0.0.1:9000/mcp"

[mcp_servers]
# servers above
)"});
    return all;
  }();
  return corpus;
}

}  // namespace morva::testing
