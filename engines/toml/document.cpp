/*
 * Edits TOML text while keeping its layout: the document is a doubly linked list of source
 * statements, with a tree of tables above it whose items name their statements by id. Parsing lets
 * toml++ judge the text first, then cuts it into statements and hangs headers and pairs in the
 * tree. An edit changes list and tree together; a new or changed line is stored as a fresh text in
 * owned_ and scanned again, so that a statement's offsets match its text. Printing joins the texts
 * in list order, so untouched lines come out as they were written.
 */
#include "engines/toml/document.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "engines/toml/basic_string.hpp"
#include "engines/toml/scanner.hpp"

namespace morva_toml {

using morva::Expected;

std::string ParseError::to_string() const { return fmt::format("{} (line {}, column {})", description, line, column); }

// toml++ alone decides validity here: its parsed result is dropped, and its exception is turned
// into the error value with the position where the fault begins.
Expected<void, ParseError> check(std::string_view text) {
  try {
    (void)toml::parse(text);
    return {};
  } catch (const toml::parse_error& error) {
    return std::unexpected(
        ParseError{std::string(error.description()), error.source().begin.line, error.source().begin.column});
  }
}

// Matches keys of a single part only: in { a.b = 1 } a search for "a" answers null.
const Value* Value::find(std::string_view key) const {
  for (const InlineEntry& entry : entries)
    if (entry.key.size() == 1 && entry.key.front().name == key) return &entry.value;
  return nullptr;
}

// Small tables are searched in order; from kIndexedFrom entries on the answer comes from index_,
// so a change to entries_ must be followed by index_from. Answers -1 for an absent key.
int Table::position(std::string_view key) const {
  if (entries_.size() < kIndexedFrom) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].key == key) return static_cast<int>(i);
    return -1;
  }
  const auto it = index_.find(key);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

// Indexes the entries from `first` on, once the table is large enough.
void Table::index_from(size_t first) {
  // Below the threshold the index is emptied rather than left stale; the empty index then forces a
  // full rebuild when the table grows again.
  if (entries_.size() < kIndexedFrom) {
    index_.clear();
    return;
  }
  // An empty index means the table has only now reached the threshold: add_entry passes just the
  // last position, but the earlier entries were never indexed.
  if (index_.empty()) first = 0;
  for (size_t i = first; i < entries_.size(); ++i) index_[entries_[i].key] = static_cast<uint32_t>(i);
}

const Item* Table::find(std::string_view key) const {
  const int at = position(key);
  return at < 0 ? nullptr : &entries_[static_cast<size_t>(at)].item;
}

// The pointer leads into entries_, so adding or dropping an entry in this table may leave it
// dangling.
Item* Table::find_mutable(std::string_view key) {
  const int at = position(key);
  return at < 0 ? nullptr : &entries_[static_cast<size_t>(at)].item;
}

namespace {

// An edit that leaves a statement the reader cannot follow is a fault of the
// editor itself, never of the document.
[[noreturn]] void editor_fault(std::string_view what) { throw std::logic_error(fmt::format("TOML editor: {}", what)); }

bool ends_with_line_break(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// A blank line answers false, so a walk upwards over comment lines stops at the first blank one.
bool is_comment_line(const Statement& s) {
  if (s.kind != StatementKind::Trivia) return false;
  const std::string_view content = s.text.substr(0, s.content_end);
  const size_t first = content.find_first_not_of(" \t");
  return first != std::string_view::npos && content[first] == '#';
}

bool is_header(const Statement& s) { return s.kind == StatementKind::Table || s.kind == StatementKind::ArrayTable; }

// Each part is quoted on its own where needed: the path a, b.c gives [a."b.c"], so the dot inside
// the second name does not split it.
std::string header_text(const std::vector<std::string>& path, bool array = false) {
  std::string out = array ? "[[" : "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += key_text(path[i]);
  }
  out += array ? "]]" : "]";
  return out;
}

uint32_t line_of(std::string_view text, size_t offset) {
  return static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
}

}  // namespace

// ---- building ----------------------------------------------------------------

