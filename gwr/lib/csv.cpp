// Reading the observations from a CSV file with a header row.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr {

namespace {

// Turns CSV text into columns of doubles, with errors that name the file, line and column. Records
// cuts the text into fields in one forward pass, and to_number converts a field or says why it
// cannot. parse_csv builds the complete Data of a model from them, while parse_columns returns
// just the columns asked for; both read the header first, map names to positions and then take the
// records in order. read_csv and read_columns load a whole file and hand it to these parsers.
struct Field {
  std::string text;
  long line = 0;  // where the field begins
};

// RFC 4180 records: a field is quoted or not; inside quotes a doubled quote
// stands for one and delimiters and line breaks are plain characters.
class Records {
 public:
  // The text is kept as a view, so the caller's string must outlive this object.
  Records(std::string_view text, std::string name, char delimiter)
      : s_(text), name_(std::move(name)), delim_(delimiter) {
    // A UTF-8 byte order mark would otherwise become part of the first column name, and the lookup
    // of that column would fail.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The next record that is not an empty line; false at the end.
  bool next(std::vector<Field> &record, long &line) {
    for (;;) {
      if (pos_ >= s_.size()) return false;
      // Only a line with no characters at all is skipped; one holding a space is a record with a
      // single field.
      if (s_[pos_] == '\n' || s_[pos_] == '\r') {
        skip_break();
        continue;
      }
      break;
    }
    record.clear();
    // Taken before the fields are read, since a quoted field may span lines and move line_ on.
    line = line_;
    for (;;) {
      record.push_back(field(record.size() + 1));
      if (pos_ >= s_.size()) return true;
      const char c = s_[pos_];
      if (c == delim_) {
        // The loop goes round even at the end of the text, so a trailing delimiter yields a last
        // empty field: "a," has two fields.
        ++pos_;
        continue;
      }
      skip_break();  // field() stops only at a delimiter or a break
      return true;
    }
  }

  [[noreturn]] void fail(long line, std::size_t column,
                         const std::string &what) const {
    throw Error(name_ + ", line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + what);
  }

 private:
  bool at_break() const {
    return pos_ < s_.size() && (s_[pos_] == '\n' || s_[pos_] == '\r');
  }
  void skip_break() {
    // A CR LF pair counts as one line break, and so does a lone CR or LF. The caller must already
    // be at a break.
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n')
      ++pos_;
    ++pos_;
    ++line_;
  }

  Field field(std::size_t column) {
    Field f;
    f.line = line_;
    if (pos_ < s_.size() && s_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= s_.size())
          fail(f.line, column, "quoted field not closed by the end of the file");
        const char c = s_[pos_];
        if (c == '"') {
          // The field "a""b" gives a"b; a single quote character ends the field.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
            f.text += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // The CR of a CR LF pair is not counted, because the LF after it will be. Both characters
        // stay in the text.
        if (c == '\n' || (c == '\r' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n')))
          ++line_;
        f.text += c;
        ++pos_;
      }
      // After the closing quote only a delimiter, a line break or the end of the text may follow.
      if (pos_ < s_.size() && s_[pos_] != delim_ && !at_break())
        fail(line_, column, "text after the closing quote of a quoted field");
    } else {
      while (pos_ < s_.size() && s_[pos_] != delim_ && !at_break()) {
        // A space before an opening quote makes the field an unquoted one, so its quote is refused
        // here.
        if (s_[pos_] == '"')
          fail(f.line, column, "a quote inside an unquoted field");
        f.text += s_[pos_++];
      }
    }
    return f;
  }

  std::string_view s_;
  std::string name_;
  char delim_;
  std::size_t pos_ = 0;
  long line_ = 1;
};

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Strips spaces and tabs only, and returns a view into the argument, which must stay alive while
// the result is used.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The number in a field, or the reason there is none.
bool to_number(std::string_view text, double &value, std::string &why) {
  const std::string_view s = trim(text);
  if (s.empty()) {
    why = "empty value";
    return false;
  }
  std::string_view body = s;
  // std::from_chars does not accept a leading plus sign, so it is removed by hand.
  if (body.front() == '+') body.remove_prefix(1);
  // With the plus gone, "+-3" would read as -3, so a second sign has to be caught separately.
  const bool signed_twice =
      s.front() == '+' && !body.empty() && (body.front() == '-' || body.front() == '+');
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars stops at the first character it cannot use: "12abc" parses as 12 but does not reach
  // the end, so it is refused.
  const bool whole = end == body.data() + body.size();
  if (signed_twice || body.empty() || (ec != std::errc() &&
                                       ec != std::errc::result_out_of_range) ||
      !whole) {
    why = "not a number: " + quoted(std::string(s));
    return false;
  }
  // from_chars leaves value unset when out of range, so strtod supplies it: 1e-400 becomes zero or
  // a tiny number and passes, while 1e400 becomes infinity and is refused below.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest subnormal or zero; only overflow is
    // out of range here.
    value = std::strtod(std::string(body).c_str(), nullptr);
  }
  // Also refuses the words inf and nan, which from_chars accepts as numbers.
  if (!std::isfinite(value)) {
    why = "not a finite number: " + quoted(std::string(s));
    return false;
  }
  return true;
}

}  // namespace

Data parse_csv(const std::string &text, const std::string &name,
               const Columns &cols) {
  Records records(text, name, cols.delimiter);
  std::vector<Field> rec;
  long line = 0;
  if (!records.next(rec, line)) throw Error(name + ": no header row");

  const long header_line = line;
  std::vector<std::string> header;
  std::map<std::string, std::size_t> where;
  for (std::size_t c = 0; c < rec.size(); ++c) {
    const std::string h(trim(rec[c].text));
    // emplace keeps the first entry when the name is already there, so the message can give its
    // column. Two blank header names count as duplicates too.
    auto [it, fresh] = where.emplace(h, c);
    if (!fresh)
      records.fail(header_line, c + 1,
                   "duplicate column name " + quoted(h) + " (also column " +
                       std::to_string(it->second + 1) + ")");
    header.push_back(h);
  }

  // The columns the model takes, in the order of its arrays.
  struct Use {
    // The order of these entries fixes the meaning of values[k] below: y, u, v, the weights if
    // given, then the x columns.
    std::string name, option;
    std::size_t column = 0;
  };
  std::vector<Use> use;
  // Finds a column in the header and appends it to use. A column can serve one purpose only, so
  // naming it as both y and x is an error.
  auto want = [&](const std::string &col, const std::string &option) {
    if (col.empty()) throw Error("empty column name given to " + option);
    for (const Use &u : use)
      if (u.name == col)
        throw Error("column " + quoted(col) + " given to both " + u.option +
                    " and " + option);
    auto it = where.find(col);
    if (it == where.end())
      throw Error(name + ", line " + std::to_string(header_line) +
                  ": no column " + quoted(col) + " in the header (" + option +
                  ")");
    use.push_back({col, option, it->second});
  };
  want(cols.y, "--y");
  want(cols.u, "--coords");
  want(cols.v, "--coords");
  const bool weighted = !cols.weights.empty();
  if (weighted) want(cols.weights, "--weights");
  for (const std::string &x : cols.x) {
    // The name is reserved only while an intercept is added, as two model columns would then share
    // it.
    if (cols.intercept && x == intercept_name())
      throw Error("column " + quoted(x) +
                  " has the name of the intercept; use --no-intercept");
    want(x, "--x");
  }

  // The x values start after y, u and v, and one place later when a weights column is present.
  const std::size_t first_x = weighted ? 4 : 3;
  Data d;
  d.m = static_cast<std::ptrdiff_t>(cols.x.size()) + (cols.intercept ? 1 : 0);
  if (cols.intercept) d.names.push_back(intercept_name());
  for (const std::string &x : cols.x) d.names.push_back(x);
  // Records arrive row by row but the model stores x by column, and n is unknown until the end, so
  // each column is collected separately.
  std::vector<std::vector<double>> xcols(cols.x.size());

  long last_line = header_line;
  while (records.next(rec, line)) {
    last_line = line;
    // Points at the first missing or surplus field: with 5 header names, a record of 3 fields is
    // reported at column 4 and one of 7 at column 6.
    if (rec.size() != header.size())
      records.fail(line, std::min(rec.size(), header.size()) + 1,
                   std::to_string(rec.size()) + " fields, but the header has " +
                       std::to_string(header.size()));
    std::vector<double> values(use.size());
    for (std::size_t k = 0; k < use.size(); ++k) {
      // Only the columns in use are converted; the others may hold any text.
      const Field &f = rec[use[k].column];
      std::string why;
      if (!to_number(f.text, values[k], why))
        records.fail(f.line, use[k].column + 1,
                     quoted(use[k].name) + ": " + why);
      // Index 3 is the weights column only when weights were given; otherwise it is an x column,
      // where negative values are fine. A weight of zero is allowed.
      if (weighted && k == 3 && values[k] < 0)
        records.fail(f.line, use[k].column + 1,
                     quoted(use[k].name) + ": negative weight " +
                         std::string(trim(f.text)));
    }
    d.y.push_back(values[0]);
    d.u.push_back(values[1]);
    d.v.push_back(values[2]);
    // Without a weights column every observation counts equally.
    d.wt2.push_back(weighted ? values[3] : 1.0);
    for (std::size_t k = 0; k < cols.x.size(); ++k)
      xcols[k].push_back(values[first_x + k]);
  }
  d.n = static_cast<std::ptrdiff_t>(d.y.size());
  if (d.n < d.m)
    throw Error(name + ", line " + std::to_string(last_line) + ": " +
                std::to_string(d.n) + " observations, fewer than the " +
                std::to_string(d.m) + " columns of the model");
  d.x.reserve(static_cast<std::size_t>(d.n * d.m));
  // The intercept comes first, matching names. With n = 100, elements 0 to 99 are ones and the
  // first x column begins at 100.
  if (cols.intercept) d.x.assign(static_cast<std::size_t>(d.n), 1.0);
  for (const std::vector<double> &c : xcols)
    d.x.insert(d.x.end(), c.begin(), c.end());
  return d;
}

Data read_csv(const std::string &path, const Columns &columns) {
  // Binary mode passes the line breaks through unchanged, leaving Records to deal with them.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is not a read error; it reaches the parser as empty text and fails there for
  // want of a header.
  if (in.bad()) throw Error(path + ": cannot read the file");
  return parse_csv(text.str(), path, columns);
}

}  // namespace zelvan::gwr

namespace zelvan::gwr {

// Returns one vector per requested column, in the order of the request and all of equal length. A
// file with only a header gives empty vectors, not an error.
std::vector<std::vector<double>> parse_columns(
    const std::string &text, const std::string &name,
    const std::vector<NamedColumn> &columns, char delimiter) {
  Records records(text, name, delimiter);
  std::vector<Field> rec;
  long line = 0;
  if (!records.next(rec, line)) throw Error(name + ": no header row");
  const long header_line = line;
  std::map<std::string, std::size_t> where;
  for (std::size_t c = 0; c < rec.size(); ++c) {
    const std::string h(trim(rec[c].text));
    auto [it, fresh] = where.emplace(h, c);
    if (!fresh)
      records.fail(header_line, c + 1,
                   "duplicate column name " + quoted(h) + " (also column " +
                       std::to_string(it->second + 1) + ")");
  }
  // Saved now because next() overwrites rec with each data record.
  const std::size_t width = rec.size();
  std::vector<std::size_t> at;
  // at runs parallel to columns, so the same name may be requested twice and is then returned
  // twice.
  for (const NamedColumn &c : columns) {
    auto it = where.find(c.name);
    if (it == where.end())
      throw Error(name + ", line " + std::to_string(header_line) +
                  ": no column " + quoted(c.name) + " in the header (" +
                  c.option + ")");
    at.push_back(it->second);
  }
  std::vector<std::vector<double>> out(columns.size());
  while (records.next(rec, line)) {
    if (rec.size() != width)
      records.fail(line, std::min(rec.size(), width) + 1,
                   std::to_string(rec.size()) + " fields, but the header has " +
                       std::to_string(width));
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Field &f = rec[at[k]];
      double value;
      std::string why;
      if (!to_number(f.text, value, why))
        records.fail(f.line, at[k] + 1, quoted(columns[k].name) + ": " + why);
      out[k].push_back(value);
    }
  }
  return out;
}

std::vector<std::vector<double>> read_columns(
    const std::string &path, const std::vector<NamedColumn> &columns,
    char delimiter) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Error(path + ": cannot read the file");
  return parse_columns(text.str(), path, columns, delimiter);
}

}  // namespace zelvan::gwr
