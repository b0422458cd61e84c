#pragma once
// A TOML document that is edited without losing its layout.
//
// The text is held as a list of statements, one a line or a multi-line
// value: blank and comment lines, table headers ([a.b], [[a.b]]) and
// key/value pairs, each with the spans of its keys and values. Over them
// lies the document's tree as TOML reads it: tables (opened by a header,
// made by dotted keys, or implied by a longer header), arrays of tables and
// values, each table's entries in file order. An edit rewrites only the
// statements it touches; every other byte prints back as it was read (a
// byte-order mark, the lack of a final line break and mixed line endings
// included). New lines take the document's first line ending, new strings
// are basic strings with escapes.
//
// toml++ judges every text: `parse` reads only what toml++ accepts, and the
// caller has toml++ read an edited document again before it is kept.
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"

namespace morva_toml {

// toml++'s refusal of a text: its description and where it stands (lines
// and columns from 1).
struct ParseError {
  std::string description;
  uint32_t line = 0;
  uint32_t column = 0;

  // "{description} (line {}, column {})".
  std::string to_string() const;
};

// Whether toml++ reads the text as a TOML document.
morva::Expected<void, ParseError> check(std::string_view text);

enum class ValueKind { String, Integer, Float, Boolean, DateTime, Array, InlineTable };

// One part of a key as written: its name and the span of its text.
struct KeyPart {
  std::string name;
  uint32_t begin = 0;
  uint32_t end = 0;
};

struct InlineEntry;

// A value and its span in the text of its statement.
struct Value {
  ValueKind kind = ValueKind::Integer;
  uint32_t begin = 0;
  uint32_t end = 0;
  std::string string;                // String: the text it holds
  bool boolean = false;              // Boolean
  std::vector<Value> elements;       // Array, in order
  std::vector<InlineEntry> entries;  // InlineTable, as written

  // The entry of an inline table under `key` when that key is written alone
  // (not as the first part of a dotted key); null otherwise.
  const Value* find(std::string_view key) const;
};

// A key/value pair inside braces.
struct InlineEntry {
  std::vector<KeyPart> key;
  uint32_t eq = 0;  // the offset of its "="
  Value value;
};

enum class StatementKind { Trivia, Table, ArrayTable, KeyValue };

// One statement: its whole text (line ending included) and its parts.
struct Statement {
  StatementKind kind = StatementKind::Trivia;
  std::string_view text;
  uint32_t content_end = 0;  // where the line ending begins
  std::vector<KeyPart> key;  // a header's path or a pair's key
  uint32_t eq = 0;           // KeyValue: the offset of its "="
  Value value;               // KeyValue
};

class Table;

enum class ItemKind { Table, ArrayOfTables, Value };

struct Item {
  ItemKind kind = ItemKind::Value;
  Table* table = nullptr;        // Table
  std::vector<Table*> elements;  // ArrayOfTables, in order
  uint32_t statement = 0;        // Value: the pair that holds it

  bool is_table() const { return kind == ItemKind::Table; }
};

struct Entry {
  std::string key;
  Item item;
};

// A table that is not a value: the root, a section opened by a header, a
// table made by dotted keys, or one only implied by a longer header.
class Table {
 public:
  const Item* find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // Opened by a header line of its own.
  bool has_header() const { return header_ >= 0; }

 private:
  friend class Document;
  Item* find_mutable(std::string_view key);

  // The entry under `key`, or -1.
  int position(std::string_view key) const;
  void index_from(size_t first);

  // Small tables are searched in order; larger ones keep an index.
  static constexpr size_t kIndexedFrom = 16;
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  Table* parent_ = nullptr;
  std::string key_;              // its key in the parent (an array's key for its elements)
  bool attached_ = true;         // listed among the parent's entries (or an array's elements)
  int header_ = -1;              // the statement of its header line
  int dotted_block_ = kNoBlock;  // the block whose dotted keys make it (kRootBlock or a header)
  std::vector<Entry> entries_;
  std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> index_;

  static constexpr int kNoBlock = -2;
  static constexpr int kRootBlock = -1;
};

// Where a replaced value is printed: a pair's value, or an entry of an
// inline table inside it.
struct ValueSlot {
  uint32_t statement = 0;
  const InlineEntry* entry = nullptr;  // null: the pair's own value
};

class Document {
 public:
  // An empty document (no text).
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The document of a text toml++ accepts.
  static morva::Expected<Document, ParseError> parse(std::string text);

