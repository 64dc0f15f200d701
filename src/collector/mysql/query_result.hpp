#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace moxtrellan::collector::mysql {

// One value of a result row: its text (numbers arrive as decimal text), or none for NULL.
using Cell = std::optional<std::string>;

// The rows of one statement, each row's cells in column order.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;

  // Position of the first column with exactly this name.
  std::optional<std::size_t> column_index(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) return i;
    }
    return std::nullopt;
  }
};

// Runs one statement on a connection; an error is the client's text.
using QueryRunner = std::function<tl::expected<QueryResult, std::string>(std::string_view sql)>;

}  // namespace moxtrellan::collector::mysql
