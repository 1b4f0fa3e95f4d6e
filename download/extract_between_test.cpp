/*
 * Checks that ExtractBetween returns only the text found between a given head and tail.
 */
#include "download/extract_between.h"

#include <gtest/gtest.h>

namespace marrowleaf {
namespace {

TEST(ExtractBetweenTest, TitleBetweenTags) {
  EXPECT_EQ(ExtractBetween("x<title>Book</title>y", "<title>", "</title>"), "Book");
}

}  // namespace
}  // namespace marrowleaf