  Table& root() { return *root_; }
  const Table& root() const { return *root_; }
  const Statement& statement(uint32_t id) const { return statements_[id].s; }
  // The text the document was read from: the statements no edit touched
  // are spans of it.
  std::string_view source() const { return owned_.front(); }
  // The value of a Value item.
  const Value& value(const Item& item) const { return statements_[item.statement].s.value; }
  // The line ending new lines take: the text's first, else "\n".
  std::string_view line_ending() const { return eol_; }

  // The whole text.
  std::string print() const;
  // The text with each slot's value printed as `replacement`: one space
  // after its "=", and for a pair's own value whatever followed it on its
  // last line (a comment) gone.
  std::string print_replacing(std::span<const ValueSlot> slots, std::string_view replacement) const;

  // ---- edits: each keeps every statement it does not name ----

  // Sets `key` of `table` to the value written as `value_text`: a value
  // already there is replaced where it stands (a comment after it stays);
  // a table or array of tables under the key is removed and the value added;
  // a new key goes at the end of the table.
  void set(Table& table, std::string_view key, std::string_view value_text);
  // Removes `key` from `table` with everything below it: a pair, a
  // section with its sub-sections, the pairs of a dotted-key table.
  // False when there is no such key.
  bool remove(Table& table, std::string_view key);
  // A new empty table under `key`, which must not exist yet. It is written
  // only once something is put into it: its header line then follows the
  // last section below `parent`.
  Table& add_table(Table& parent, std::string_view key);
  // Moves the entry `from` to `to` (which must not exist) where it stands:
  // the headers of its section and sub-sections and the dotted keys that
  // name it are rewritten.
  void rename(Table& parent, std::string_view from, std::string_view to);
  // Rewrites the inline table under `key` as a section under `as` (which
  // must not exist unless it is `key`), holding its entries as they were
  // written; the section follows the block the inline table stood in.
  Table& inline_to_section(Table& parent, std::string_view key, std::string_view as);
  // Removes the entries named `inner` from the inline table under `key`;
  // the braces stay, empty or not. False when there was none.
  bool remove_inline_entry(Table& table, std::string_view key, std::string_view inner);
  // Gives a table without a header line one, so that it stays in the
  // document when its last entry goes: before the first section below it
  // (so where that section stood once it is removed), else where
  // `add_table` places one.
  void keep_header(Table& table);

 private:
  struct Node {
    Statement s;
    int prev = -1;
    int next = -1;
    bool removed = false;
    int block = Table::kRootBlock;  // KeyValue: the header of its block
    Table* table = nullptr;         // headers: the table opened; pairs: the table of the leaf
  };

  Table& new_table(Table* parent, std::string key);
  void add_entry(Table& table, std::string key, Item item);
  void drop_entry(Table& table, std::string_view key);
  bool attach_pair(int id, Table& block_table);
  bool attach_header(int id);
  Table* block_table(int block) const;

  size_t print_size() const;
  int push_statement(std::string text);
  void link_after(int anchor, int id);
  void link_before(int anchor, int id);
  void unlink(int id);
  void rescan(int id, std::string text);

  int block_of(int id) const;
  int block_end(int block) const;
  int last_pair_in_block(int block, const std::vector<std::string>& prefix) const;
  int first_header_extent(int header) const;
  int extent_end(int header) const;
  bool in_subtree(const Table& table, const Table* node) const;
  std::vector<std::string> name_path(const Table& table) const;
  std::vector<std::string> path_from(const Table& table, const Table& ancestor) const;
  std::string indentation_of(int id) const;
  int insert_lines_after(int anchor, const std::vector<std::string>& contents, bool blank_before);
  int insert_lines_before(int anchor, const std::vector<std::string>& contents, bool blank_after);
  void materialize_header(Table& table);
  void reattach(Table& table);
  void remove_statements(const std::vector<int>& ids);
  std::vector<int> subtree_statements(const Table& table) const;
  void remove_item(Table& table, std::string_view key, bool prune);
  void prune_empty(Table* table);

  std::string source_;
  std::string bom_;
  std::string eol_ = "\n";
  std::deque<Node> statements_;
  std::deque<std::string> owned_;
  std::deque<Table> tables_;
  Table* root_ = nullptr;
  int head_ = -1;
  int tail_ = -1;
};

// Value texts as the editor writes them.
std::string string_text(std::string_view value);  // a basic string
std::string bool_text(bool value);
std::string string_array_text(std::span<const std::string> values);
// A key part: bare when it can be, else a basic string.
std::string key_text(std::string_view key);

}  // namespace morva_toml
