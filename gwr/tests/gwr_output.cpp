// The listwise table, the maps and writing files whole.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;

// The search resumes one character past each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string &s, const std::string &what) {
  std::size_t c = 0;
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + 1))
    ++c;
  return c;
}

// The fill colours of the circles, in order.
std::vector<std::string> fills(const std::string &svg) {
  std::vector<std::string> out;
  for (std::size_t at = svg.find("<circle"); at != std::string::npos;
       at = svg.find("<circle", at + 1)) {
    // The 6 skips the characters of fill=" so that f lands on the colour's #. The seven characters
    // taken then are # and six hex digits, so a named or three-digit colour would not compare
    // correctly.
    const std::size_t f = svg.find("fill=\"", at) + 6;
    out.push_back(svg.substr(f, 7));
  }
  return out;
}

// Two points share v = 0 and the third lies at v = 8, which lets a test tell north from south. The
// values to be coloured are not part of the data: each test passes them to svg_map, one per point.
gwr::Data three_points() {
  gwr::Data d;
  d.n = 3;
  d.m = 1;
  d.names = {"Intercept"};
  d.u = {0, 10, 5};
  d.v = {0, 0, 8};
  d.x = {1, 1, 1};
  d.y = {1, 2, 3};
  d.wt2 = {1, 1, 1};
  return d;
}

TEST(Svg, DivergingScaleIsCentredOnZero) {
  const std::string svg =
      gwr::svg_map(three_points(), {-2, 0, 1}, "a<b & c", "sub", true);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test: nothing, not even a blank, may come before the XML declaration.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  // Seven characters are the six of the closing tag and the final line feed.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(count(svg, "<circle"), 3u);
  // The title holds both characters that would break the markup, so it must arrive escaped.
  EXPECT_NE(svg.find("<title>a&lt;b &amp; c</title>"), std::string::npos);
  // -2 is the blue end of [-2, 2], 0 the near-white middle, and 1 lies
  // three quarters up: the light-red stop.
  EXPECT_EQ(fills(svg),
            (std::vector<std::string>{"#2166ac", "#f7f7f7", "#f4a582"}));
  // The surrounding > and < make each label match as a whole text element. Without them "1" would
  // also be found inside "-1" and a missing tick could go unnoticed.
  for (const char *tick : {">-2<", ">-1<", ">0<", ">1<", ">2<"})
    EXPECT_NE(svg.find(tick), std::string::npos) << tick;
}

// Here the scale runs from the smallest value to the largest instead of around zero: 0.2 takes the
// first colour, 0.9 the last, and 0.55, halfway between them, the middle stop.
TEST(Svg, SequentialScaleSpansTheValuesAndNorthIsUp) {
  const std::string svg =
      gwr::svg_map(three_points(), {0.2, 0.9, 0.55}, "R2", "sub", false);
  EXPECT_EQ(fills(svg),
            (std::vector<std::string>{"#440154", "#fde725", "#21918c"}));
  // The point at v = 8 is drawn above the two at v = 0.
  std::vector<double> cy;
  // The 4 skips the characters of cy=" and stod stops by itself at the closing quote.
  for (std::size_t at = svg.find("cy=\""); at != std::string::npos;
       at = svg.find("cy=\"", at + 1))
    cy.push_back(std::stod(svg.substr(at + 4)));
  ASSERT_EQ(cy.size(), 3u);
  EXPECT_EQ(cy[0], cy[1]);
  // SVG's y axis grows downwards, so the northern point must have the smaller cy.
  EXPECT_LT(cy[2], cy[0]);
}