Document::Document() {
  // root_, the parent links and the items hold pointers into tables_, so that container must keep
  // its elements in place as it grows.
  root_ = &tables_.emplace_back();
  owned_.emplace_back();  // the source: none
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Expected<Document, ParseError> Document::parse(std::string text) {
  if (auto checked = check(text); !checked) return std::unexpected(std::move(checked.error()));
  Document doc;
  // The text gets its final home before it is scanned, because the statements keep views into it.
  doc.owned_.front() = std::move(text);
  const std::string_view s = doc.owned_.front();
  size_t p = 0;
  if (s.starts_with("\xEF\xBB\xBF")) {
    doc.bom_ = "\xEF\xBB\xBF";
    p = 3;
  }
  // The first line break decides the ending for lines added later; existing lines keep their own.
  // The lf > 0 test guards the look at the byte before it.
  if (const size_t lf = s.find('\n'); lf != std::string_view::npos && lf > 0 && s[lf - 1] == '\r') doc.eol_ = "\r\n";
  // Pairs ahead of the first header belong to the root; each header then becomes the block for the
  // pairs that follow.
  int block = Table::kRootBlock;
  Table* current = doc.root_;
  while (p < s.size()) {
    auto statement = detail::scan_statement(s, p);
    if (!statement)
      return std::unexpected(ParseError{"the editor cannot follow this layout", line_of(s, statement.error()), 1});
    // Taken before the statement is moved into its node; p moves on by it only after attaching, so
    // an error still names the line where the statement starts.
    const size_t length = statement->text.size();
    const int id = static_cast<int>(doc.statements_.size());
    doc.statements_.push_back(Node{std::move(*statement)});
    doc.link_before(-1, id);
    Node& node = doc.statements_[id];
    bool attached = true;
    if (is_header(node.s)) {
      attached = doc.attach_header(id);
      block = id;
      current = node.table;
    } else if (node.s.kind == StatementKind::KeyValue) {
      node.block = block;
      attached = doc.attach_pair(id, *current);
    }
    if (!attached)
      return std::unexpected(ParseError{"the editor reads this document otherwise than toml++", line_of(s, p), 1});
    p += length;
  }
  return doc;
}

Table& Document::new_table(Table* parent, std::string key) {
  Table& table = tables_.emplace_back();
  table.parent_ = parent;
  table.key_ = std::move(key);
  return table;
}

// The new entry goes last, so only its own position needs indexing.
void Document::add_entry(Table& table, std::string key, Item item) {
  table.entries_.push_back(Entry{std::move(key), std::move(item)});
  table.index_from(table.entries_.size() - 1);
}

void Document::drop_entry(Table& table, std::string_view key) {
  const int at = table.position(key);
  if (at < 0) return;
  // The index entry goes while the key still exists. Entries behind the gap then move down by one,
  // so index_from rewrites positions from there: after dropping 2 out of 0 to 4, the old 3 and 4
  // become 2 and 3.
  table.index_.erase(table.entries_[static_cast<size_t>(at)].key);
  table.entries_.erase(table.entries_.begin() + at);
  table.index_from(static_cast<size_t>(at));
}

// Walks the header's key from the root, creating tables for missing names without giving them a
// header. False means the key runs into something that cannot hold it, such as a plain value.
bool Document::attach_header(int id) {
  Node& node = statements_[id];
  const std::vector<KeyPart>& key = node.s.key;
  Table* table = root_;
  for (size_t i = 0; i + 1 < key.size(); ++i) {
    Item* item = table->find_mutable(key[i].name);
    if (!item) {
      Table& child = new_table(table, key[i].name);
      add_entry(*table, key[i].name, Item{ItemKind::Table, &child, {}, 0});
      table = &child;
    } else if (item->kind == ItemKind::Table) {
      table = item->table;
    } else if (item->kind == ItemKind::ArrayOfTables && !item->elements.empty()) {
      // A path through an array of tables means its latest element: after two [[a]] headers, [a.b]
      // belongs to the second.
      table = item->elements.back();
    } else {
      return false;
    }
  }
  const std::string& last = key.back().name;
  Item* item = table->find_mutable(last);
  if (node.s.kind == StatementKind::ArrayTable) {
    // Each [[name]] header opens a table of its own; the first one also creates the array item,
    // later ones append to it.
    Table& element = new_table(table, last);
    element.header_ = id;
    node.table = &element;
    if (!item) {
      add_entry(*table, last, Item{ItemKind::ArrayOfTables, nullptr, {&element}, 0});
      return true;
    }
    if (item->kind != ItemKind::ArrayOfTables) return false;
    item->elements.push_back(&element);
    return true;
  }
  if (!item) {
    Table& child = new_table(table, last);
    child.header_ = id;
    node.table = &child;
    add_entry(*table, last, Item{ItemKind::Table, &child, {}, 0});
    return true;
  }
  // A table only implied so far gets its header.
  if (item->kind != ItemKind::Table || item->table->header_ >= 0) return false;
  item->table->header_ = id;
  node.table = item->table;
  return true;
}

// Hangs a pair below the table of its section, creating tables for the leading parts of a dotted
// key. The node's block must be set before the call, since those tables record it. A key that is
// already taken answers false.
bool Document::attach_pair(int id, Table& block_table) {
  Node& node = statements_[id];
  const std::vector<KeyPart>& key = node.s.key;
  Table* table = &block_table;
  for (size_t i = 0; i + 1 < key.size(); ++i) {
    Item* item = table->find_mutable(key[i].name);
    if (!item) {
      Table& child = new_table(table, key[i].name);
      child.dotted_block_ = node.block;
      add_entry(*table, key[i].name, Item{ItemKind::Table, &child, {}, 0});
      table = &child;
    } else if (item->kind == ItemKind::Table) {
      // The first block that reaches a table through a dotted key is the one remembered; later
      // ones do not replace it, so set keeps writing new pairs to the same section.
      if (item->table->dotted_block_ == Table::kNoBlock) item->table->dotted_block_ = node.block;
      table = item->table;
    } else {
      return false;
    }
  }
  if (table->find(key.back().name)) return false;
  add_entry(*table, key.back().name, Item{ItemKind::Value, nullptr, {}, static_cast<uint32_t>(id)});
  // The table is the innermost one, while the block remains the section where the line stands: for
  // a.b = 1 under [x], table is a and block is the header of [x].
  node.table = table;
  return true;
}

// Null also when the block's header has been removed, which tells set that a dotted table's old
// section can no longer take a pair.
Table* Document::block_table(int block) const {
  if (block == Table::kRootBlock) return root_;
  if (block < 0 || statements_[block].removed) return nullptr;
  return statements_[block].table;
}

// ---- the list of statements ------------------------------------------------------

int Document::push_statement(std::string text) {
  // Stored first because the statement will view this text. The text must scan as exactly one
  // statement, line ending included; the new node is not yet in the list, so the caller has to
  // link it.
  const std::string_view owned = owned_.emplace_back(std::move(text));
  auto statement = detail::scan_statement(owned, 0);
  if (!statement || statement->text.size() != owned.size()) editor_fault(fmt::format("wrote an unreadable line"));
  const int id = static_cast<int>(statements_.size());
  statements_.push_back(Node{std::move(*statement)});
  return id;
}

// Replaces the statement's text and offsets but keeps its id, links, block and table. The former
// text stays in owned_, so memory grows with each rewrite.
void Document::rescan(int id, std::string text) {
  const std::string_view owned = owned_.emplace_back(std::move(text));
  auto statement = detail::scan_statement(owned, 0);
  if (!statement || statement->text.size() != owned.size()) editor_fault("rewrote a line it cannot read");
  statements_[id].s = std::move(*statement);
}

void Document::link_after(int anchor, int id) {
  Node& node = statements_[id];
  node.prev = anchor;
  // Read before the anchor's own next is overwritten below, or the rest of the list would be lost.
  // An anchor of -1 puts the node at the head.
  node.next = anchor < 0 ? head_ : statements_[anchor].next;
  if (node.next >= 0)
    statements_[node.next].prev = id;
  else
    tail_ = id;
  if (anchor >= 0)
    statements_[anchor].next = id;
  else
    head_ = id;
}

// Here -1 means the end of the list, unlike in link_after, where it means the start. Before the
// head, the head's prev of -1 makes link_after place the node first.
void Document::link_before(int anchor, int id) {
  if (anchor < 0) {
    link_after(tail_, id);
    return;
  }
  link_after(statements_[anchor].prev, id);
}

void Document::unlink(int id) {
  Node& node = statements_[id];
  // A second call for the same id does nothing; without this, the stale links of a removed node
  // would be written into its former neighbours. The tree is untouched, so callers drop the entry
  // themselves.
  if (node.removed) return;
  node.removed = true;
  if (node.prev >= 0)
    statements_[node.prev].next = node.next;
  else
    head_ = node.next;
  if (node.next >= 0)
    statements_[node.next].prev = node.prev;
  else
    tail_ = node.prev;
}

int Document::block_of(int id) const {
  const Node& node = statements_[id];
  if (is_header(node.s)) return id;
  if (node.s.kind == StatementKind::KeyValue) return node.block;
  // Trivia records no block, so the nearest header above decides.
  for (int at = node.prev; at >= 0; at = statements_[at].prev)
    if (is_header(statements_[at].s)) return at;
  return Table::kRootBlock;
}

// The last pair of a block, else its header (none for a root without pairs).
int Document::block_end(int block) const {
  // Since trailing blank and comment lines are not counted, a pair inserted after the answer lands
  // directly below its siblings and above those lines.
  int last = block == Table::kRootBlock ? -1 : block;
  for (int at = block == Table::kRootBlock ? head_ : statements_[block].next; at >= 0 && !is_header(statements_[at].s);
       at = statements_[at].next)
    if (statements_[at].s.kind == StatementKind::KeyValue) last = at;
  return last;
}

// The last pair of a block whose key begins with `prefix` and goes further.
int Document::last_pair_in_block(int block, const std::vector<std::string>& prefix) const {
  int last = -1;
  for (int at = block == Table::kRootBlock ? head_ : statements_[block].next; at >= 0 && !is_header(statements_[at].s);
       at = statements_[at].next) {
    const Statement& s = statements_[at].s;
    // The key must be longer than the prefix: with the prefix a, both a.b = 1 and a.b.c = 1 count,
    // but a = 1 does not. The answer is -1 if nothing matches.
    if (s.kind != StatementKind::KeyValue || s.key.size() <= prefix.size()) continue;
    bool match = true;
    for (size_t i = 0; i < prefix.size() && match; ++i) match = s.key[i].name == prefix[i];
    if (match) last = at;
  }
  return last;
}

// A header's first line: the comment lines right above it, else itself.
int Document::first_header_extent(int header) const {
  int first = header;
  for (int at = statements_[header].prev; at >= 0 && is_comment_line(statements_[at].s); at = statements_[at].prev)
    first = at;
  return first;
}

// A section's last line: the line before the next section's comments, or the
// document's last.
int Document::extent_end(int header) const {
  // For [a], "# note", [b] the extent of [a] ends at its own header, because the comment line
  // belongs to [b].
  for (int at = statements_[header].next; at >= 0; at = statements_[at].next)
    if (is_header(statements_[at].s)) return statements_[first_header_extent(at)].prev;
  return tail_;
}

// A table counts as inside its own subtree; a null node is outside.
bool Document::in_subtree(const Table& table, const Table* node) const {
  for (; node; node = node->parent_)
    if (node == &table) return true;
  return false;
}

// Names only, from the root down, with no array positions: each element of [[a]] has the path a.
// The root's path is empty, so its size is the table's depth.
std::vector<std::string> Document::name_path(const Table& table) const {
  std::vector<std::string> path;
  for (const Table* at = &table; at && at != root_; at = at->parent_) path.push_back(at->key_);
  std::reverse(path.begin(), path.end());
  return path;
}

// The names between the ancestor and the table: for a.b.c = 1 under [x], table b seen from x gives
// a, b. These become the leading parts of a dotted key.
std::vector<std::string> Document::path_from(const Table& table, const Table& ancestor) const {
  std::vector<std::string> path;
  const Table* at = &table;
  for (; at && at != &ancestor; at = at->parent_) path.push_back(at->key_);
  if (!at) editor_fault("a dotted table outside its block");
  std::reverse(path.begin(), path.end());
  return path;
}

std::string Document::indentation_of(int id) const {
  if (id < 0) return {};
  const std::string_view text = statements_[id].s.text;
  return std::string(text.substr(0, text.find_first_not_of(" \t")));
}

// Inserts lines after `anchor` (at the document's start for -1), each with
// the document's line ending; at the end of a text without a final line
// break, the last new line goes without one instead. Answers the last id.
int Document::insert_lines_after(int anchor, const std::vector<std::string>& contents, bool blank_before) {
  bool unterminated_end = false;
  // With no final line break, the new text would run on in the anchor's line. The anchor gets one
  // and the last new line gives its own up: inserting b = 2 after a final a = 1 still ends without
  // a break.
  if (anchor >= 0 && anchor == tail_ && !ends_with_line_break(statements_[anchor].s.text)) {
    rescan(anchor, std::string(statements_[anchor].s.text) + eol_);
    unterminated_end = true;
  }
  std::vector<std::string> lines;
  if (blank_before) lines.emplace_back();
  lines.insert(lines.end(), contents.begin(), contents.end());
  int at = anchor;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    const int id = push_statement(lines[i] + (unterminated_end && last ? "" : eol_));
    link_after(at, id);
    at = id;
  }
  return at;
}

