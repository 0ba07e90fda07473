/*
 * Checks the AList text reader and writer for sparse matrices, mostly by comparing sets of (row,
 * column) connections. AList::read tries three layouts in turn on one stream, going back to the
 * start after a failure, and throws the collected messages if none fits. The single layouts are
 * also called directly to pin down their differences and error texts. Further tests cover the list
 * of information bit positions, which can follow a matrix in the same stream, a file from another
 * program, and split().
 */
#include "common/codings/ldpc/alist.h"
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "ldpc_fixtures/connections.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <streambuf>

using namespace codings::ldpc;

namespace
{
    using ldpc_fixtures::connections;

    // Returns the exception text, or a fixed string if the reader throws nothing, so that refusal
    // and acceptance can both be checked by comparing strings.
    std::string read_error(const std::string &text, Sparse_matrix (*reader)(std::istream &) = &AList::read)
    {
        std::istringstream is(text);
        try
        {
            reader(is);
        }
        catch (const std::exception &e)
        {
            return e.what();
        }
        return "(accepted)";
    }

    // Captures what the readers write to the standard log stream.
    struct ClogCapture
    {
        // text has to stand before old: members are initialised in this order, and old's
        // initialiser already hands text's buffer to std::clog. The destructor puts the old buffer
        // back before text is destroyed, so clog is not left with a dead buffer.
        std::ostringstream text;
        std::streambuf *old;
        ClogCapture() : old(std::clog.rdbuf(text.rdbuf())) {}
        ~ClogCapture() { std::clog.rdbuf(old); }
    };

    // A stream that cannot seek, like a pipe.
    class NoSeekBuf : public std::stringbuf
    {
    public:
        using std::stringbuf::stringbuf;

    protected:
        // Position -1 is how a stream buffer reports a failed seek; seekg() then sets failbit.
        // Seeking by offset and by absolute position use different functions, so both are
        // overridden.
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
        pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
    };
} // namespace

TEST(LdpcAList, WriteAndReadBackWithAndWithoutPadding)
{
    // The rows of this code hold 3 or 18 ones, so the short ones need padding zeros and the two
    // forms of the text really differ.
    Sparse_matrix H = ccsds_ar4ja::make_ar4ja_code(ccsds_ar4ja::AR4JA_RATE_4_5, ccsds_ar4ja::AR4JA_BLOCK_1024);
    for (bool padding : {true, false})
    {
        std::stringstream text;
        AList::write(H, text, padding);
        Sparse_matrix back = AList::read(text);
        EXPECT_EQ(back.get_n_rows(), H.get_n_rows());
        EXPECT_EQ(back.get_n_cols(), H.get_n_cols());
        EXPECT_EQ(connections(back), connections(H)) << "padding " << padding;
        EXPECT_EQ(back.get_rows_max_degree(), H.get_rows_max_degree());
    }

    // Without padding layout 1 refuses the text; layout 2 reads it, skipping blank lines.
    std::stringstream unpadded;
    AList::write(H, unpadded, false);
    EXPECT_NE(read_error(unpadded.str(), &AList::read_format1), "(accepted)");
    std::istringstream again(unpadded.str());
    EXPECT_EQ(connections(AList::read_format2(again)), connections(H));
}

TEST(LdpcAList, EmptyRowFallsBackToLayoutTwoWithOneWarning)
{
    Sparse_matrix m(3, 3);
    m.add_connection(0, 0);
    m.add_connection(2, 1);
    m.add_connection(2, 2);
    std::stringstream text;
    AList::write(m, text, true);
    // After the sizes come the largest row and column degree, the degrees of the rows and of the
    // columns, then one line per row and one per column. Indices count from 1 and 0 is padding:
    // row 2 has columns 1 and 2 and becomes "2 3", while the empty row 1 becomes "0 0".
    EXPECT_EQ(text.str(), "3 3\n\n2 1\n\n1 0 2 \n\n1 1 1 \n\n1 0 \n0 0 \n2 3 \n\n1 \n3 \n3 \n");

    ClogCapture log;
    Sparse_matrix back = AList::read(text);
    EXPECT_EQ(connections(back), connections(m));
    EXPECT_EQ(log.text.str(), "Found in Alist file connections of degree 0!\n");
}