class Files : public support::InFolder {
 protected:
  Files() : InFolder("zelvan-out") {}
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no specified order, so the names are sorted to
    // make the comparison with a fixed list stable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The second write must replace the first: appending would make the line read "firstsecond".
// Because the whole folder is listed and not just a.txt looked up, a leftover working file of any
// name fails the test.
TEST_F(Files, WriteReplacesWholeAndLeavesNoTemporary) {
  const fs::path p = dir / "a.txt";
  gwr::write_file(p, "first");
  gwr::write_file(p, "second");
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "second");
  EXPECT_EQ(listing(), std::vector<std::string>{"a.txt"});
  // The folder "no" does not exist, so the write has to fail with the library's own error. The
  // listing after it shows that the failed write neither created that folder nor left anything
  // beside a.txt.
  EXPECT_THROW(gwr::write_file(dir / "no" / "b.txt", "x"), gwr::Error);
  EXPECT_EQ(listing(), std::vector<std::string>{"a.txt"});
}

TEST_F(Files, MapsForEveryColumnAndLocalR2) {
  const gwr::Data d = dense::sample(40, 9, false);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(20));
  const std::vector<std::string> written =
      gwr::write_maps((dir / "m").string(), d, l);
  // Three columns with an estimate map and a t map each, plus the local R2 map: 2 * 3 + 1 = 7.
  EXPECT_EQ(written.size(), 7u);
  for (const std::string &p : written) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    // One circle per observation. A file that cannot be opened gives an empty string, hence a
    // count of 0, and fails here as well.
    EXPECT_EQ(count(s.str(), "<circle"), 40u) << p;
  }
}

TEST(Svg, MapNamesAreDistinctAlsoIgnoringCase) {
  gwr::Data d = three_points();
  d.m = 4;
  d.names = {"a b", "a_b", "A_B", "r/2"};
  EXPECT_EQ(
      gwr::map_files(d),
      (std::vector<std::string>{"est_a_b.svg", "t_a_b.svg", "est_a_b_2.svg",
                                "t_a_b_2.svg", "est_A_B_3.svg", "t_A_B_3.svg",
                                "est_r_2.svg", "t_r_2.svg", "local_r2.svg"}));
}

// Splits one CSV record (quotes only around whole fields, no line breaks).
std::vector<std::string> fields_of(const std::string &line) {
  // Starting with one empty field means that an empty line yields one field and a trailing comma
  // yields an empty last one.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t c = 0; c < line.size(); ++c) {
    if (line[c] == '"') {
      // Inside quotes a doubled quote stands for one literal quote, and the extra step skips its
      // second half. So "site ""100"", a" reads back as the single field site "100", a.
      if (quoted && c + 1 < line.size() && line[c + 1] == '"') {
        out.back() += '"';
        ++c;
      } else {
        quoted = !quoted;
      }
    } else if (line[c] == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += line[c];
    }
  }
  return out;
}

