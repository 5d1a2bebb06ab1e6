// Plain text tables for gatewayctl's output: columns left-aligned, two blanks
// apart, the last column unpadded.
#ifndef VADER_TOOLS_GATEWAYCTL_TABLE_H_
#define VADER_TOOLS_GATEWAYCTL_TABLE_H_

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace gatewayctl {

class Table {
 public:
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size() - 1; }

  // Column widths, so that several tables can share them.
  std::vector<size_t> widths() const {
    std::vector<size_t> w;
    for (const auto& row : rows_) {
      if (w.size() < row.size()) w.resize(row.size(), 0);
      for (size_t i = 0; i < row.size(); ++i) w[i] = std::max(w[i], row[i].size());
    }
    return w;
  }
  // Row 0 is the header.
  void print_row(std::ostream& out, size_t row, const std::vector<size_t>& w,
                 const std::string& indent = "") const {
    const std::vector<std::string>& r = rows_[row];
    std::string line = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      if (i + 1 < r.size()) line += std::string(w[i] - r[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
  void print(std::ostream& out, const std::string& indent = "") const {
    std::vector<size_t> w = widths();
    for (size_t i = 0; i < rows_.size(); ++i) print_row(out, i, w, indent);
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_TABLE_H_
