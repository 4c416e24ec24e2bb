/*
 * Reads CSV text by recursive descent: parse takes lines, a line takes columns, and a column tries
 * the quoted form before the unquoted one. One position is passed by reference through them all.
 * quoted and endOfLine move it only when they succeed, so the caller can try something else from
 * the same place.
 */
#include "commands/MacCsvGrammar.h"

namespace QuorivaneLibrary {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(const std::string& text, std::size_t pos) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  return pos;
}

}  // namespace

bool MacCsvGrammar::parse(const std::string& text, std::vector<Row>& rows,
                          std::size_t& consumed) const {
  rows.clear();
  std::size_t pos = 0;
  // The first row is read unconditionally, so empty text gives one row with one empty column; a
  // line end closing the text adds such a row too.
  rows.push_back(line(text, pos));
  while (endOfLine(text, pos)) rows.push_back(line(text, pos));
  // Reading stops at text that fits nowhere: for "a"b with its quotes, consumed is 3, before the
  // b.
  consumed = skipBlanks(text, pos);
  return true;
}

MacCsvGrammar::Row MacCsvGrammar::line(const std::string& text, std::size_t& pos) const {
  Row row;
  row.push_back(column(text, pos));
  for (;;) {
    const std::size_t comma = skipBlanks(text, pos);
    if (comma >= text.size() || text[comma] != ',') return row;
    pos = comma + 1;
    row.push_back(column(text, pos));
  }
}

std::string MacCsvGrammar::column(const std::string& text, std::size_t& pos) const {
  std::string field;
  if (quoted(text, pos, field)) return field;
  // Unquoted: every character but blanks up to the next "," or the end.
  std::size_t at = pos;
  // Blanks are skipped before each character, so inner ones vanish too: a b is read as ab.
  for (;;) {
    at = skipBlanks(text, at);
    if (at >= text.size() || text[at] == ',') break;
    field.push_back(text[at++]);
  }
  pos = at;
  return field;
}

bool MacCsvGrammar::quoted(const std::string& text, std::size_t& pos, std::string& field) const {
  std::size_t at = skipBlanks(text, pos);
  if (at >= text.size() || text[at] != '"') return false;
  // Collected apart, so that field stays untouched when the closing quote is missing and column
  // starts over.
  std::string taken;
  for (++at; at < text.size(); ++at) {
    if (text[at] != '"') {
      taken.push_back(text[at]);
    } else if (at + 1 < text.size() && text[at + 1] == '"') {
      ++at;  // a pair of quotes stands for nothing
    } else {
      pos = at + 1;
      field = std::move(taken);
      return true;
    }
  }
  return false;  // no closing quote
}

bool MacCsvGrammar::endOfLine(const std::string& text, std::size_t& pos) const {
  std::size_t at = skipBlanks(text, pos);
  if (at < text.size() && text[at] == '\r') {
    ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  } else if (at < text.size() && text[at] == '\n') {
    ++at;
  } else {
    return false;
  }
  pos = at;
  return true;
}

}  // namespace QuorivaneLibrary