// Inserts lines before `anchor`; answers the id of the first.
int Document::insert_lines_before(int anchor, const std::vector<std::string>& contents, bool blank_after) {
  std::vector<std::string> lines = contents;
  if (blank_after) lines.emplace_back();
  int first = -1;
  for (const std::string& line : lines) {
    const int id = push_statement(line + eol_);
    // Each line goes before the same anchor, hence after the one inserted just before it, which
    // keeps the given order.
    link_before(anchor, id);
    if (first < 0) first = id;
  }
  return first;
}

// ---- printing ----------------------------------------------------------------

// At least the printed text's size: every statement's text lies in the
// owned texts (a removed one's too), so no walk over the statements.
size_t Document::print_size() const {
  size_t size = bom_.size();
  for (const std::string& text : owned_) size += text.size();
  return size;
}

std::string Document::print() const {
  std::string out;
  out.reserve(print_size());
  out += bom_;
  for (int at = head_; at >= 0; at = statements_[at].next) out += statements_[at].s.text;
  return out;
}

// Prints as if the slots held the replacement, leaving the document itself unchanged. The spans
// start just after the equals sign.
std::string Document::print_replacing(std::span<const ValueSlot> slots, std::string_view replacement) const {
  struct Span {
    uint32_t statement, begin, end;
  };
  std::vector<Span> spans;
  spans.reserve(slots.size());
  for (const ValueSlot& slot : slots) {
    const Statement& s = statements_[slot.statement].s;
    // An inline entry's span ends with its value, but a whole pair's runs to content_end, so a
    // trailing comment is replaced too.
    if (slot.entry)
      spans.push_back({slot.statement, slot.entry->eq + 1, slot.entry->value.end});
    else
      spans.push_back({slot.statement, s.eq + 1, s.content_end});
  }
  // Within a statement an enclosing value comes before the entries inside it, so the walk below
  // replaces the outer one and skips the inner ones.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.statement != b.statement ? a.statement < b.statement : a.begin < b.begin;
  });
  // Where each statement's spans begin, for the walk in text order.
  std::vector<uint32_t> first(statements_.size() + 1, static_cast<uint32_t>(spans.size()));
  // Spans are sorted by id while the list may run in another order. Going backwards leaves each
  // statement's lowest index: spans for statements 4, 4, 7 give first[4] = 0 and first[7] = 2.
  // Statements without spans keep spans.size(), which ends the inner loop at once.
  for (size_t i = spans.size(); i-- > 0;) first[spans[i].statement] = static_cast<uint32_t>(i);

  // One space stands in for whatever spacing followed the equals sign, since the span covers that
  // as well.
  const std::string with = " " + std::string(replacement);
  std::string out;
  out.reserve(print_size());
  out += bom_;
  for (int at = head_; at >= 0; at = statements_[at].next) {
    const std::string_view text = statements_[at].s.text;
    uint32_t done = 0;
    for (size_t i = first[static_cast<size_t>(at)]; i < spans.size() && spans[i].statement == static_cast<uint32_t>(at);
         ++i) {
      if (spans[i].begin < done) continue;  // inside a value already replaced
      out += text.substr(done, spans[i].begin - done);
      out += with;
      done = spans[i].end;
    }
    out += text.substr(done);
  }
  return out;
}

