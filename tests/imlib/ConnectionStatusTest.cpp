/*
 * Checks that ConnectionStatusFromCode turns each listed connection code into its expected status,
 * and that every other listed code, including negatives and INT64_MAX, gives -1.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVConnectionStatus.h"

namespace {

TEST(ConnectionStatusFromCode, MapsEveryNamedCodeAndNothingElse) {
  const std::pair<int64_t, int64_t> table[] = {
      {0, 1},     {100, 1},   {3001, 1},  {9002, 1},   {1, 5},     {2, 4},     {3, 4},
      {4, 3},     {2001, 9},  {2002, 9},  {2004, 9},   {2003, 8},  {3002, 8},  {10004, 0},
      {33005, 0}, {31010, 6}, {5, -1},    {-1, -1},    {31011, -1}, {31004, -1}, {30002, -1},
      {10, -1},   {11, -1},   {12, -1},   {2005, -1},  {33001, -1}, {INT64_MAX, -1},
  };
  for (const auto& [code, status] : table) {
    // Streaming the code names the failing row of the table.
    EXPECT_EQ(ConnectionStatusFromCode(code), status) << code;
  }
}

}  // namespace
