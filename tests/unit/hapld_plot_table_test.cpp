// The tables hapld plot reads: columns named by a '#' header, the region, the distance, and the
// band of the grid they leave.
#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hapld {

namespace {

const std::string pairs_header = "#CHROM\tPOS_A\tID_A\tREF_A\tALT_A\tPOS_B\tID_B\tREF_B\tALT_B\tN_HAP\tR2\tR\tDPRIME";

// An argument left out stays an empty optional, which means no region or no limit of distance.
// keep_facts is not set here, so a test that wants the facts sets it on the returned choice.
TableChoice named(std::optional<TableRegion> region = {}, std::optional<int64_t> distance = {}) {
    TableChoice choice;
    choice.named_columns = true;
    choice.region = std::move(region);
    choice.max_distance = distance;
    return choice;
}

// The partition is the only key a caller can ask for here; the group is left to the reader, which
// takes it from the lines. An InputError from any of the three steps passes through to the caller.
LdTable table_of(const std::vector<std::string>& lines, const TableChoice& choice, Stat stat = Stat::r2,
                 std::optional<int64_t> partition = {}) {
    TableRequest request;
    request.stat = stat;
    request.partition = partition;
    TableBuilder builder = make_table_builder(request, choice);
    for (const std::string& line : lines) add_line(builder, line);
    return finish_table(std::move(builder));
}

// The table itself is dropped, as only the message matters. Another type of exception is not
// caught and fails the test, and a read that succeeds gives a text that no expected message
// equals.
std::string error_of(const std::vector<std::string>& lines, const TableChoice& choice, Stat stat = Stat::r2) {
    try {
        table_of(lines, choice, stat);
    } catch (const InputError& e) {
        return e.what();
    }
    return "(no error)";
}

// The pairs as "POS_A/ID_A-POS_B/ID_B=value", in the table's order.
std::vector<std::string> pairs_of(const LdTable& t) {
    std::vector<std::string> out;
    for (const LdPair& p : t.pairs) {
        // The members of a pair are indices into t.variants, not positions. at() throws on an
        // index outside the table instead of reading past its end.
        const Variant& a = t.variants.at(p.first);
        const Variant& b = t.variants.at(p.second);
        // std::to_string prints six decimals, which hides the rounding of a float: 0.1f comes out
        // as 0.100000.
        out.push_back(std::to_string(a.position) + "/" + a.id + "-" + std::to_string(b.position) + "/" + b.id + "=" +
                      std::to_string(p.value));
    }
    return out;
}

// The first line names position 300 before 100, yet its pair must come out as 100-300, while the
// pairs themselves stay in the order of the lines. Asked for D', the same line gives 0.6 from
// -0.6.
TEST(HapldPlotTable, PairsTableByItsHeaderWithSignedDprimeDrawnBySize) {
    const std::vector<std::string> lines = {
        pairs_header,
        "chr2\t300\trsC\tA\tG\t100\trsA\tC\tT\t80\t0.250000\t-0.500000\t-0.600000",
        "chr2\t100\trsA\tC\tT\t200\trsB\tG\tA\t80\t0.640000\t0.800000\t0.900000",
    };
    const LdTable r2 = table_of(lines, named());
    EXPECT_EQ(r2.kind, TableKind::named);
    EXPECT_TRUE(r2.has_chrom);
    EXPECT_EQ(r2.chrom, "chr2");
    // The header has neither PARTITION nor GROUP, so the table has no keys.
    EXPECT_FALSE(r2.keyed);
    EXPECT_EQ(pairs_of(r2), (std::vector<std::string>{"100/rsA-300/rsC=0.250000", "100/rsA-200/rsB=0.640000"}));
    const LdTable dprime = table_of(lines, named(), Stat::dprime);
    EXPECT_EQ(pairs_of(dprime), (std::vector<std::string>{"100/rsA-300/rsC=0.600000", "100/rsA-200/rsB=0.900000"}));
}

TEST(HapldPlotTable, ColumnsFoundByNameInAnyOrderAndSubset) {
    // R2 comes first and POS_A last, and the text in EXTRA must not disturb the reading. With no
    // ID columns the IDs are empty, hence nothing after the slash in "100/".
    const LdTable t = table_of({"#R2\tPOS_B\tEXTRA\tPOS_A", "0.5\t200\tx\t100", "0.25\t300\ty\t200"}, named());
    EXPECT_EQ(pairs_of(t), (std::vector<std::string>{"100/-200/=0.500000", "200/-300/=0.250000"}));
    EXPECT_FALSE(t.has_chrom);
}

TEST(HapldPlotTable, StreamTableKeysAsHapflows) {
    const std::vector<std::string> lines = {
        "#PARTITION\tGROUP\tPOS_A\tPOS_B\tN_HAP\tR2\tR\tDPRIME", "2\t7\t100\t200\t40\t0.100000\t-0.316228\t-0.5",
        "1\t7\t100\t300\t40\t0.200000\t0.447214\t0.5", "2\t7\t200\t300\t40\t0.300000\t0.547723\t0.5"};
    // With no key asked for, the first line sets partition 2 and group 7. The second line, of
    // partition 1, is then left out, and the third is kept.
    const LdTable first = table_of(lines, named());
    EXPECT_TRUE(first.keyed);
    EXPECT_EQ(first.partition, 2);
    EXPECT_EQ(first.group, 7);
    EXPECT_EQ(pairs_of(first), (std::vector<std::string>{"100/-200/=0.100000", "200/-300/=0.300000"}));
    // Asking for partition 1 passes over the first line, so the only pair is that of the second.
    EXPECT_EQ(pairs_of(table_of(lines, named(), Stat::r2, 1)), (std::vector<std::string>{"100/-300/=0.200000"}));
}

TEST(HapldPlotTable, RegionAndDistanceChooseThePairs) {
    const std::vector<std::string> lines = {
        pairs_header,
        "chr1\t100\ta\tA\tG\t150\tb\tA\tG\t80\t0.1\t0.3\t0.3",
        "chr2\t100\tc\tA\tG\t150\td\tA\tG\t80\t0.2\t0.4\t0.4",
        "chr2\t150\td\tA\tG\t250\te\tA\tG\t80\t0.3\t0.5\t0.5",   // 250 outside 100-200
        "chr2\t100\tc\tA\tG\t200\tf\tA\tG\t80\t0.4\t0.6\t0.6",   // 100 apart
    };
    // Both ends belong to the region: the pair 100-200 touches each of them and is kept.
    TableRegion chr2{"chr2", 100, 200};
    const LdTable region = table_of(lines, named(chr2));
    EXPECT_EQ(region.chrom, "chr2");
    EXPECT_EQ(pairs_of(region), (std::vector<std::string>{"100/c-150/d=0.200000", "100/c-200/f=0.400000"}));
    // left_out counts pairs of the chosen sequence only, so it is 1 here and not 2.
    EXPECT_EQ(region.left_out, 1u);  // the pair reaching 250; chr1's line is another sequence's
    // A distance equal to the limit is within it.
    EXPECT_EQ(pairs_of(table_of(lines, named(chr2, 100))).size(), 2u);
    // The pair c-f is 200 - 100 = 100 apart and drops out at a limit of 99; c-d, 50 apart, stays.
    EXPECT_EQ(pairs_of(table_of(lines, named(chr2, 99))), (std::vector<std::string>{"100/c-150/d=0.200000"}));
    // The whole sequence, as a region of its name alone.
    EXPECT_EQ(pairs_of(table_of(lines, named(TableRegion{"chr2"}))).size(), 3u);
}

TEST(HapldPlotTable, ErrorsNameTheLineAndTheThing) {
    // A valid line of chr1. The case of a second sequence replaces its first four characters to
    // get the same line for chr2.
    const std::string row = "chr1\t100\ta\tA\tG\t150\tb\tA\tG\t80\t0.1\t0.3\t0.3";
    // The whole message is compared, so a change in the wording, the line number or the quoted
    // text of an error has to be made here too.
    struct Case {
        std::vector<std::string> lines;
        TableChoice choice;
        Stat stat;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"#POS_A\tR2", "1\t0.5"}, named(), Stat::r2, "line 1: the header has no POS_B column: '#POS_A\tR2'"},
        {{"#POS_A\tPOS_B\tR2", "1\t2\t0.5"}, named(), Stat::dprime,
         "line 1: the header has no DPRIME column: '#POS_A\tPOS_B\tR2'"},
        {{"#POS_A\tPOS_B\tR2\tPOS_A", "1\t2\t0.5\t1"}, named(), Stat::r2, "line 1: the header names POS_A twice"},
        {{"#POS_A\tPOS_B\tDPRIME", "1\t2\t-1.5"}, named(), Stat::dprime,
         "line 2: column 3 (DPRIME) is not between -1 and 1: '-1.5'"},
        {{"#POS_A\tPOS_B\tR2", "1\t2"}, named(), Stat::r2, "line 2: expected 3 tab-separated columns as named on line 1, found 2"},
        {{"#POS_A\tPOS_B\tR2", "1\tx\t0.5"}, named(), Stat::r2, "line 2: column 2 (POS_B) is not an integer: 'x'"},
        {{pairs_header, row, "chr2" + row.substr(4)}, named(), Stat::r2,
         "line 3: a second sequence, 'chr2', after 'chr1': choose one with --region"},
        {{pairs_header, row}, named(TableRegion{"chr9"}), Stat::r2, "no line of sequence 'chr9' in the input"},
        {{pairs_header, row}, named(TableRegion{"chr1", 120, 200}), Stat::r2,
         "no pair lies within the region and distance asked for"},
        {{pairs_header}, named(), Stat::r2, "no pair of two different variants in the input"},
        // Without named columns a header is what happlot has always refused.
        {{"#POS_A\tPOS_B\tR2", "1\t2\t0.5"}, TableChoice{}, Stat::r2,
         "line 1: expected 9 tab-separated columns (hapwin's output) or 7 (hapflow's), found 3"},
    };
    // The header of the failing case is printed with the failure, so each case needs at least one
    // line.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.lines, c.choice, c.stat), c.error) << c.lines.at(0);
}

