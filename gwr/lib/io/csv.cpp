// Reading the observations from a CSV file with a header row.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/text.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/io.h"

namespace zelvan::gwr {

namespace {

// The whole of the CSV file at path (throws Error).
std::string read_file(const std::string &path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw Error(path + ": a directory, not a CSV file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Error(path + ": cannot read the file");
  return text.str();
}

struct Field {
  std::string text;
  long line = 0;  // where the field begins
};

// RFC 4180 records: a field is quoted or not; inside quotes a doubled quote
// stands for one and delimiters and line breaks are plain characters. The
// delimiter ' ' stands for any run of spaces and tabs, and a record's
// leading and trailing blanks are then no fields.
class Records {
 public:
  Records(std::string_view text, std::string name, char delimiter)
      : s_(text),
        name_(std::move(name)),
        delim_(delimiter),
        blanks_(delimiter == ' ') {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The next record that is not an empty line; false at the end.
  bool next(std::vector<Field> &record, long &line) {
    for (;;) {
      skip_blanks();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '\n' || s_[pos_] == '\r') {
        skip_break();
        continue;
      }
      break;
    }
    record.clear();
    line = line_;
    for (;;) {
      record.push_back(field(record.size() + 1));
      if (pos_ >= s_.size()) return true;
      if (at_delimiter()) {
        ++pos_;
        skip_blanks();
        if (!blanks_ || (pos_ < s_.size() && !at_break())) continue;
        if (pos_ >= s_.size()) return true;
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
  bool at_delimiter() const {
    return pos_ < s_.size() && (blanks_ ? s_[pos_] == ' ' || s_[pos_] == '\t'
                                        : s_[pos_] == delim_);
  }
  // Between whitespace-separated fields, the rest of a run of blanks.
  void skip_blanks() {
    if (!blanks_) return;
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void skip_break() {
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
          fail(f.line, column,
               "quoted field not closed by the end of the file");
        const char c = s_[pos_];
        if (c == '"') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
            f.text += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        if (c == '\n' ||
            (c == '\r' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n')))
          ++line_;
        f.text += c;
        ++pos_;
      }
      if (pos_ < s_.size() && !at_delimiter() && !at_break())
        fail(line_, column, "text after the closing quote of a quoted field");
    } else {
      while (pos_ < s_.size() && !at_delimiter() && !at_break()) {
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
  bool blanks_;
  std::size_t pos_ = 0;
  long line_ = 1;
};

// In quotes, with control characters escaped so that a NUL or an escape
// sequence in the data cannot hide or garble the message.
std::string shown(const std::string &s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// What a file that is no CSV text at all looks like.
std::string not_text(std::string_view s) {
  if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0x1f &&
      static_cast<unsigned char>(s[1]) == 0x8b)
    return "the file is gzip-compressed; decompress it first (gunzip)";
  const bool bom =
      s.size() >= 2 && ((static_cast<unsigned char>(s[0]) == 0xff &&
                         static_cast<unsigned char>(s[1]) == 0xfe) ||
                        (static_cast<unsigned char>(s[0]) == 0xfe &&
                         static_cast<unsigned char>(s[1]) == 0xff));
  // UTF-16 without a byte order mark: ASCII text with a NUL beside every
  // character.
  bool zeros = s.size() >= 4;
  for (std::size_t i = 0;
       zeros && i + 1 < std::min<std::size_t>(s.size(), 64); i += 2)
    zeros = (s[i] == 0) != (s[i + 1] == 0);
  if (bom || zeros)
    return "the file is UTF-16 text; convert it to UTF-8 first (iconv -f "
           "UTF-16 -t UTF-8)";
  return "";
}

// Why a requested column may be missing: the header seems split on
// another delimiter (' ': runs of blanks).
std::string delimiter_hint(const std::vector<std::string> &header,
                           char delimiter) {
  if (delimiter != ' ' && header.size() == 1 &&
      header[0].find(' ') != std::string::npos)
    return "; the header is one column holding spaces: give --delimiter "
           "space for columns separated by blanks";
  for (const auto &[c, option] :
       {std::pair<char, const char *>{';', "--delimiter ';'"},
        {'\t', "--delimiter tab"},
        {'|', "--delimiter '|'"},
        {',', "--delimiter ,"}}) {
    if (c == delimiter || (delimiter == ' ' && c == '\t')) continue;
    for (const std::string &h : header)
      if (h.find(c) != std::string::npos)
        return "; the header holds " +
               std::string(c == '\t' ? "tabs"
                                     : "'" + std::string(1, c) + "'") +
               ": give " + option;
  }
  return "";
}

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
  if (body.front() == '+') body.remove_prefix(1);
  const bool signed_twice = s.front() == '+' && !body.empty() &&
                            (body.front() == '-' || body.front() == '+');
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value);
  const bool whole = end == body.data() + body.size();
  if (signed_twice || body.empty() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range) || !whole) {
    why = "not a number: " + shown(std::string(s));
    return false;
  }
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest subnormal or zero; only overflow is
    // out of range here.
    value = std::strtod(std::string(body).c_str(), nullptr);
  }
  if (!std::isfinite(value)) {
    why = "not a finite number: " + shown(std::string(s));
    return false;
  }
  return true;
}

// A value that --na omit takes for missing: an empty field or NA.
bool missing(std::string_view text) {
  const std::string_view s = trim(text);
  return s.empty() || s == "NA";
}

// A CSV text from its header row on: the columns by name, then the
// records, each as wide as the header, and the numbers in them.
class Table {
 public:
  // Throws Error for a file that is no CSV text and one with no header row.
  Table(const std::string &text, const std::string &name, char delimiter)
      : records_(text, name, delimiter), name_(name), delim_(delimiter) {
    if (const std::string why = not_text(text); !why.empty())
      throw Error(name + ": " + why);
    read_header();
  }

  long header_line() const { return header_line_; }

  // The position of the column col, requested by option; a name the
  // header holds twice is refused, as it cannot tell which is meant.
  std::size_t column(const std::string &col,
                     const std::string &option) const {
    auto it = where_.find(col);
    if (it == where_.end())
      throw Error(name_ + ", line " + std::to_string(header_line_) +
                  ": no column " + shown(col) + " in the header (" + option +
                  ")" + delimiter_hint(header_, delim_));
    if (auto twice = again_.find(col); twice != again_.end())
      records_.fail(header_line_, twice->second + 1,
                    "duplicate column name " + shown(col) + " (also column " +
                        std::to_string(it->second + 1) + ")");
    return it->second;
  }

  // The next record, with as many fields as the header; false at the end.
  bool next(std::vector<Field> &record, long &line) {
    if (!records_.next(record, line)) return false;
    if (record.size() != header_.size())
      records_.fail(line, std::min(record.size(), header_.size()) + 1,
                    std::to_string(record.size()) +
                        " fields, but the header has " +
                        std::to_string(header_.size()));
    return true;
  }

  // The number in the field of record at column, named col.
  double number(const std::vector<Field> &record, std::size_t column,
                const std::string &col) const {
    const Field &f = record[column];
    double value;
    std::string why;
    if (!to_number(f.text, value, why))
      records_.fail(f.line, column + 1, shown(col) + ": " + why);
    return value;
  }

  [[noreturn]] void fail(long line, std::size_t column,
                         const std::string &what) const {
    records_.fail(line, column, what);
  }

 private:
  void read_header() {
    std::vector<Field> rec;
    if (!records_.next(rec, header_line_))
      throw Error(name_ + ": no header row");
    for (std::size_t c = 0; c < rec.size(); ++c) {
      const std::string h(trim(rec[c].text));
      if (!where_.emplace(h, c).second) again_.emplace(h, c);
      header_.push_back(h);
    }
  }

  Records records_;
  std::string name_;
  char delim_;
  long header_line_ = 0;
  std::vector<std::string> header_;
  std::map<std::string, std::size_t> where_;  // the first of each name
  std::map<std::string, std::size_t> again_;  // the second, if any
};

void check_named(const std::string &col, const std::string &option) {
  if (col.empty()) throw Error("empty column name given to " + option);
}

// The columns the model takes, in the order of its arrays: y, u, v, the
// prior weights if given, then x, and last the offset if given (which may
// also be another of them).
struct Use {
  std::string name, option;
  std::size_t column = 0;
};

std::vector<Use> model_columns(const Table &table, const Columns &cols) {
  std::vector<Use> use;
  auto want = [&](const std::string &col, const std::string &option) {
    check_named(col, option);
    for (const Use &u : use)
      if (u.name == col)
        throw Error("column " + shown(col) + " given to both " + u.option +
                    " and " + option);
    use.push_back({col, option, table.column(col, option)});
  };
  want(cols.y, "--y");
  want(cols.u, "--coords");
  want(cols.v, "--coords");
  if (!cols.weights.empty()) want(cols.weights, "--weights");
  for (const std::string &x : cols.x) {
    if (cols.intercept && x == intercept_name())
      throw Error("column " + shown(x) +
                  " has the name of the intercept; use --no-intercept");
    want(x, "--x");
  }
  if (!cols.offset.empty()) {
    check_named(cols.offset, "--offset");
    use.push_back(
        {cols.offset, "--offset", table.column(cols.offset, "--offset")});
  }
  return use;
}

// The text columns passed through to the outputs: the id (-1: none) and
// those of --keep. They need only exist; they may also be model columns.
struct TextColumns {
  std::ptrdiff_t id = -1;
  std::vector<std::size_t> kept;
};

TextColumns text_columns(const Table &table, const Columns &cols) {
  auto text_column = [&](const std::string &col, const std::string &option) {
    check_named(col, option);
    return table.column(col, option);
  };
  TextColumns t;
  if (!cols.id.empty())
    t.id = static_cast<std::ptrdiff_t>(text_column(cols.id, "--id"));
  for (std::size_t c = 0; c < cols.keep.size(); ++c) {
    for (std::size_t e = 0; e < c; ++e)
      if (cols.keep[e] == cols.keep[c])
        throw Error("column " + shown(cols.keep[c]) +
                    " given twice to --keep");
    t.kept.push_back(text_column(cols.keep[c], "--keep"));
  }
  return t;
}

// Whether --na omit leaves the record out: a used field is missing.
bool incomplete(const std::vector<Field> &rec, const std::vector<Use> &use) {
  for (const Use &u : use)
    if (missing(rec[u.column].text)) return true;
  return false;
}

// One record's numbers in the order of use; a prior weight may not be
// negative.
std::vector<double> model_values(const Table &table,
                                 const std::vector<Field> &rec,
                                 const std::vector<Use> &use, bool weighted) {
  std::vector<double> values(use.size());
  for (std::size_t k = 0; k < use.size(); ++k) {
    values[k] = table.number(rec, use[k].column, use[k].name);
    if (weighted && k == 3 && values[k] < 0) {
      const Field &f = rec[use[k].column];
      table.fail(f.line, use[k].column + 1,
                 shown(use[k].name) + ": negative weight " +
                     std::string(trim(f.text)));
    }
  }
  return values;
}

// The model's arrays as the records arrive, x by columns until the end.
struct Frame {
  Data d;
  std::vector<std::vector<double>> xcols;
  Passthrough pass;
};

Frame empty_frame(const Columns &cols, const TextColumns &text) {
  Frame f;
  f.pass.names = cols.keep;
  f.pass.values.resize(text.kept.size());
  f.d.m =
      static_cast<std::ptrdiff_t>(cols.x.size()) + (cols.intercept ? 1 : 0);
  if (cols.intercept) f.d.names.push_back(intercept_name());
  for (const std::string &x : cols.x) f.d.names.push_back(x);
  f.xcols.resize(cols.x.size());
  return f;
}

// The record numbered row (1-based) into f; without an id column, once
// --na omit may leave records out, the id is that number.
void add_record(Frame &f, const std::vector<Field> &rec, long row,
                const std::vector<double> &values, const TextColumns &text,
                const Columns &cols) {
  const bool weighted = !cols.weights.empty();
  if (text.id >= 0)
    f.pass.id.push_back(rec[text.id].text);
  else if (cols.na_omit)
    f.pass.id.push_back(std::to_string(row));
  for (std::size_t c = 0; c < text.kept.size(); ++c)
    f.pass.values[c].push_back(rec[text.kept[c]].text);
  Data &d = f.d;
  d.y.push_back(values[0]);
  d.u.push_back(values[1]);
  d.v.push_back(values[2]);
  d.wt2.push_back(weighted ? values[3] : 1.0);
  const std::size_t first_x = weighted ? 4 : 3;
  for (std::size_t k = 0; k < f.xcols.size(); ++k)
    f.xcols[k].push_back(values[first_x + k]);
  if (!cols.offset.empty()) f.pass.offset.push_back(values.back());
}

// The data once every record is in, with x column after column behind the
// intercept's; last_line is that of the last record (or the header).
Data finish(Frame &f, bool intercept, const std::string &name,
            long last_line) {
  Data &d = f.d;
  d.n = static_cast<std::ptrdiff_t>(d.y.size());
  if (d.n < d.m)
    throw Error(name + ", line " + std::to_string(last_line) + ": " +
                std::to_string(d.n) + " observations, fewer than the " +
                std::to_string(d.m) + " columns of the model");
  d.x.reserve(static_cast<std::size_t>(d.n * d.m));
  if (intercept) d.x.assign(static_cast<std::size_t>(d.n), 1.0);
  for (const std::vector<double> &c : f.xcols)
    d.x.insert(d.x.end(), c.begin(), c.end());
  return std::move(d);
}

}  // namespace

Data parse_csv(const std::string &text, const std::string &name,
               const Columns &cols, Passthrough *through) {
  Table table(text, name, cols.delimiter);
  const std::vector<Use> use = model_columns(table, cols);
  const TextColumns passed = text_columns(table, cols);
  const bool weighted = !cols.weights.empty();
  Frame f = empty_frame(cols, passed);
  std::vector<Field> rec;
  long line = 0, last_line = table.header_line(), row = 0;
  while (table.next(rec, line)) {
    last_line = line;
    ++row;
    if (cols.na_omit && incomplete(rec, use)) {
      ++f.pass.dropped;
      continue;
    }
    add_record(f, rec, row, model_values(table, rec, use, weighted), passed,
               cols);
  }
  Data d = finish(f, cols.intercept, name, last_line);
  if (through) *through = std::move(f.pass);
  return d;
}

void detail::csv_rows(
    const std::string &text,
    const std::function<void(std::vector<std::string> &)> &each) {
  Records records(text, "table", ',');
  std::vector<Field> rec;
  std::vector<std::string> row;
  long line = 0;
  while (records.next(rec, line)) {
    row.clear();
    for (Field &f : rec) row.push_back(std::move(f.text));
    each(row);
  }
}

bool detail::to_number(std::string_view text, double &value,
                       std::string &why) {
  return gwr::to_number(text, value, why);
}

bool detail::missing_text(std::string_view text) { return missing(text); }

Data read_csv(const std::string &path, const Columns &columns,
              Passthrough *through) {
  return parse_csv(read_file(path), path, columns, through);
}

namespace {

// The named columns of text, and with through the id and kept columns of
// cols.
std::vector<std::vector<double>> columns_of(
    const std::string &text, const std::string &name,
    const std::vector<NamedColumn> &columns, const Columns &cols,
    Passthrough *through) {
  Table table(text, name, cols.delimiter);
  std::vector<std::size_t> at;
  for (const NamedColumn &c : columns)
    at.push_back(table.column(c.name, c.option));
  TextColumns passed;
  Frame f;
  if (through) {
    passed = text_columns(table, cols);
    f = empty_frame(cols, passed);
  }
  std::vector<std::vector<double>> out(columns.size());
  std::vector<Field> rec;
  long line = 0;
  while (table.next(rec, line)) {
    for (std::size_t k = 0; k < columns.size(); ++k)
      out[k].push_back(table.number(rec, at[k], columns[k].name));
    if (passed.id >= 0) f.pass.id.push_back(rec[passed.id].text);
    for (std::size_t c = 0; c < passed.kept.size(); ++c)
      f.pass.values[c].push_back(rec[passed.kept[c]].text);
  }
  if (through) *through = std::move(f.pass);
  return out;
}

}  // namespace

std::vector<std::vector<double>> parse_columns(
    const std::string &text, const std::string &name,
    const std::vector<NamedColumn> &columns, char delimiter) {
  Columns cols;
  cols.delimiter = delimiter;
  return columns_of(text, name, columns, cols, nullptr);
}

std::vector<std::vector<double>> detail::read_columns_passing(
    const std::string &path, const std::vector<NamedColumn> &columns,
    const Columns &cols, Passthrough *through) {
  return columns_of(read_file(path), path, columns, cols, through);
}

std::vector<std::vector<double>> read_columns(
    const std::string &path, const std::vector<NamedColumn> &columns,
    char delimiter) {
  return parse_columns(read_file(path), path, columns, delimiter);
}

}  // namespace zelvan::gwr