TEST(Listwise, EveryColumnReadsBackToTheSameBits) {
  const gwr::Data d = dense::sample(30, 6, false);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(15));
  gwr::Passthrough through;
  through.names = {"name", "code"};
  through.values.resize(2);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    // The quotes and the comma force the writer to quote this field. The numbers run from 100 down
    // to 71, so an id can never be mistaken for a row number from 1 to 30.
    through.id.push_back("site \"" + std::to_string(100 - i) + "\", a");
    through.values[0].push_back("n" + std::to_string(i));
    through.values[1].push_back(std::to_string(7 * i));
  }
  // Without kept columns the table leads with the row number counted from 1. With them it leads
  // with id, name and code, which shifts every later column by two; lead carries that shift.
  for (const bool with : {false, true}) {
    std::istringstream table(gwr::listwise(d, l, with ? &through : nullptr));
    std::string line;
    std::getline(table, line);
    const std::vector<std::string> header =
        gwr::listwise_header(d, with ? &through : nullptr);
    EXPECT_EQ(fields_of(line), header);
    const std::size_t lead = with ? 3 : 1;
    // est_, se_, t_, then p_ and sig_ per column
    ASSERT_EQ(header.size(), lead + 10 + 3 * 3 + 2 * 3);
    // The p-values and the significance flags are not stored in l, so they are worked out again
    // here, at the level 0.05, to compare with the table.
    const std::vector<double> p = gwr::local_p_values(l);
    const std::vector<int> sig =
        gwr::significance(l, gwr::local_tests(d, l, 0.05));
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      ASSERT_TRUE(std::getline(table, line));
      const std::vector<std::string> f = fields_of(line);
      ASSERT_EQ(f.size(), header.size());
      EXPECT_EQ(f[0], with ? through.id[i] : std::to_string(i + 1));
      if (with) {
        EXPECT_EQ(f[1], through.values[0][i]);
        EXPECT_EQ(f[2], through.values[1][i]);
      }
      // The order of this list is the column order of the table, since the fields are compared by
      // position further down.
      std::vector<double> want = {d.u[i],         d.v[i],
                                  d.y[i],         l.yhat[i],
                                  l.residual[i],  l.std_residual[i],
                                  l.influence[i], l.cooks[i],
                                  l.local_r2[i],  l.bw[i]};
      // Estimate, standard error and t of one column stand next to each other, then come those of
      // the next column. The arrays are stored column by column, so observation i of column k is
      // at k * n + i.
      for (std::ptrdiff_t k = 0; k < d.m; ++k)
        for (const std::vector<double> *a : {&l.b, &l.se, &l.t})
          want.push_back((*a)[k * d.n + i]);
      // The p-values follow as a block of their own after the figures of all columns, and the
      // flags form the last block. That is why a flag is looked up at lead + want.size() + k.
      for (std::ptrdiff_t k = 0; k < d.m; ++k) want.push_back(p[k * d.n + i]);
      // 10 + 9 + 3 = 22 numbers and 3 flags make up the 25 fields after the leading ones.
      ASSERT_EQ(want.size() + d.m, f.size() - lead);
      for (std::ptrdiff_t k = 0; k < d.m; ++k)
        EXPECT_EQ(f[lead + want.size() + k], std::to_string(sig[k * d.n + i]))
            << "row " << i << " column " << header[lead + want.size() + k];
      for (std::size_t c = 0; c < want.size(); ++c) {
        const std::string &text = f[lead + c];
        double v = 0;
        const auto r =
            std::from_chars(text.data(), text.data() + text.size(), v);
        // The number must use up the whole field; trailing characters would otherwise go unseen.
        EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
        // Comparing bit patterns also tells 0.0 from -0.0, which == would let pass, and shows a
        // value printed with too few digits.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v),
                  std::bit_cast<std::uint64_t>(want[c]))
            << "row " << i << " column " << header[lead + c];
      }
    }
    EXPECT_FALSE(std::getline(table, line));
  }
}

TEST(Listwise, PiecesAreWholeRowsThatJoinToTheTable) {
  const gwr::Data d = dense::sample(30, 6, false);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(15));
  const std::string whole = gwr::listwise(d, l);
  // A size of 1 is exceeded by each row, 700 leaves room for rows to gather, whole.size() is
  // reached exactly at the last row, and one byte more is never reached, so the remainder has to
  // be handed over at the end.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{700}, whole.size(), whole.size() + 1}) {
    std::vector<std::string> pieces;
    gwr::listwise_to(
        d, l, nullptr, [&](const std::string &s) { pieces.push_back(s); },
        piece);
    std::string joined;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      ASSERT_FALSE(pieces[k].empty()) << "piece " << k;
      EXPECT_EQ(pieces[k].back(), '\n') << "piece " << k << " ends mid-row";
      // Only the last piece may fall short of the requested size, since it takes whatever rows are
      // left.
      if (k + 1 < pieces.size()) {
        EXPECT_GE(pieces[k].size(), piece);
      }
      joined += pieces[k];
    }
    EXPECT_EQ(joined, whole) << "piece " << piece;
    // A piece per row when each row fills one: the header and 30 rows.
    if (piece == 1) {
      EXPECT_EQ(pieces.size(), 31u);
    }
    if (piece >= whole.size()) {
      EXPECT_EQ(pieces.size(), 1u);
    }
  }
}