// What the HTML page keeps of each pair: the six decimals as integers, a sign as the lowest
// bit (so that -0.000000 stays itself), the alleles by variant, whatever the order of the lines.
TEST(HapldPlotTable, FactsKeptForThePage) {
    TableChoice choice = named();
    choice.keep_facts = true;
    // The line with the larger positions comes first, and rs3 is the first variant of one line and
    // the second of the next. The facts must follow the lines, while the variants are in order of
    // position.
    const LdTable t = table_of({pairs_header,
                                "chr1\t300\trs3\tG\tGA\t400\trs4\tT\tC\t7\t0.000001\t-0.000000\t-1.000000",
                                "chr1\t100\trs1\tA\tG\t300\trs3\tG\tGA\t5008\t1.000000\t0.999998\t-0.000000",
                                "chr1\t100\trs1\tA\tG\t400\trs4\tT\tC\t40\t0.250000\t-0.500001\t0.123456"},
                               choice);
    ASSERT_EQ(t.facts.size(), 3u);
    EXPECT_TRUE(t.has_r2 && t.has_dprime && t.has_r && t.has_n_hap && t.has_alleles && t.signed_dprime);
    // The order is r2, dprime, r, n_hap, not that of the columns. r² is in plain millionths, and a
    // signed value is twice its millionths plus 1 if negative: -1.000000 gives 2 * 1000000 + 1 =
    // 2000001, -0.500001 gives 1000003, 0.123456 gives 246912 and -0.000000 gives 1.
    const std::vector<std::vector<int64_t>> facts = {{1, 2000001, 1, 7}, {1000000, 1, 1999996, 5008}, {250000, 246912, 1000003, 40}};
    for (size_t k = 0; k < facts.size(); ++k) {
        const PairFacts& f = t.facts[k];
        EXPECT_EQ((std::vector<int64_t>{f.r2, f.dprime, f.r, f.n_hap}), facts[k]) << "line " << k + 2;
    }
    ASSERT_EQ(t.variants.size(), 3u);
    EXPECT_EQ(t.variants[1].id + " " + t.variants[1].ref + ">" + t.variants[1].alt, "rs3 G>GA");
    EXPECT_EQ(t.variants[2].ref + ">" + t.variants[2].alt, "T>C");

    // hapwin's lines: r², |D'| unsigned, the haplotypes.
    choice.named_columns = false;
    const LdTable h = table_of({"1\t1\t100\trs1\t300\trs3\t0.500000\t0.750000\t96"}, choice);
    EXPECT_TRUE(h.has_r2 && h.has_dprime && h.has_n_hap && !h.has_r && !h.has_alleles && !h.signed_dprime);
    // An unsigned D' is not doubled: 0.75 is kept as 750000. A reader of the facts therefore has
    // to look at signed_dprime before it decodes dprime.
    EXPECT_EQ((std::vector<int64_t>{h.facts[0].r2, h.facts[0].dprime, h.facts[0].n_hap}), (std::vector<int64_t>{500000, 750000, 96}));

    // Without keep_facts none of it is read: a column the picture does not use may be anything.
    EXPECT_TRUE(table_of({pairs_header, "chr1\t100\trs1\tA\tG\t300\trs3\tG\tGA\tx\t0.5\tx\tx"}, named()).facts.empty());
    choice.named_columns = true;
    // The picture uses only R2 here, but with the facts kept R is read and checked as well, so 1.5
    // is refused.
    EXPECT_EQ(error_of({pairs_header, "chr1\t100\trs1\tA\tG\t300\trs3\tG\tGA\t9\t0.5\t1.5\t0.2"}, choice),
              "line 2: column 12 (R) is not between -1 and 1: '1.5'");
}