// ---- edits -------------------------------------------------------------------

void Document::reattach(Table& table) {
  // Lets a caller go on writing to a table that prune_empty took out of the tree. Its parent may
  // have been pruned with it, so ancestors come back first.
  if (table.attached_ || &table == root_) return;
  Table& parent = *table.parent_;
  reattach(parent);
  if (parent.find(table.key_)) editor_fault("a table came back under a key taken meanwhile");
  add_entry(parent, table.key_, Item{ItemKind::Table, &table, {}, 0});
  table.attached_ = true;
}

void Document::set(Table& table, std::string_view key, std::string_view value_text) {
  reattach(table);
  // Only the bytes of the value change, so spacing and comment survive: port = 80 # web becomes
  // port = 81 # web.
  if (Item* item = table.find_mutable(key); item && item->kind == ItemKind::Value) {
    const Statement& s = statements_[item->statement].s;
    std::string text(s.text.substr(0, s.value.begin));
    text += value_text;
    text += s.text.substr(s.value.end);
    rescan(static_cast<int>(item->statement), std::move(text));
    return;
  }
  // No pruning here: the table may be empty for a moment, and it must stay in the tree for the
  // pair written next.
  if (table.find(key)) remove_item(table, key, /*prune=*/false);

  int block = Table::kNoBlock;
  std::vector<std::string> prefix;
  int anchor = -1;
  if (&table == root_) {
    block = Table::kRootBlock;
    anchor = block_end(block);
  } else if (table.header_ >= 0) {
    block = table.header_;
    anchor = block_end(block);
  } else if (table.dotted_block_ != Table::kNoBlock && block_table(table.dotted_block_)) {
    // The new pair joins its dotted siblings: with a.b = 1 under [x], setting c on a writes a.c
    // after the last pair of that section starting with a. If no sibling is left, it goes to the
    // section's end.
    block = table.dotted_block_;
    prefix = path_from(table, *block_table(block));
    anchor = last_pair_in_block(block, prefix);
    if (anchor < 0) anchor = block_end(block);
  } else {
    materialize_header(table);
    block = table.header_;
    // A header just written has no pairs yet, so the pair goes directly below it.
    anchor = table.header_;
  }

  std::string content = indentation_of(anchor);
  for (const std::string& part : prefix) content += key_text(part) + ".";
  content += key_text(key) + " = " + std::string(value_text);

  int id = -1;
  if (anchor >= 0) {
    id = insert_lines_after(anchor, {content}, false);
  } else {
    // The first pair of the root: above the first section, a blank line
    // between, else at the end.
    int first_header = -1;
    // A root pair written below a header would be read as part of that section.
    for (int at = head_; at >= 0 && first_header < 0; at = statements_[at].next)
      if (is_header(statements_[at].s)) first_header = at;
    if (first_header >= 0)
      id = insert_lines_before(first_header_extent(first_header), {content}, true);
    else
      id = insert_lines_after(tail_, {content}, false);
  }
  // attach_pair reads the block, so it is set first. It then follows the written key from the
  // block's table and reaches the same table through the dotted prefix.
  statements_[id].block = block;
  if (!attach_pair(id, *block_table(block))) editor_fault("a new pair does not fit its table");
}