// Enough observations for eight threads of the writer, with an id that
// needs quoting and kept columns.
struct Wide {
  // d must stay declared before l: members are initialised in declaration order and the
  // calibration reads d.
  gwr::Data d = dense::sample(300, 6, false);
  gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(40));
  gwr::Passthrough through;
  Wide() {
    through.names = {"name", "code"};
    through.values.resize(2);
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      through.id.push_back("site \"" + std::to_string(1000 - i) + "\", a");
      // Names of 1 to 17 characters make the rows differ in length, so pieces of one size do not
      // all hold the same number of rows.
      through.values[0].push_back("n" + std::string(i % 17, 'x'));
      through.values[1].push_back(std::to_string(7 * i));
    }
  }
};

TEST(Listwise, AnyThreadsAndPiecesGiveTheSameBytesInRowOrder) {
  const Wide w;
  const std::string whole = gwr::listwise(w.d, w.l, &w.through);
  const auto caller = std::this_thread::get_id();
  for (const int threads : {1, 2, 3, 8})
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{5000},
          std::size_t{1} << 20}) {
      gwr::Settings s;
      s.threads = threads;
      std::vector<std::string> pieces;
      bool elsewhere = false;
      gwr::listwise_to(
          w.d, w.l, &w.through,
          [&](const std::string &t) {
            // The flag stays set once a call comes from another thread. The sink itself takes no
            // lock, so appending to pieces relies on the rule checked here, that it runs only on
            // the calling thread.
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            pieces.push_back(t);
          },
          s, piece);
      EXPECT_FALSE(elsewhere) << "the sink runs on the calling thread";
      std::string joined;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        ASSERT_FALSE(pieces[k].empty()) << "piece " << k;
        EXPECT_EQ(pieces[k].back(), '\n') << "piece " << k << " ends mid-row";
        if (k + 1 < pieces.size()) {
          EXPECT_GE(pieces[k].size(), piece) << "piece " << k;
        }
        joined += pieces[k];
      }
      EXPECT_EQ(joined, whole) << threads << " threads, pieces of " << piece;
      if (piece == 1) {
        // The header and 300 rows, each a piece of its own, whatever the number of threads.
        EXPECT_EQ(pieces.size(), static_cast<std::size_t>(w.d.n) + 1);
      }
      if (piece >= whole.size()) {
        EXPECT_EQ(pieces.size(), 1u);
      }
    }
}

TEST(Listwise, AStopEndsTheWriteBetweenPieces) {
  const Wide w;
  const std::string whole = gwr::listwise(w.d, w.l, &w.through);
  for (const int threads : {1, 3, 8}) {
    gwr::Settings s;
    s.threads = threads;
    std::vector<std::string> pieces;
    // The stop turns true once the sink has taken three pieces. With a piece size of 1 that is the
    // header and two rows.
    s.stop = [&pieces] { return pieces.size() >= 3; };
    EXPECT_THROW(
        gwr::listwise_to(
            w.d, w.l, &w.through,
            [&](const std::string &t) { pieces.push_back(t); }, s, 1),
        gwr::Interrupted)
        << threads << " threads";
    EXPECT_GE(pieces.size(), 3u);
    // Rows already under way may still be delivered after the stop, but the writer has to notice
    // it before half of the 300 rows are out, with eight threads too.
    EXPECT_LT(pieces.size(), static_cast<std::size_t>(w.d.n) / 2);
    std::string joined;
    for (const std::string &t : pieces) joined += t;
    EXPECT_EQ(joined, whole.substr(0, joined.size()))
        << "what was handed over before the stop is the table's start";
  }
}

TEST(Listwise, AKeptColumnMayNotShadowAnother) {
  const gwr::Data d = dense::sample(30, 6, false);
  // One name from each group the table makes itself: the leading id, a fixed figure and a name
  // built from a covariate.
  for (const char *name : {"id", "yhat", "est_x1"}) {
    gwr::Passthrough through;
    through.names = {name};
    // The column has the right length of 30, so its name is the only thing left to object to.
    through.values = {std::vector<std::string>(30, "z")};
    EXPECT_THROW(gwr::listwise_header(d, &through), gwr::Error) << name;
  }
}

}  // namespace
