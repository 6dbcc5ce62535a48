// Reading the observations from a CSV file with a header row.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
// stands for one and delimiters and line breaks are plain characters.
class Records {
 public:
  Records(std::string_view text, std::string name, char delimiter)
      : s_(text), name_(std::move(name)), delim_(delimiter) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The next record that is not an empty line; false at the end.
  bool next(std::vector<Field> &record, long &line) {
    for (;;) {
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
      const char c = s_[pos_];
      if (c == delim_) {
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
      if (pos_ < s_.size() && s_[pos_] != delim_ && !at_break())
        fail(line_, column, "text after the closing quote of a quoted field");
    } else {
      while (pos_ < s_.size() && s_[pos_] != delim_ && !at_break()) {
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
// another delimiter.
std::string delimiter_hint(const std::vector<std::string> &header,
                           char delimiter) {
  for (const auto &[c, option] :
       {std::pair<char, const char *>{';', "--delimiter ';'"},
        {'\t', "--delimiter tab"},
        {'|', "--delimiter '|'"},
        {',', "--delimiter ,"}}) {
    if (c == delimiter) continue;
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

}  // namespace

Data parse_csv(const std::string &text, const std::string &name,
               const Columns &cols, Passthrough *through) {
  if (const std::string why = not_text(text); !why.empty())
    throw Error(name + ": " + why);
  Records records(text, name, cols.delimiter);
  std::vector<Field> rec;
  long line = 0;
  if (!records.next(rec, line)) throw Error(name + ": no header row");

  const long header_line = line;
  std::vector<std::string> header;
  std::map<std::string, std::size_t> where;
  for (std::size_t c = 0; c < rec.size(); ++c) {
    const std::string h(trim(rec[c].text));
    auto [it, fresh] = where.emplace(h, c);
    if (!fresh)
      records.fail(header_line, c + 1,
                   "duplicate column name " + shown(h) + " (also column " +
                       std::to_string(it->second + 1) + ")");
    header.push_back(h);
  }

  // The columns the model takes, in the order of its arrays.
  struct Use {
    std::string name, option;
    std::size_t column = 0;
  };
  std::vector<Use> use;
  auto want = [&](const std::string &col, const std::string &option) {
    if (col.empty()) throw Error("empty column name given to " + option);
    for (const Use &u : use)
      if (u.name == col)
        throw Error("column " + shown(col) + " given to both " + u.option +
                    " and " + option);
    auto it = where.find(col);
    if (it == where.end())
      throw Error(name + ", line " + std::to_string(header_line) +
                  ": no column " + shown(col) + " in the header (" + option +
                  ")" + delimiter_hint(header, cols.delimiter));
    use.push_back({col, option, it->second});
  };
  // Text columns need only exist; they may also be model columns.
  auto text_column = [&](const std::string &col, const std::string &option) {
    if (col.empty()) throw Error("empty column name given to " + option);
    auto it = where.find(col);
    if (it == where.end())
      throw Error(name + ", line " + std::to_string(header_line) +
                  ": no column " + shown(col) + " in the header (" + option +
                  ")" + delimiter_hint(header, cols.delimiter));
    return it->second;
  };
  want(cols.y, "--y");
  want(cols.u, "--coords");
  want(cols.v, "--coords");
  const bool weighted = !cols.weights.empty();
  if (weighted) want(cols.weights, "--weights");
  for (const std::string &x : cols.x) {
    if (cols.intercept && x == intercept_name())
      throw Error("column " + shown(x) +
                  " has the name of the intercept; use --no-intercept");
    want(x, "--x");
  }

  std::ptrdiff_t id_column = -1;
  std::vector<std::size_t> kept;
  if (!cols.id.empty())
    id_column = static_cast<std::ptrdiff_t>(text_column(cols.id, "--id"));
  for (std::size_t c = 0; c < cols.keep.size(); ++c) {
    for (std::size_t e = 0; e < c; ++e)
      if (cols.keep[e] == cols.keep[c])
        throw Error("column " + shown(cols.keep[c]) +
                    " given twice to --keep");
    kept.push_back(text_column(cols.keep[c], "--keep"));
  }
  Passthrough pass;
  pass.names = cols.keep;
  pass.values.resize(kept.size());

  const std::size_t first_x = weighted ? 4 : 3;
  Data d;
  d.m = static_cast<std::ptrdiff_t>(cols.x.size()) + (cols.intercept ? 1 : 0);
  if (cols.intercept) d.names.push_back(intercept_name());
  for (const std::string &x : cols.x) d.names.push_back(x);
  std::vector<std::vector<double>> xcols(cols.x.size());

  long last_line = header_line;
  while (records.next(rec, line)) {
    last_line = line;
    if (rec.size() != header.size())
      records.fail(line, std::min(rec.size(), header.size()) + 1,
                   std::to_string(rec.size()) +
                       " fields, but the header has " +
                       std::to_string(header.size()));
    std::vector<double> values(use.size());
    for (std::size_t k = 0; k < use.size(); ++k) {
      const Field &f = rec[use[k].column];
      std::string why;
      if (!to_number(f.text, values[k], why))
        records.fail(f.line, use[k].column + 1,
                     shown(use[k].name) + ": " + why);
      if (weighted && k == 3 && values[k] < 0)
        records.fail(f.line, use[k].column + 1,
                     shown(use[k].name) + ": negative weight " +
                         std::string(trim(f.text)));
    }
    if (id_column >= 0) pass.id.push_back(rec[id_column].text);
    for (std::size_t c = 0; c < kept.size(); ++c)
      pass.values[c].push_back(rec[kept[c]].text);
    d.y.push_back(values[0]);
    d.u.push_back(values[1]);
    d.v.push_back(values[2]);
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
  if (cols.intercept) d.x.assign(static_cast<std::size_t>(d.n), 1.0);
  for (const std::vector<double> &c : xcols)
    d.x.insert(d.x.end(), c.begin(), c.end());
  if (through) *through = std::move(pass);
  return d;
}

Data read_csv(const std::string &path, const Columns &columns,
              Passthrough *through) {
  return parse_csv(read_file(path), path, columns, through);
}

}  // namespace zelvan::gwr

namespace zelvan::gwr {

std::vector<std::vector<double>> parse_columns(
    const std::string &text, const std::string &name,
    const std::vector<NamedColumn> &columns, char delimiter) {
  if (const std::string why = not_text(text); !why.empty())
    throw Error(name + ": " + why);
  Records records(text, name, delimiter);
  std::vector<Field> rec;
  long line = 0;
  if (!records.next(rec, line)) throw Error(name + ": no header row");
  const long header_line = line;
  std::map<std::string, std::size_t> where;
  std::vector<std::string> header;
  for (std::size_t c = 0; c < rec.size(); ++c) {
    const std::string h(trim(rec[c].text));
    auto [it, fresh] = where.emplace(h, c);
    if (!fresh)
      records.fail(header_line, c + 1,
                   "duplicate column name " + shown(h) + " (also column " +
                       std::to_string(it->second + 1) + ")");
    header.push_back(h);
  }
  const std::size_t width = rec.size();
  std::vector<std::size_t> at;
  for (const NamedColumn &c : columns) {
    auto it = where.find(c.name);
    if (it == where.end())
      throw Error(name + ", line " + std::to_string(header_line) +
                  ": no column " + shown(c.name) + " in the header (" +
                  c.option + ")" + delimiter_hint(header, delimiter));
    at.push_back(it->second);
  }
  std::vector<std::vector<double>> out(columns.size());
  while (records.next(rec, line)) {
    if (rec.size() != width)
      records.fail(line, std::min(rec.size(), width) + 1,
                   std::to_string(rec.size()) +
                       " fields, but the header has " +
                       std::to_string(width));
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Field &f = rec[at[k]];
      double value;
      std::string why;
      if (!to_number(f.text, value, why))
        records.fail(f.line, at[k] + 1, shown(columns[k].name) + ": " + why);
      out[k].push_back(value);
    }
  }
  return out;
}

std::vector<std::vector<double>> read_columns(
    const std::string &path, const std::vector<NamedColumn> &columns,
    char delimiter) {
  return parse_columns(read_file(path), path, columns, delimiter);
}

}  // namespace zelvan::gwr