// Goes through the whole list, as a table's lines may be spread over several sections. Trivia has
// no table and is left out; remove_statements takes it along with a removed header.
std::vector<int> Document::subtree_statements(const Table& table) const {
  std::vector<int> ids;
  // Statements in a row mostly share their table: its answer is kept.
  const Table* last = nullptr;
  bool last_inside = false;
  for (int at = head_; at >= 0; at = statements_[at].next) {
    const Node& node = statements_[at];
    if (!node.table) continue;
    if (node.table != last) {
      last = node.table;
      last_inside = in_subtree(table, node.table);
    }
    if (last_inside) ids.push_back(at);
  }
  return ids;
}

void Document::remove_statements(const std::vector<int>& ids) {
  // The whole set is collected before anything is unlinked, because finding a section's extent
  // relies on the links and headers still being in place.
  std::vector<int> doomed;
  for (const int id : ids) {
    if (!is_header(statements_[id].s)) {
      doomed.push_back(id);
      continue;
    }
    // A header takes its section with it, from the comments above it to the line before the next
    // section's comments. A pair takes only its own line, so a comment above that pair stays.
    const int last = extent_end(id);
    for (int at = first_header_extent(id);; at = statements_[at].next) {
      doomed.push_back(at);
      if (at == last || at < 0) break;
    }
  }
  // An id may occur twice, as a pair is listed by itself and again in its header's extent; unlink
  // ignores the repeat.
  for (const int id : doomed)
    if (id >= 0) unlink(id);
}

