// Reading observations from CSV text: quoting, column selection, and the
// one-line errors that name the file, the line and the column.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/io.h"

namespace {

using zelvan::gwr::Columns;
using zelvan::gwr::Data;
using zelvan::gwr::Error;
using zelvan::gwr::parse_csv;

// The columns are named here and not placed: the tests put them in the header in whatever order
// they like. What is not set keeps its default, which the tests rely on as a comma delimiter, an
// intercept, no weights and no omission of missing values.
Columns model() {
  Columns c;
  c.y = "y";
  c.x = {"a", "b"};
  c.u = "u";
  c.v = "v";
  return c;
}

TEST(Csv, QuotedFieldsAndColumnOrder) {
  // Quotes around names and values, a doubled quote, a delimiter and a
  // line break inside quotes, CRLF endings, an unused text column and an
  // empty line.
  const std::string text =
      "\"note\",b,\"y\",a,u,v\r\n"
      "\"say \"\"hi\"\", twice\",2,1.5,-3,0,1\r\n"
      "\r\n"
      "\"two\nlines\",\"4\",+2.5, 1e-3 ,10,11\r\n"
      "x,6,3.5,7,20,21";
  // The header puts b before a, so a reader that took columns by position would swap the two
  // covariates. The last record has no line break and must still be read.
  const Data d = parse_csv(text, "t.csv", model());
  // The empty line between the first two records is skipped and not refused as a short record. The
  // line break inside quotes ends no record, so three remain.
  ASSERT_EQ(d.n, 3);
  ASSERT_EQ(d.m, 3);
  EXPECT_EQ(d.names, (std::vector<std::string>{"Intercept", "a", "b"}));
  EXPECT_EQ(d.y, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(d.u, (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(d.v, (std::vector<double>{1, 11, 21}));
  // With no weights column named, each prior weight is 1.
  EXPECT_EQ(d.wt2, (std::vector<double>{1, 1, 1}));
  // x is stored column by column, the intercept first and then the covariates in the order of
  // Columns::x. Value i of column k is x[k * n + i], so with n = 3 the -3 of a in the first record
  // is x[1 * 3 + 0].
  EXPECT_EQ(d.x, (std::vector<double>{1, 1, 1, -3, 1e-3, 7, 2, 4, 6}));
}

TEST(Csv, WeightsDelimiterAndNoIntercept) {
  Columns c = model();
  // Without the intercept the model has 2 columns, which these two records just suffice for. With
  // it there would be 3, and the text would be refused for having fewer observations than columns.
  c.intercept = false;
  c.weights = "w";
  c.delimiter = ';';
  const Data d =
      parse_csv("y;a;b;u;v;w\n1;2;3;4;5;0.5\n2;3;5;7;8;0\n", "t.csv", c);
  ASSERT_EQ(d.n, 2);
  EXPECT_EQ(d.m, 2);
  EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.x, (std::vector<double>{2, 3, 3, 5}));
  // A weight of 0 is valid and its record still counts in n; the error cases below refuse a
  // negative one.
  EXPECT_EQ(d.wt2, (std::vector<double>{0.5, 0}));
}

TEST(Csv, IdAndKeptColumnsAreTheFieldsAsText) {
  Columns c = model();
  c.id = "site";
  c.keep = {"note", "a"};
  zelvan::gwr::Passthrough t;
  // Three records are needed here even though the text columns are the point, because the
  // intercept, a and b make 3 columns. The last record ends in a comma, which gives an empty note
  // and not a missing field.
  const Data d = parse_csv(
      "site,y,a,b,u,v,note\n\"s, 1\",1,2,3,4,5,x\n s2 "
      ",2,3,5,7,8,\"two\nlines\"\n"
      "s2,3,1,1,0,0,\n",
      "t.csv", c, &t);
  ASSERT_EQ(d.n, 3);
  // Ids are not trimmed, unlike numbers, where blanks around the value are ignored: " s2 " and
  // "s2" stay two different ids.
  EXPECT_EQ(t.id, (std::vector<std::string>{"s, 1", " s2 ", "s2"}));
  EXPECT_EQ(t.names, (std::vector<std::string>{"note", "a"}));
  // The outer vector runs over the kept columns in the order asked, the inner one over the
  // records. Column a is a covariate as well, and keeping it gives its text, "2" and not 2.0.
  EXPECT_EQ(t.values, (std::vector<std::vector<std::string>>{
                          {"x", "two\nlines", ""}, {"2", "3", "1"}}));
}

// One refused input with its error. The columns member comes last and has a default, so a case
// names columns only when it needs others than model().
struct Bad {
  const char *what;
  // A std::string and not a C string, since some cases hold NUL bytes; those are built with an
  // explicit length, without which the text would end at the first NUL.
  std::string text;
  std::string message;  // the whole expected message
  Columns columns = model();
};

// The fixture is empty: the class only ties the table of cases to the test body below.
class CsvError : public ::testing::TestWithParam<Bad> {};

TEST_P(CsvError, NamesFileLineAndColumn) {
  const Bad &b = GetParam();
  try {
    parse_csv(b.text, "data.csv", b.columns);
    // FAIL returns from the test body, so an input that is accepted by mistake ends its case here
    // with the name of the case.
    FAIL() << "no error for " << b.what;
  } catch (const Error &e) {
    EXPECT_EQ(std::string(e.what()), b.message) << b.what;
    // The comparison above would pass if the table itself expected a message of two lines; this
    // check holds the table to one line too.
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

Columns with_weights() {
  Columns c = model();
  c.weights = "w";
  return c;
}

const char *kHeader = "y,a,b,u,v\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvError,
    ::testing::Values(
        Bad{"missing column", "y,a,u,v\n1,2,3,4\n",
            "data.csv, line 1: no column \"b\" in the header (--x)"},
        Bad{"duplicate column", "y,a,b,a,u,v\n",
            "data.csv, line 1, column 4: duplicate column name \"a\" (also "
            "column 2)"},
        Bad{"empty value", std::string(kHeader) + "1,2,3,4,5\n1,,3,4,5\n",
            "data.csv, line 3, column 2: \"a\": empty value"},
        Bad{"blank value", std::string(kHeader) + "1,2, ,4,5\n",
            "data.csv, line 2, column 3: \"b\": empty value"},
        Bad{"non-numeric value",
            std::string(kHeader) + "1,2,3,4,5\n1,2,3x,4,5\n",
            "data.csv, line 3, column 3: \"b\": not a number: \"3x\""},
        Bad{"non-finite coordinate", std::string(kHeader) + "1,2,3,inf,5\n",
            "data.csv, line 2, column 4: \"u\": not a finite number: "
            "\"inf\""},
        Bad{"NaN coordinate", std::string(kHeader) + "1,2,3,4,nan\n",
            "data.csv, line 2, column 5: \"v\": not a finite number: "
            "\"nan\""},
        Bad{"overflowing value", std::string(kHeader) + "1e999,2,3,4,5\n",
            "data.csv, line 2, column 1: \"y\": not a finite number: "
            "\"1e999\""},
        Bad{"line after a quoted line break",
            "y,a,b,u,v,note\n1,2,3,4,5,\"a\nb\"\n1,2,3,4,x,c\n",
            "data.csv, line 4, column 5: \"v\": not a number: \"x\""},
        Bad{"short record", std::string(kHeader) + "1,2,3,4\n",
            "data.csv, line 2, column 5: 4 fields, but the header has 5"},
        Bad{"long record", std::string(kHeader) + "1,2,3,4,5,6\n",
            "data.csv, line 2, column 6: 6 fields, but the header has 5"},
        Bad{"unclosed quote", std::string(kHeader) + "1,2,\"3,4,5\n",
            "data.csv, line 2, column 3: quoted field not closed by the end "
            "of the file"},
        Bad{"text after quote", std::string(kHeader) + "1,\"2\"x,3,4,5\n",
            "data.csv, line 2, column 2: text after the closing quote of a "
            "quoted field"},
        Bad{"stray quote", std::string(kHeader) + "1,2\"2,3,4,5\n",
            "data.csv, line 2, column 2: a quote inside an unquoted field"},
        Bad{"fewer observations than columns",
            std::string(kHeader) + "1,2,3,4,5\n2,3,4,5,6\n",
            "data.csv, line 3: 2 observations, fewer than the 3 columns of "
            "the model"},
        Bad{"negative weight", "y,a,b,u,v,w\n1,2,3,4,5,-1\n",
            "data.csv, line 2, column 6: \"w\": negative weight -1",
            with_weights()},
        Bad{"empty file", "", "data.csv: no header row"},
        Bad{"NUL byte shown escaped",
            std::string(kHeader) + std::string("1,2\0,3,4,5\n", 12),
            "data.csv, line 2, column 2: \"a\": not a number: \"2\\0\""},
        Bad{"control character shown escaped",
            std::string(kHeader) + "1,2,3,\x1b[2J,5\n",
            "data.csv, line 2, column 4: \"u\": not a number: \"\\x1b[2J\""},
        Bad{"semicolons in the header", "y;a;b;u;v\n1;2;3;4;5\n",
            "data.csv, line 1: no column \"y\" in the header (--y); the "
            "header "
            "holds ';': give --delimiter ';'"},
        Bad{"blanks in the header", "y  a b\tu v\n1 2 3 4 5\n",
            "data.csv, line 1: no column \"y\" in the header (--y); the "
            "header is one column holding spaces: give --delimiter space for "
            "columns separated by blanks"},
        Bad{"duplicate kept column", "y,a,b,u,v,n,n\n1,2,3,4,5,6,7\n",
            "data.csv, line 1, column 7: duplicate column name \"n\" (also "
            "column 6)",
            [] {
              // The lambda is called on the spot, which lets a case change a Columns inside the
              // initializer. Column n is no part of the model, so this shows that a name used only
              // by keep must be unique in the header as well.
              Columns c = model();
              c.keep = {"n"};
              return c;
            }()},
        Bad{"duplicate response column", "y,a,y,b,u,v\n",
            "data.csv, line 1, column 3: duplicate column name \"y\" (also "
            "column 1)"},
        Bad{"short whitespace record", "y a b u v\n1 2 3\t\t4 \n",
            "data.csv, line 2, column 5: 4 fields, but the header has 5",
            [] {
              Columns c = model();
              // Two tabs in a row are one separator and the blank at the end starts no field, so
              // the record has 4 fields. Were each blank a separator it would have 6, and the
              // error would be that of a long record.
              c.delimiter = ' ';
              return c;
            }()},
        Bad{"tabs in the header", "y\ta\tb\tu\tv\n1\t2\t3\t4\t5\n",
            "data.csv, line 1: no column \"y\" in the header (--y); the "
            "header "
            "holds tabs: give --delimiter tab"},
        Bad{"UTF-16 with a byte order mark",
            std::string("\xff\xfey\0,\0a\0", 8),
            "data.csv: the file is UTF-16 text; convert it to UTF-8 first "
            "(iconv "
            "-f UTF-16 -t UTF-8)"},
        Bad{"UTF-16 without one", std::string("y\0,\0a\0,\0b\0", 10),
            "data.csv: the file is UTF-16 text; convert it to UTF-8 first "
            "(iconv "
            "-f UTF-16 -t UTF-8)"},
        Bad{"gzip", std::string("\x1f\x8b\x08\0\0\0", 6),
            "data.csv: the file is gzip-compressed; decompress it first "
            "(gunzip)"},
        Bad{"missing id column", std::string(kHeader) + "1,2,3,4,5\n",
            "data.csv, line 1: no column \"site\" in the header (--id)",
            [] {
              Columns c = model();
              // The header has no such column, and the message names the option the name came
              // from, --id, as it names --x and --y for the model's columns.
              c.id = "site";
              return c;
            }()},
        Bad{"column kept twice", std::string(kHeader) + "1,2,3,4,5\n",
            "column \"a\" given twice to --keep",
            [] {
              Columns c = model();
              // Keeping covariates is allowed, and only the repeated a is refused. The fault lies
              // in the request and not in the data, so the message has no file or line.
              c.keep = {"a", "b", "a"};
              return c;
            }()}),
    [](const ::testing::TestParamInfo<Bad> &info) {
      // GoogleTest wants names of letters, digits and underscores, each used once in the suite.
      // Other characters become '_', so "non-numeric value" gives non_numeric_value, and two
      // descriptions that differ only in punctuation would clash.
      std::string s;
      for (const char *p = info.param.what; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      // The cast is needed because std::isalnum is undefined for a negative char.
      return s;
    });

// Blank-separated tables read as the same table with commas: the
// delimiter ' ' takes any run of spaces and tabs, and blanks at either end
// of a record are no fields.
TEST(Csv, WhitespaceTablesReadAsTheirCsv) {
  const std::string csv =
      "y,a,b,u,v\n1.5,-3,2,0,1\n2.5,1e-3,4,10,11\n3.5,7,6,20,21\n";
  Columns c = model();
  const Data want = parse_csv(csv, "t.csv", c);
  // The reference was read with the default comma just above; from here on the same columns are
  // read with blanks as the delimiter.
  c.delimiter = ' ';
  for (const auto &[what, text] :
       std::vector<std::pair<const char *, std::string>>{
           {"single spaces",
            "y a b u v\n1.5 -3 2 0 1\n2.5 1e-3 4 10 11\n3.5 7 6 20 21\n"},
           {"tabs",
            "y\ta\tb\tu\tv\n1.5\t-3\t2\t0\t1\n2.5\t1e-3\t4\t10\t11\n"
            "3.5\t7\t6\t20\t21\n"},
           {"mixed runs",
            "y  a\t b \t\tu   v\n1.5 \t-3  2 0\t1\n"
            "2.5    1e-3 4 10 11\n3.5 7\t\t6 20 21\n"},
           {"blanks at either end and blank lines",
            "   y a b u v  \n\t1.5 -3 2 0 1\t\n  \n 2.5 1e-3 4 10 11 \r\n"
            "3.5 7 6 20 21"},
           {"quoted fields",
            "\"y\" a b u \"v\"\n\"1.5\" -3 2 0 1\n"
            "2.5 1e-3 \"4\" 10 11\n3.5 7 6 20 21\n"}}) {
    // The table with blanks at either end also holds a line of blanks alone, a blank and a
    // carriage return before a line break, and a last record without a break. It must still give 3
    // records.
    const Data d = parse_csv(text, "t.txt", c);
    EXPECT_EQ(d.n, want.n) << what;
    EXPECT_EQ(d.m, want.m) << what;
    EXPECT_EQ(d.y, want.y) << what;
    EXPECT_EQ(d.u, want.u) << what;
    EXPECT_EQ(d.v, want.v) << what;
    // Exact comparison is right here, because both texts spell each number with the same digits.
    EXPECT_EQ(d.x, want.x) << what;
    EXPECT_EQ(d.wt2, want.wt2) << what;
  }
}

TEST(Csv, WhitespaceFieldsKeepTheirQuotedBlanks) {
  Columns c = model();
  c.delimiter = ' ';
  c.keep = {"note"};
  zelvan::gwr::Passthrough t;
  // The returned data are not looked at; only the kept text matters.
  parse_csv(
      "note y a b u v\n\"two words\" 1 2 3 4 5\nx 2 3 5 7 8\n"
      "\"\" 3 1 1 0 0\n",
      "t.txt", c, &t);
  // Quotes protect the blank in "two words" from splitting the field. An empty pair of quotes is a
  // field of its own; if it were dropped, the third record would have 5 fields against a header of
  // 6.
  EXPECT_EQ(t.values,
            (std::vector<std::vector<std::string>>{{"two words", "x", ""}}));
}

// --na omit: a record with an empty field or NA in a used column is left
// out; one in a column the model does not use stays.
TEST(Csv, MissingValuesLeaveTheirRecordsOut) {
  Columns c = model();
  c.na_omit = true;
  c.weights = "w";
  // The offset is no column of x, yet an empty value in it leaves the record out just as one in y,
  // x, the coordinates or the weights does.
  c.offset = "e";
  c.keep = {"note"};
  zelvan::gwr::Passthrough t;
  const Data d = parse_csv(
      "y,a,b,u,v,w,e,note,spare\n"
      "1,2,3,4,5,1,1,NA,\n"     // kept: NA in a kept column
      ",2,3,4,5,1,1,x,1\n"      // empty y
      "2,NA,3,4,5,1,1,x,1\n"    // NA in x
      "3,1,2,5,6,0.5,2,y,NA\n"  // kept: NA in an unused column
      "4,1,2, ,6,1,1,x,1\n"     // blank u
      "5,1,2,5,6,NA,1,x,1\n"    // NA weight
      "6,1,2,5,6,1,,x,1\n"      // empty offset
      "7,4,1,2,3,1,3,z,1\n"     // kept
      "8,5,2,3,1,1,4,w,1\n",    // kept
      "t.csv", c, &t);
  // Records 2, 3, 5, 6 and 7 go, which leaves 1, 4, 8 and 9. The outputs below must all be cut by
  // the same choice, so that entry i of each belongs to the same record.
  ASSERT_EQ(d.n, 4);
  EXPECT_EQ(d.y, (std::vector<double>{1, 3, 7, 8}));
  EXPECT_EQ(d.wt2, (std::vector<double>{1, 0.5, 1, 1}));
  EXPECT_EQ(d.x, (std::vector<double>{1, 1, 1, 1, 2, 1, 4, 5, 3, 2, 1, 2}));
  EXPECT_EQ(t.dropped, 5);
  EXPECT_EQ(t.id, (std::vector<std::string>{"1", "4", "8", "9"}));
  EXPECT_EQ(t.offset, (std::vector<double>{1, 2, 3, 4}));
  // In a kept column NA is plain text and passes through unchanged.
  EXPECT_EQ(t.values,
            (std::vector<std::vector<std::string>>{{"NA", "y", "z", "w"}}));
  // An id column keeps its own text.
  c.id = "note";
  c.keep = {};
  // The same Passthrough is used again, and its contents must be replaced and not added to: 3 ids
  // and 1 dropped record are expected, not 7 and 6.
  parse_csv(
      "y,a,b,u,v,w,e,note\n1,2,3,4,5,1,1,s1\nNA,2,3,4,5,1,1,s2\n"
      "2,3,4,5,6,1,1,s3\n3,5,4,5,7,1,1,s4\n",
      "t.csv", c, &t);
  EXPECT_EQ(t.id, (std::vector<std::string>{"s1", "s3", "s4"}));
  EXPECT_EQ(t.dropped, 1);
}

// The two spellings of a missing value fail in different ways: an empty field has a message of its
// own, while NA is refused like other text that is no number.
TEST(Csv, WithoutNaOmitAMissingValueIsRefused) {
  for (const auto &[text, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"y,a,b,u,v\n1,2,3,4,5\n1,,3,4,5\n",
            "data.csv, line 3, column 2: \"a\": empty value"},
           {"y,a,b,u,v\n1,2,3,4,5\n1,2,NA,4,5\n",
            "data.csv, line 3, column 3: \"b\": not a number: \"NA\""}}) {
    try {
      parse_csv(text, "data.csv", model());
      FAIL() << "no error for " << text;
    } catch (const Error &e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// A name the header holds twice is refused only where it is used.
TEST(Csv, DuplicateNamesAnUnusedOneIsAccepted) {
  zelvan::gwr::Passthrough t;
  // The header holds note twice and, through its two trailing commas, two columns with an empty
  // name. None of these is asked for, though they still count as fields: each record has 9.
  const Data d = parse_csv(
      "y,note,a,b,note,u,v,,\n1,p,2,3,q,4,5,,\n"
      "2,p,3,5,q,7,8,,\n3,p,1,4,q,2,6,,\n",
      "t.csv", model(), &t);
  EXPECT_EQ(d.n, 3);
  EXPECT_EQ(d.y, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(d.x, (std::vector<double>{1, 1, 1, 2, 3, 1, 3, 5, 4}));
}

// Named columns alone (an offset, the points of a prediction): the same
// reader, in the order asked, with the same messages.
TEST(Csv, ColumnsInTheOrderAsked) {
  // Each request pairs a column with the option to name in an error. The result has one vector per
  // request, so asking for off twice returns it twice. Two records are enough for three requests,
  // since the model's minimum of observations does not apply.
  const auto cols = zelvan::gwr::parse_columns(
      "u;off;note\n1;2.5;\"a;b\"\n\n3; -4 ;c\n", "t.csv",
      {{"off", "--offset"}, {"u", "--at"}, {"off", "--again"}}, ';');
  EXPECT_EQ(cols,
            (std::vector<std::vector<double>>{{2.5, -4}, {1, 3}, {2.5, -4}}));
}

TEST(Csv, ColumnsErrors) {
  // The option in this pair is what the first message below quotes in its brackets.
  const std::vector<zelvan::gwr::NamedColumn> want = {{"b", "--offset"}};
  for (const auto &[text, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"a;b\n",
            "data.csv, line 1: no column \"b\" in the header "
            "(--offset); the header holds ';': give --delimiter ';'"},
           {"b,a,b\n",
            "data.csv, line 1, column 3: duplicate column name "
            "\"b\" (also column 1)"},
           {"a,b\n1,2\n3\n",
            "data.csv, line 3, column 2: 1 fields, but the header has 2"},
           {"a,b\n1,x\n",
            "data.csv, line 2, column 2: \"b\": not a number: "
            "\"x\""},
           {"\n\n", "data.csv: no header row"},
           {std::string("\x1f\x8b\x08\0", 4),
            "data.csv: the file is gzip-compressed; decompress it first "
            "(gunzip)"}}) {
    try {
      // The delimiter is left at its default, a comma, so the header "a;b" is a single column and
      // b is not found.
      zelvan::gwr::parse_columns(text, "data.csv", want);
      FAIL() << "no error for " << text;
    } catch (const Error &e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