TEST(HapldPlotGrid, BandEndsAtTheLowestRowWithAPair) {
    LdTable t;
    t.kind = TableKind::named;
    for (int k = 0; k < 6; ++k) t.variants.push_back({100 * k, ""});
    // Unbinned, pair (i, j) sits in row j - i - 1: rows 0 and 2 here.
    t.pairs = {{0, 1, 0.5f}, {1, 4, 0.5f}, {4, 5, 0.2f}};
    // Six variants without binning have rows 0 to 4, whether or not a pair lies in them.
    EXPECT_EQ(make_grid(t, BinValue::mean).rows, 5u);
    GridShape band;
    band.band = true;
    const CellGrid grid = make_grid(t, BinValue::mean, band);
    EXPECT_EQ(grid.top_cells, 5u);
    // The lowest pair is (1, 4), in row 4 - 1 - 1 = 2, so three rows remain. The empty row 1
    // between them is kept, and top_cells stays 5 because the band cuts rows and not columns.
    EXPECT_EQ(grid.rows, 3u);

    // Binned beyond max_unbinned_variants, into as many columns as asked.
    LdTable big;
    for (int k = 0; k < 3000; ++k) big.variants.push_back({k, ""});
    big.pairs = {{0, 2999, 0.5f}};
    GridShape wide;
    wide.binned_columns = 1500;
    // 3000 variants in 1500 columns make bins of two.
    const CellGrid binned = make_grid(big, BinValue::mean, wide);
    EXPECT_TRUE(binned.binned);
    EXPECT_EQ(binned.columns, 1500u);
    wide.binned_columns = 5000;  // no more bins than variants
    EXPECT_EQ(make_grid(big, BinValue::mean, wide).columns, 3000u);
}

}  // namespace

}  // namespace hapld