void Document::remove_item(Table& table, std::string_view key, bool prune) {
  Item* item = table.find_mutable(key);
  if (!item) return;
  switch (item->kind) {
    case ItemKind::Value: remove_statements({static_cast<int>(item->statement)}); break;
    case ItemKind::Table:
      remove_statements(subtree_statements(*item->table));
      item->table->attached_ = false;
      break;
    case ItemKind::ArrayOfTables:
      for (Table* element : item->elements) {
        remove_statements(subtree_statements(*element));
        element->attached_ = false;
      }
      break;
  }
  // Comes after the last use of item, which points into the entries this call changes.
  drop_entry(table, key);
  if (prune) prune_empty(&table);
}

// A table left without entries and without a header of its own prints
// nothing: it leaves the tree as it left the text.
void Document::prune_empty(Table* table) {
  // Climbs as long as tables become empty: removing c from a.b.c = 1 drops b, then a. A table with
  // a header stops it, so an emptied [a] stays. The attached_ test keeps a detached table from
  // dropping an entry that now has its key.
  while (table && table != root_ && table->attached_ && table->entries_.empty() && table->header_ < 0) {
    Table* parent = table->parent_;
    drop_entry(*parent, table->key_);
    table->attached_ = false;
    table = parent;
  }
}

bool Document::remove(Table& table, std::string_view key) {
  if (!table.find(key)) return false;
  remove_item(table, key, /*prune=*/true);
  return true;
}

// Changes the tree only. The table prints nothing until set gives it a pair or keep_header a
// header line.
Table& Document::add_table(Table& parent, std::string_view key) {
  reattach(parent);
  if (parent.find(key)) editor_fault("a new table under a key that is taken");
  Table& table = new_table(&parent, std::string(key));
  add_entry(parent, std::string(key), Item{ItemKind::Table, &table, {}, 0});
  return table;
}