TEST(LdpcAList, LayoutTwoCommentsAndRowLines)
{
    // The row lines "1 2" and "2 3" give (0,0), (0,1) and (1,1), (1,2). Layout 2 needs no column
    // lines after them.
    const std::string plain = "2 3\n2 2\n2 2\n1 2 1\n1 2\n2 3\n";
    const std::string commented = "# a matrix\n2 3\n\n#degrees\n2 2\n   \n2 2\n1 2 1\n# rows\n1 2\n\n2 3\n";
    std::istringstream a(plain), b(commented);
    auto ma = AList::read_format2(a), mb = AList::read_format2(b);
    std::set<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {1, 1}, {1, 2}};
    EXPECT_EQ(connections(ma), expected);
    EXPECT_EQ(connections(mb), expected);

    // A '#' after blanks is data.
    EXPECT_EQ(read_error("2 3\n  # not a comment\n", &AList::read_format2), "stoi");
    // A row line may stop after its last index, but not hold 0 before it.
    EXPECT_EQ(read_error("2 3\n3 2\n1 2\n1 2 1\n2\n1 3\n", &AList::read_format2) == "(accepted)", true);
    EXPECT_EQ(read_error("2 3\n3 2\n1 2\n1 2 1\n2\n0 3\n", &AList::read_format2), "'col_index' is wrong ('col_index' = 0).");
    // Ending after its first line: the content-line reader yields an empty line.
    EXPECT_EQ(read_error("2 3\n", &AList::read_format2), "'values.size()' has to be greater than 1 ('values.size()' = 0).");
}

TEST(LdpcAList, LayoutThreeColumnWise)
{
    // This layout puts the number of columns first, has no line for the largest degrees and counts
    // rows from 0. After the column degrees comes one line per column, so "0 1" puts column 1 in
    // rows 0 and 1.
    std::istringstream is("3 2\n1 2 1\n0\n0 1\n1\n");
    auto m = AList::read_format3(is);
    EXPECT_EQ(m.get_n_rows(), 2u);
    EXPECT_EQ(m.get_n_cols(), 3u);
    std::set<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {1, 1}, {1, 2}};
    EXPECT_EQ(connections(m), expected);
    // A column may be full, as column 1 above with 2 ones in 2 rows, but 3 ones cannot fit.
    EXPECT_EQ(read_error("3 2\n1 3 1\n0\n0 1\n1\n", &AList::read_format3),
              "'n_connections' has to be greater than 0 and smaller than 'n_rows' ('n_connections' = 3, 'n_rows' = 2).");
    EXPECT_EQ(read_error("3 2\n1 2 1\n0\n0\n", &AList::read_format3),
              "'values.size()' has to be greater or equal to 'cols_degree[i]' ('values.size()' = 1, 'i' = 1, 'cols_degree[i]' = 2).");
}

