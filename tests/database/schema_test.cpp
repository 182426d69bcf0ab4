/*
 * Pins down which result code the schema parser, the index column parser, the definition check and
 * the name check give for valid, malformed and borderline input. Most tests run a list of cases
 * through one function and compare codes, with 0 for success; the others look into the parsed
 * definition for offsets, sizes, types and names. The limits are tested on both sides: 64 columns,
 * 32 index parts, 32 characters in a name and 65500 bytes in a record.
 */
#include "database/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "database/db_errors.h"

namespace tavrin {
namespace {

// Holds only a pointer to the text, so a string built at run time must outlive the case list that
// uses it.
struct schema_case {
  const char* text;
  int32_t result;
};

TEST(SchemaText, ResultsOfTexts) {
  std::string sixty_four, sixty_five;
  for (int i = 0; i < 64; ++i) sixty_four += "byte c" + std::to_string(i) + " ";
  sixty_five = sixty_four + "byte extra";
  const std::string long_name = "int4 " + std::string(33, 'a');
  // Where a text has several faults, the case fixes which one is reported. A lone byte0 column
  // makes a record of 0 bytes and gives the record size error; after a 4-byte column the record is
  // not empty, and the column size is reported instead.
  const schema_case cases[] = {
      {"uint4 pool uint4 a uint4 b ", 0},
      {"byte x", 0},
      {"int", db_error_schema_syntax},         // ends right after the word
      {"bytes4 x", db_error_schema_syntax},    // letter after the word
      {"integer4 x", db_error_schema_syntax},  // matches int, then 'e'
      {"uint4 a byte0 b", db_error_column_size},
      {"byte0 b", db_error_record_size},
      {"byte65500 big", 0},
      {"byte65500 big byte after", db_error_record_size},
      {"byte65535 x", db_error_column_type},  // digits stop at 6553, "5" is the name
      {long_name.c_str(), db_error_bad_name},
      {"int4 4abc", db_error_bad_name},
      {"int4 a-b", db_error_bad_name},
      {"int4 a int4 a", db_error_name_used},
      {"long4 x", db_error_column_type},
      {"", db_error_record_size},
      {"   ", db_error_column_type},
      {"int4", db_error_bad_name},
      {"int4 ", db_error_bad_name},
      {"int\t4 x", db_error_schema_syntax},
      {sixty_four.c_str(), 0},
      {sixty_five.c_str(), db_error_column_count},
      {"float8 f wstring64 w string32 s char4 c", 0},
  };
  for (const schema_case& c : cases) {
    table_definition definition;
    EXPECT_EQ(db_construct_table_definition(definition, c.text), c.result) << c.text;
  }
}

TEST(SchemaText, ColumnsAndOffsets) {
  table_definition d;
  ASSERT_EQ(db_construct_table_definition(d, "uint4 pool uint4 a uint4 b "), 0);
  EXPECT_EQ(d.record_size, 12u);
  ASSERT_EQ(d.column_count, 3u);
  const char* names[] = {"pool", "a", "b"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(d.columns[i].offset, i * 4);
    EXPECT_EQ(d.columns[i].size, 4u);
    EXPECT_EQ(d.columns[i].type, column_uint);
    // The name field is copied at its full 32 bytes and c_str() cuts it at the first zero, so a
    // name that fills the field is read correctly too.
    EXPECT_STREQ(std::string(d.columns[i].name, 32).c_str(), names[i]);
  }
  // The explicit length of 13 keeps the zero byte and the text behind it in the string. d still
  // holds three columns from before, so a count of 1 also shows that parsing starts afresh.
  ASSERT_EQ(db_construct_table_definition(d, std::string("byte x\0int4 y", 13)), 0);
  EXPECT_EQ(d.column_count, 1u);  // the text ends at its zero byte
  EXPECT_EQ(d.columns[0].size, 1u);
  // The number after wstring counts bytes, and columns are packed without alignment, so the float
  // starts at 10.
  ASSERT_EQ(db_construct_table_definition(d, "wstring10 w float8 f"), 0);
  EXPECT_EQ(d.columns[0].type, column_wstring);
  EXPECT_EQ(d.columns[1].offset, 10u);
  EXPECT_EQ(d.columns[1].type, column_float);
}

TEST(SchemaText, DefinitionChecks) {
  table_definition d;
  ASSERT_EQ(db_construct_table_definition(d, "int4 a int4 b"), 0);
  struct change {
    void (*apply)(table_definition&);
    int32_t result;
  };
  // Each case changes a fresh copy in which a takes bytes 0 to 3 and b bytes 4 to 7. Offset 2
  // makes b overlap a, and a record size of 7 cuts off the last byte of b.
  const change changes[] = {
      {[](table_definition& t) { t.columns[1].offset = 2; }, db_error_column_offset},
      {[](table_definition& t) { t.columns[1].offset = 65501; }, db_error_column_offset},
      {[](table_definition& t) { t.columns[1].size = 0; }, db_error_column_size},
      {[](table_definition& t) { t.columns[1].type = 7; }, db_error_column_type},
      {[](table_definition& t) { t.record_size = 7; }, db_error_record_size},
      {[](table_definition& t) { t.record_size = 65501; }, db_error_record_size},
      {[](table_definition& t) { t.column_count = 0; }, db_error_column_count},
      {[](table_definition& t) { t.columns[1].name[0] = '9'; }, db_error_bad_name},
      {[](table_definition& t) {
         // b moves to bytes 8 to 11, so the record has to grow to 12 with it; bytes 4 to 7 belong
         // to no column.
         t.columns[1].offset = 8;
         t.record_size = 12;
       },
       0},  // gaps allowed
  };
  for (const change& c : changes) {
    table_definition copy = d;
    c.apply(copy);
    EXPECT_EQ(check_table_definition(copy), c.result);
  }
}

TEST(SchemaText, ColumnLists) {
  std::string thirty_two, thirty_three;
  // The list ends in a comma, which adds no part: 32 names pass, and one more name goes over the
  // limit.
  for (int i = 0; i < 32; ++i) thirty_two += "c" + std::to_string(i) + ",";
  thirty_three = thirty_two + "extra";
  const schema_case cases[] = {
      {"x,y,cs", 0},
      {" x , y ,\tcs ,", 0},
      {"x y", db_error_schema_syntax},
      {"", db_error_index_part_count},
      {"   ", db_error_bad_name},
      {"x,,y", db_error_bad_name},
      {"1x", db_error_bad_name},
      {thirty_two.c_str(), 0},
      {thirty_three.c_str(), db_error_index_part_count},
  };
  for (const schema_case& c : cases) {
    index_definition d;
    EXPECT_EQ(db_construct_index_definition(d, c.text), c.result) << c.text;
  }
  index_definition d;
  ASSERT_EQ(db_construct_index_definition(d, " x , y ,\tcs ,"), 0);
  ASSERT_EQ(d.part_count, 3);
  EXPECT_EQ(std::string(d.names[0]), "x");
  EXPECT_EQ(std::string(d.names[1]), "y");
  EXPECT_EQ(std::string(d.names[2]), "cs");
}

TEST(SchemaText, Names) {
  const schema_case cases[] = {
      {"a", 0},
      {"_9", 0},
      {"Abc_Def", 0},
      {"", db_error_bad_name},
      {"9a", db_error_bad_name},
      {"a b", db_error_bad_name},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", db_error_bad_name},
  };
  for (const schema_case& c : cases) EXPECT_EQ(check_db_name(c.text), c.result) << c.text;
  // The length of 5 keeps the characters after the zero in the string, where they must not affect
  // the result.
  EXPECT_EQ(check_db_name(std::string("ab\0!!", 5)), 0);  // ends at the zero
}

}  // namespace
}  // namespace tavrin