// Writes the header line of a table that has none: before the first section
// below it; else after the block whose dotted keys made it; else after the
// last section below its nearest ancestor that has one; else at the end.
void Document::materialize_header(Table& table) {
  const std::string line = header_text(name_path(table));
  int header = -1;
  int first_below = -1;
  for (int at = head_; at >= 0 && first_below < 0; at = statements_[at].next)
    if (is_header(statements_[at].s) && in_subtree(table, statements_[at].table)) first_below = at;
  // The parent goes above its first child section: if only [a.b] exists, [a] and a blank line are
  // put before it and its comments.
  if (first_below >= 0) {
    header = insert_lines_before(first_header_extent(first_below), {line}, true);
  } else if (table.dotted_block_ != Table::kNoBlock && block_table(table.dotted_block_) &&
             block_end(table.dotted_block_) >= 0) {
    header = insert_lines_after(block_end(table.dotted_block_), {line}, true);
  } else {
    int anchor = -1;
    for (const Table* ancestor = table.parent_; ancestor && ancestor != root_ && anchor < 0;
         ancestor = ancestor->parent_) {
      int last = -1;
      for (int at = head_; at >= 0; at = statements_[at].next)
        if (statements_[at].table && statements_[at].table != &table && in_subtree(*ancestor, statements_[at].table))
          last = at;
      // Goes behind the whole section that holds the last line, so no pair changes its owner: with
      // [a], [a.b] and [c] in the text, a new a.d is written after the pairs of [a.b] and before
      // [c].
      if (last >= 0) anchor = block_end(block_of(last));
    }
    if (anchor >= 0) {
      header = insert_lines_after(anchor, {line}, true);
    } else {
      // No second blank line when the text already ends in an empty one, and none at the start of
      // an empty document.
      const bool blank = tail_ >= 0 && !statements_[tail_].s.text.substr(0, statements_[tail_].s.content_end).empty();
      header = tail_ >= 0 ? insert_lines_after(tail_, {line}, blank) : insert_lines_after(-1, {line}, false);
    }
  }
  // Both directions are needed: set finds the section through header_, while block_table finds the
  // table through the statement.
  table.header_ = header;
  statements_[header].table = &table;
}

// Makes a table appear in the text even without pairs; having a header also protects it from
// prune_empty.
void Document::keep_header(Table& table) {
  if (&table == root_ || table.header_ >= 0) return;
  reattach(table);
  materialize_header(table);
}

void Document::rename(Table& parent, std::string_view from, std::string_view to) {
  Item* item = parent.find_mutable(from);
  if (!item || from == to) return;
  if (parent.find(to)) editor_fault("a rename onto a key that is taken");
  // The number of names above the renamed one, which is also its index in a header's key: for b
  // below a the depth is 1, and [a.b.c] has b at index 1.
  const size_t depth = name_path(parent).size();
  const std::string part_text = key_text(to);

  // The statements that spell the key.
  std::vector<int> ids;
  if (item->kind == ItemKind::Value) {
    ids.push_back(static_cast<int>(item->statement));
  } else {
    const std::vector<Table*> tables =
        item->kind == ItemKind::Table ? std::vector<Table*>{item->table} : item->elements;
    for (Table* t : tables) {
      const std::vector<int> below = subtree_statements(*t);
      ids.insert(ids.end(), below.begin(), below.end());
      // Later headers are spelled from key_, so it has to change along with the text.
      t->key_ = std::string(to);
    }
  }
  for (const int id : ids) {
    const Node& node = statements_[id];
    size_t index = depth;
    if (node.s.kind == StatementKind::KeyValue) {
      // A pair's key starts from its section, so that depth is subtracted. Renaming b below a
      // (depth 1): b.x = 1 under [a] has it at index 0, a.b.x = 1 in the root at index 1, and x =
      // 1 under [a.b], at depth 2, does not spell it at all.
      const size_t block_depth = name_path(*block_table(node.block)).size();
      if (block_depth > depth) continue;  // inside a section below the renamed table
      index = depth - block_depth;
    }
    if (index >= node.s.key.size()) editor_fault("a key shorter than its place in the tree");
    const KeyPart& part = node.s.key[index];
    std::string text(node.s.text.substr(0, part.begin));
    text += part_text;
    text += node.s.text.substr(part.end);
    rescan(id, std::move(text));
  }

  const int at = parent.position(from);
  if (at < 0) editor_fault("a renamed key that is not there");
  // The old key leaves the index before it is overwritten. The entry itself keeps its position.
  parent.index_.erase(parent.entries_[static_cast<size_t>(at)].key);
  parent.entries_[static_cast<size_t>(at)].key = std::string(to);
  parent.index_from(static_cast<size_t>(at));
}

