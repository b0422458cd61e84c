#pragma once
// Test support: what the interface reads of a record the back end answers,
// member by member with the type it reads it as (frontend/src/api/records/).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace morva::testing {

enum class Member { Text, Number, Boolean, Object, Array, TextOrNull, ObjectOrNull };

struct RecordMember {
  const char* name;
  Member type;
};

inline bool has_member_type(const json::Json& value, Member type) {
  switch (type) {
    case Member::Text: return value.is_string();
    case Member::Number: return value.is_number();
    case Member::Boolean: return value.is_boolean();
    case Member::Object: return value.is_object();
    case Member::Array: return value.is_array();
    case Member::TextOrNull: return value.is_string() || value.is_null();
    case Member::ObjectOrNull: return value.is_object() || value.is_null();
  }
  return false;
}

// Every member is there with its type; `what` names the record in failures.
inline void expect_members(const json::Json& record, const std::vector<RecordMember>& members,
                           const std::string& what) {
  ASSERT_TRUE(record.is_object()) << what << ": " << json::compact(record);
  for (const RecordMember& member : members) {
    SCOPED_TRACE(what + "." + member.name);
    ASSERT_TRUE(record.contains(member.name)) << json::compact(record);
    EXPECT_TRUE(has_member_type(record[member.name], member.type)) << json::compact(record[member.name]);
  }
}

}  // namespace morva::testing