TEST(LdpcAList, AllLayoutsFailingGivesFourLines)
{
    std::string message = read_error("hello\n");
    std::vector<std::string> lines = split(message, '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "The given stream does not refer to a AList format file: ");
    EXPECT_EQ(lines[1], "'n_rows', 'n_cols', 'rows_max_degree' and 'cols_max_degree' have to be greater than 0 ('n_rows' = 0, 'n_cols' = 0, "
                        "'rows_max_degree' = 0, 'cols_max_degree' = 0).");
    EXPECT_EQ(lines[2], "'values.size()' has to be greater than 1 ('values.size()' = 1).");
    EXPECT_EQ(lines[3], "'values.size()' has to be greater than 1 ('values.size()' = 1).");

    // Without seeking, the second and third attempts cannot start again.
    NoSeekBuf buf("# layout 2\n2 3\n2 2\n2 2\n1 2 1\n1 2\n2 3\n");
    // read_format2 would take this text, so the last two failures come from a stream that cannot
    // go back after the first attempt.
    std::istream pipe(&buf);
    try
    {
        AList::read(pipe);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        auto parts = split(e.what(), '\n');
        ASSERT_EQ(parts.size(), 4u);
        EXPECT_EQ(parts[2], "Something went wrong when getting a new line.");
        EXPECT_EQ(parts[3], "Something went wrong when getting a new line.");
    }
}

// Outside input may not make the reader allocate or loop beyond what the text holds.
TEST(LdpcAList, MalformedInputIsRefusedQuickly)
{
    const std::pair<const char *, const char *> cases[] = {
        {"4294967295 4294967295 1 1\n", "AList matrix dimensions exceed the supported limit"},
        {"2000000000 3\n1 1\n", "AList matrix dimensions exceed the supported limit"},
        {"3 2000000000\n1 1 1\n", "AList matrix dimensions exceed the supported limit"},
        {"100000 100000 3 3\n3 3 3\n", "'n_connections' has to be greater than 0"},           // truncated degrees
        {"1000000 3\n3 3\n1 1 1\n", "'values.size()' has to be greater or equal to 'n_rows'"}, // degrees line short
        {"2 3\n2 2\n2 2\n1 2 1\n1 2\n", "'values.size()' has to be greater or equal to 'rows_degree[i]'"}, // row line missing
        {"2 3\n2 2\n2 2\n1 2 1\n1 9\n2 3\n", "'col_index' has to be smaller than 'n_cols'"},
        {"2 3\n2 2\n2 2\n1 2 1\n1 1\n2 3\n", "connection already exists"},
        {"2 3\n2 2\n2 2\n1 2 1\n1 99999999999\n2 3\n", "stoi"},
    };
    for (const auto &[text, expected] : cases)
    {
        test_support::ThreadCpuTimer cpu;
        std::string message = read_error(text);
        // read() reports the errors of three layouts together, so the expected text is searched
        // for within the message.
        EXPECT_NE(message.find(expected), std::string::npos) << text << " -> " << message;
        EXPECT_LT(cpu.seconds(), 1.0) << text;
    }

    // A huge maximum row degree with the padding cut off reads as zeros without a loop of
    // four billion steps.
    test_support::ThreadCpuTimer cpu;
    // One row with one entry and a largest degree of 4000000000 would need 3999999999 padding
    // zeros, but the text ends right after the entry.
    std::istringstream is("1 1 4000000000 1\n1\n1\n1");
    Sparse_matrix m = AList::read_format1(is);
    EXPECT_TRUE(m.at(0, 0));
    EXPECT_LT(cpu.seconds(), 1.0);
    // Missing padding may be taken as zeros, a missing index may not: row 1 promises one entry and
    // the text ends after that of row 0.
    std::istringstream two_rows("2 1 4000000000 2\n1 1\n2\n1");
    EXPECT_THROW(AList::read_format1(two_rows), std::runtime_error);
}

TEST(LdpcAList, InformationBitPositions)
{
    std::stringstream text;
    AList::write_info_bits_pos({9, 0, 4}, text);
    EXPECT_EQ(text.str(), "# Positions of the information bits in the codewords:\n3\n9 0 4 \n");
    std::istringstream a(text.str()), b(text.str());
    // Positions count from 0 and keep the order in which they were written. 9 is the largest that
    // N = 10 allows; the same text is refused below with N = 9.
    EXPECT_EQ(AList::read_info_bits_pos(a, 3, 10), (std::vector<unsigned>{9, 0, 4}));
    try
    {
        AList::read_info_bits_pos(b, 3, 9);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "'pos' has to be smaller than 'N' ('pos' = 9, 'N' = 9).");
    }

    // The section after a matrix in the same text.
    Sparse_matrix m = Sparse_matrix::identity(2, 2);
    std::stringstream both;
    AList::write(m, both);
    AList::write_info_bits_pos({1, 0}, both);
    // read() has to stop right behind the matrix, since the next call goes on from where the
    // stream stands.
    Sparse_matrix back = AList::read(both);
    EXPECT_EQ(connections(back), connections(m));
    EXPECT_EQ(AList::read_info_bits_pos(both), (std::vector<unsigned>{1, 0}));

    const std::pair<const char *, const char *> bad[] = {
        {"# Positions of the information bits in the codewords:\r\n1\n0 \n", "Something went wrong when getting a new line."},
        {"# Positions of the information bits in the codewords:\n2 2\n0 1\n", "'values.size()' has to be equal to 1 ('values.size()' = 2)."},
        {"# Positions of the information bits in the codewords:\n2\n0\n", "'values.size()' has to be equal to 'size' ('values.size()' = 1, 'size' = 2)."},
        {"# Positions of the information bits in the codewords:\n2\n5 5\n", "'pos' already exists in the 'info_bits_pos' vector ('pos' = 5)."},
    };
    for (const auto &[input, message] : bad)
    {
        std::istringstream is(input);
        try
        {
            AList::read_info_bits_pos(is);
            ADD_FAILURE() << input;
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Both positions lie below 10, so it is the count of 2 against the expected 3 that is refused.
    std::istringstream wrong_k("# Positions of the information bits in the codewords:\n2\n0 1\n");
    EXPECT_THROW(AList::read_info_bits_pos(wrong_k, 3, 10), std::runtime_error);
}

// A file written by IT++ in MacKay's layout (one line per code bit first) reads as the
// transposed parity-check matrix; turned, it is the matrix IT++ holds.
TEST(LdpcAList, ReadsAnIndependentWriter)
{
    const std::string dir = std::string(TESSARY_TEST_DATA_DIR) + "/codings/ldpc/";
    std::ifstream alist(dir + "itpp_regular_3_6.alist"), dense(dir + "itpp_regular_3_6.dense");
    ASSERT_TRUE(alist.good() && dense.good());
    Sparse_matrix Ht = AList::read(alist);
    EXPECT_EQ(Ht.get_way(), Matrix::VERTICAL);
    // The file has code bits as rows; turning makes the parity checks the rows, as in the dense
    // file.
    Sparse_matrix H = Ht.turn(Matrix::HORIZONTAL);

    std::set<std::pair<uint32_t, uint32_t>> expected;
    std::string line;
    uint32_t r = 0;
    while (std::getline(dense, line))
    {
        ASSERT_EQ(line.size(), H.get_n_cols());
        for (uint32_t c = 0; c < line.size(); c++)
            if (line[c] == '1')
                expected.insert({r, c});
        r++;
    }
    EXPECT_EQ(r, H.get_n_rows());
    EXPECT_EQ(connections(H), expected);
    // Six ones per row and three per column also show the orientation: without the turn the two
    // numbers would be swapped.
    EXPECT_EQ(H.get_rows_max_degree(), 6u);
    EXPECT_EQ(H.get_cols_max_degree(), 3u);

    // And it survives our own writer.
    std::stringstream text;
    AList::write(Ht, text, true);
    EXPECT_EQ(connections(AList::read(text).turn(Matrix::HORIZONTAL)), expected);
}

TEST(LdpcAList, Split)
{
    // An empty field between delimiters is kept, one after the last delimiter is dropped. Without
    // a delimiter argument, runs of white space separate the fields, and a carriage return counts
    // as white space.
    EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split("", ','), (std::vector<std::string>{}));
    EXPECT_EQ(split(" \t12  7\r\n"), (std::vector<std::string>{"12", "7"}));
    EXPECT_EQ(split("   "), (std::vector<std::string>{}));
}
