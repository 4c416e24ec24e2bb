#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

// The CSV text of the MAC address listing (one line per adapter, every field
// in double quotes), read as rows of column texts. Blanks (space, tab) are
// skipped around fields; a quoted field keeps everything between its quotes,
// where two quotes in a row are dropped; an unquoted field keeps no blank and
// runs up to the next "," or the end of the text, across line ends. Lines end
// with CR LF, a lone CR or a lone LF. A quoted field without its closing quote
// is read as an unquoted field starting at its opening quote.
class MacCsvGrammar {
 public:
  using Row = std::vector<std::string>;

  // Reads text from its start into rows (one row per line, at least one).
  // The text need not be consumed whole; consumed receives how much was read.
  // Returns whether the text was recognised, which every text is.
  bool parse(const std::string& text, std::vector<Row>& rows, std::size_t& consumed) const;

 private:
  // Each reads from pos, leaving pos after what it took.
  Row line(const std::string& text, std::size_t& pos) const;
  std::string column(const std::string& text, std::size_t& pos) const;
  bool quoted(const std::string& text, std::size_t& pos, std::string& field) const;
  bool endOfLine(const std::string& text, std::size_t& pos) const;
};

}  // namespace QuorivaneLibrary