// Turns k = { a = 1, b.c = 2 } into a section [k] with the lines a = 1 and b.c = 2, under the name
// given by "as". Keys and values are copied in their source spelling.
Table& Document::inline_to_section(Table& parent, std::string_view key, std::string_view as) {
  const Item* item = parent.find(key);
  if (!item || item->kind != ItemKind::Value || value(*item).kind != ValueKind::InlineTable)
    editor_fault("no inline table to rewrite");
  if (as != key && parent.find(as)) editor_fault("an inline table rewritten onto a key that is taken");
  const int id = static_cast<int>(item->statement);
  const Node& node = statements_[id];
  const Statement& s = node.s;

  std::vector<std::string> pairs;
  for (const InlineEntry& entry : s.value.entries) {
    const uint32_t key_begin = entry.key.front().begin;
    const uint32_t key_end = entry.key.back().end;
    pairs.push_back(std::string(s.text.substr(key_begin, key_end - key_begin)) + " = " +
                    std::string(s.text.substr(entry.value.begin, entry.value.end - entry.value.begin)));
  }
  std::vector<std::string> path = name_path(parent);
  path.emplace_back(as);
  std::string header = indentation_of(id) + header_text(path);
  // A comment behind the inline table moves to the new header's line.
  const std::string_view rest = s.text.substr(s.value.end, s.content_end - s.value.end);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos)
    header += " " + std::string(rest.substr(hash));
  const int block = node.block;

  // The old line goes first, or block_end could pick it as the anchor. Dropping the old entry
  // before adding the new one also allows both to have the same key.
  unlink(id);
  drop_entry(parent, key);
  Table& table = new_table(&parent, std::string(as));
  add_entry(parent, std::string(as), Item{ItemKind::Table, &table, {}, 0});

  std::vector<std::string> lines{header};
  lines.insert(lines.end(), pairs.begin(), pairs.end());
  int first = -1;
  // Placed after the last remaining pair, so that none of the block's other pairs falls under the
  // new header.
  const int anchor = block_end(block);
  if (anchor >= 0) {
    const int last = insert_lines_after(anchor, lines, true);
    first = last;
    // The answer was the last line's id, so stepping back lines.size() - 1 times reaches the
    // header: two steps for a header and two pairs.
    for (size_t i = 1; i < lines.size(); ++i) first = statements_[first].prev;
  } else {
    int first_header = -1;
    for (int at = head_; at >= 0 && first_header < 0; at = statements_[at].next)
      if (is_header(statements_[at].s)) first_header = at;
    if (first_header >= 0) {
      first = insert_lines_before(first_header_extent(first_header), lines, true);
    } else {
      const int last = insert_lines_after(tail_, lines, tail_ >= 0);
      first = last;
      for (size_t i = 1; i < lines.size(); ++i) first = statements_[first].prev;
    }
  }
  table.header_ = first;
  statements_[first].table = &table;
  int at = statements_[first].next;
  for (size_t i = 0; i < pairs.size(); ++i, at = statements_[at].next) {
    // Set before attach_pair, which marks the tables of a dotted entry such as b.c with this
    // block.
    statements_[at].block = first;
    if (!attach_pair(at, table)) editor_fault("an inline entry does not fit its new section");
  }
  return table;
}

// Removes the entries whose key begins with this name, so for a both a.b = 1 and a.c = 2 go. The
// tree needs no change, as the inline table remains a single value there.
bool Document::remove_inline_entry(Table& table, std::string_view key, std::string_view inner) {
  const Item* item = table.find(key);
  if (!item || item->kind != ItemKind::Value || value(*item).kind != ValueKind::InlineTable) return false;
  const int id = static_cast<int>(item->statement);
  bool removed = false;
  for (;;) {
    // Read anew in each round, because the previous cut changed the text and its offsets.
    const Statement& s = statements_[id].s;
    const std::vector<InlineEntry>& entries = s.value.entries;
    size_t i = 0;
    while (i < entries.size() && entries[i].key.front().name != inner) ++i;
    if (i == entries.size()) break;
    uint32_t begin = 0, end = 0;
    // The cut takes one comma along. From { a = 1, b = 2 }, removing a cuts up to the key b and
    // leaves { b = 2 }; removing b cuts from the end of the value 1 and leaves { a = 1 }. A sole
    // entry leaves {}.
    if (entries.size() == 1) {
      begin = s.value.begin + 1;
      end = s.value.end - 1;
    } else if (i + 1 < entries.size()) {
      begin = entries[i].key.front().begin;
      end = entries[i + 1].key.front().begin;
    } else {
      begin = entries[i - 1].value.end;
      end = entries[i].value.end;
    }
    std::string text(s.text.substr(0, begin));
    text += s.text.substr(end);
    rescan(id, std::move(text));
    removed = true;
  }
  return removed;
}

// ---- value texts ---------------------------------------------------------------

std::string string_text(std::string_view value) { return basic_string(value); }

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Written on one line; no values give [].
std::string string_array_text(std::span<const std::string> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += basic_string(values[i]);
  }
  out += "]";
  return out;
}

std::string key_text(std::string_view key) {
  // The empty test is needed because all_of holds for an empty key, which TOML allows only in
  // quotes. A key such as a.b is quoted as well, or its dot would split it into two parts.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : basic_string(key);
}

}  // namespace morva_toml
