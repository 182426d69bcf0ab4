#include "gui/text_line_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

std::vector<std::u16string> contents(const text_line_list& list) {
  std::vector<std::u16string> out;
  for (const text_line_node* n = list.first(); n; n = n->next) out.push_back(n->text);
  return out;
}

// Random inserts, removals and replacements beside a vector: nodes taken
// from blocks, removed ones handed out again, and the list emptied and
// refilled, each text where the vector has it and the links agreeing both
// ways.
TEST(TextLineList, ChurnAgreesWithAVector) {
  std::mt19937 rng(5);
  text_line_list list;
  std::vector<std::u16string> model;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t action = rng() % 10;
    const std::u16string text(1 + rng() % 30, char16_t(u'a' + rng() % 26));
    if (action < 5 || model.empty()) {
      const int32_t at = int32_t(rng() % (model.size() + 1)) + 1;
      if (action % 2) list.insert(at, text);
      else list.insert_owned(at, text);
      model.insert(model.begin() + (at - 1), text);
    } else if (action < 9) {
      const int32_t at = int32_t(rng() % model.size()) + 1;
      list.remove(at);
      model.erase(model.begin() + (at - 1));
    } else {
      const int32_t at = int32_t(rng() % model.size()) + 1;
      list.replace(at, text);
      model[size_t(at - 1)] = text;
    }
    if (step % 5000 == 4999) {
      while (list.count() > 0) list.remove(1);
      model.clear();
    }
    ASSERT_EQ(list.count(), int32_t(model.size()));
    if (step % 97 == 0) {
      ASSERT_EQ(contents(list), model) << "step " << step;
      for (int32_t k = 1; k <= list.count(); k += 7) ASSERT_EQ(list.at(k), model[size_t(k - 1)]);
      const text_line_node* back = nullptr;
      for (const text_line_node* n = list.first(); n; n = n->next) {
        ASSERT_EQ(n->previous, back);
        back = n;
      }
    }
  }
  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.first(), nullptr);
  list.insert(1, u"again");
  EXPECT_EQ(contents(list), std::vector<std::u16string>{u"again"});
}

}  // namespace
}  // namespace tavrin
