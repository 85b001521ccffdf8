/*
 * Checks reading and writing of CSV text, down to the line and column that each fault is reported
 * at. Most reader tests go through read_all, which parses the same text once from memory and once
 * from a stream and fails if the two differ, so one table of cases covers both readers. Tests of
 * the stream's size limit, of a late byte order mark and of positions inside a field drive a
 * reader directly. The writer is checked field by field, then by reading its records back.
 */
#include "tools/formats/csv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace homeinv::tools {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// One pass over an input. lines[i] is the line where rows[i] starts; a broken record adds to
// errors alone, so the first two stay in step.
struct ReadResult {
    Rows rows;
    std::vector<std::size_t> lines;
    std::vector<std::string> errors;  // "line:column: message"
};

// Reads the text whole with CsvReader and through a stream with CsvStreamReader, which must agree on
// every record, field, line and error.
template <typename Reader>
ReadResult read_with(Reader& reader) {
    ReadResult result;
    CsvRecord record;
    // next() returns true for a broken record as well and false only when reading is over, so the
    // error has to be looked at before the fields.
    while (reader.next(record)) {
        if (record.error) {
            result.errors.push_back(std::to_string(record.error->position.line) + ":" +
                                    std::to_string(record.error->position.column) + ": " +
                                    record.error->message);
            continue;
        }
        std::vector<std::string> row;
        // The texts are copied out because the same record object is filled again by the next
        // call.
        for (const auto& f : record.fields) row.push_back(f.text);
        result.rows.push_back(row);
        result.lines.push_back(record.line);
    }
    return result;
}

// The result handed back is the in-memory reader's. A difference from the stream fails the calling
// test here, with the input printed, and the caller's own checks still run.
ReadResult read_all(std::string_view text) {
    CsvReader whole(text);
    ReadResult result = read_with(whole);
    // The braces matter: with parentheses this line would declare a function named in.
    std::istringstream in{std::string(text)};
    CsvStreamReader stream(in);
    ReadResult streamed = read_with(stream);
    EXPECT_EQ(streamed.rows, result.rows) << text;
    EXPECT_EQ(streamed.lines, result.lines) << text;
    EXPECT_EQ(streamed.errors, result.errors) << text;
    return result;
}

TEST(CsvReader, ReadsRecordsAndFields) {
    struct Case {
        const char* name;
        std::string input;
        Rows rows;
    };
    // Two rows lie close together: an empty input holds no record, but an empty line between two
    // others is a record with one empty field. In "only a quote" the outer two of the four quotes
    // enclose a doubled one, which leaves a single quote as the text.
    const Case cases[] = {
        {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"lone cr", "a\rb\r", {{"a"}, {"b"}}},
        {"no final line end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"empty fields", ",,\r\n", {{"", "", ""}}},
        {"trailing comma at end of input", "a,", {{"a", ""}}},
        {"quoted comma", "\"a,b\",c\r\n", {{"a,b", "c"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",x\r\n", {{"say \"hi\"", "x"}}},
        {"only a quote", "\"\"\"\"\r\n", {{"\""}}},
        {"embedded crlf and lf", "\"1\r\n2\n3\",z\r\n", {{"1\r\n2\n3", "z"}}},
        {"empty quoted field", "\"\",a\r\n", {{"", "a"}}},
        {"blanks kept", "  a , b  \r\n", {{"  a ", " b  "}}},
        {"byte order mark skipped", "\xEF\xBB\xBFroom\r\nKitchen\r\n", {{"room"}, {"Kitchen"}}},
        {"empty line is one empty field", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
        {"utf-8 passes through", "Caf\xC3\xA9,\xC3\x87\r\n", {{"Caf\xC3\xA9", "\xC3\x87"}}},
        {"empty input", "", {}},
        {"only a byte order mark", "\xEF\xBB\xBF", {}},
    };
    for (const auto& c : cases) {
        ReadResult r = read_all(c.input);
        EXPECT_TRUE(r.errors.empty()) << c.name;
        EXPECT_EQ(r.rows, c.rows) << c.name;
    }
}

TEST(CsvReader, RecordLinesCountPhysicalLines) {
    ReadResult r = read_all("h\r\n\"two\r\nlines\"\r\nnext\nlast");
    EXPECT_EQ(r.lines, (std::vector<std::size_t>{1, 2, 4, 5}));
}

TEST(CsvReader, BrokenQuotesNameLineAndColumnAndReadingGoesOn) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> errors;
        Rows rows;
    };
    // After a misplaced quote the rest of that line is dropped and reading resumes on the next,
    // hence the "ok" rows. A quote that is never closed is reported where it opens, 2:3, and takes
    // the remaining input with it, so "more" is no row. A byte order mark takes up no column: in
    // the row that starts with one, the stray b is at column 4.
    const Case cases[] = {
        {"never closed", "a,b\r\nc,\"open\r\nmore\r\n", {"2:3: quoted field is never closed"}, {{"a", "b"}}},
        {"text after closing quote",
         "\"ab\"c,d\r\nok\r\n",
         {"1:5: text after the closing quote of a field"},
         {{"ok"}}},
        {"quote inside unquoted field",
         "x,ab\"c\r\nok\r\n",
         {"1:5: quote inside a field that does not start with one"},
         {{"ok"}}},
        // Columns count characters: the e with acute accent is two bytes but one column.
        {"column after a multibyte character",
         "Caf\xC3\xA9,x\"\r\n",
         {"1:7: quote inside a field that does not start with one"},
         {}},
        {"after a byte order mark",
         "\xEF\xBB\xBF\"a\"b\r\n",
         {"1:4: text after the closing quote of a field"},
         {}},
        {"two bad lines, both reported",
         "a\"\r\nb\r\nc\"\r\n",
         {"1:2: quote inside a field that does not start with one",
          "3:2: quote inside a field that does not start with one"},
         {{"b"}}},
    };
    for (const auto& c : cases) {
        ReadResult r = read_all(c.input);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(r.rows, c.rows) << c.name;
    }
}

// A stream reads any length of input with one record in memory; a record past the limit (here a
// quote never closed) is named by its line, and nothing after it is read.
TEST(CsvStreamReader, LongInputsStreamAndAnOverlongRecordStopsTheReading) {
    std::string text = "h\n";
    for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + ",\"x\r\ny\"\n";
    text += "\"never closed\n" + std::string(300, 'z') + "\nlast\n";
    std::istringstream in(text);
    // The limit is per record, not for the whole input: thousands of short records pass it, and
    // the 300 z's after the open quote break it.
    CsvStreamReader reader(in, 256);
    CsvRecord record;
    std::size_t rows = 0;
    std::vector<std::string> errors;
    while (reader.next(record)) {
        if (record.error) {
            errors.push_back(std::to_string(record.error->position.line) + ": " + record.error->message);
            continue;
        }
        ++rows;
        // The header is counted as a row, so the 5001st is the one made with i = 4999.
        if (rows == 5001) {
            EXPECT_EQ(record.line, 2u + 2 * 4999);
            EXPECT_EQ(record.fields[1].text, "x\r\ny");
            // Offset 3 is the y after x, CR and LF, which puts it in column 1 of the line below
            // the record's first.
            EXPECT_EQ(reader.position_in(record.fields[1], 3), (CsvPosition{2 + 2 * 4999 + 1, 1}));
        }
    }
    EXPECT_EQ(rows, 5001u);
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  "10002: a record longer than 256 bytes (is a quote never closed?); reading stops here"}));
}

// A byte order mark counts only at the start of the input.
TEST(CsvStreamReader, AByteOrderMarkLaterIsText) {
    // The literals are split after each \xBF because a following "a" or "b" is a hex digit and
    // would be read as part of the escape.
    std::istringstream in(
        "\xEF\xBB\xBF"
        "a\n\xEF\xBB\xBF"
        "b\n");
    CsvStreamReader reader(in);
    CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.fields[0].text, "a");
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.fields[0].text,
              "\xEF\xBB\xBF"
              "b");
}

TEST(CsvReader, PositionInsideAFieldFollowsQuotesAndLineBreaks) {
    // Offsets count bytes of the unquoted text, columns count characters of the raw line. The
    // doubled quote is one byte of text but two columns, which is why offset 2 (b) is at column 5.
    std::string text = "room\r\n\"a\"\"b\r\nc\xC3\xA9z\",x\r\n";
    CsvReader reader(text);
    CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    ASSERT_TRUE(reader.next(record));
    ASSERT_FALSE(record.error);
    const CsvField& f = record.fields[0];
    ASSERT_EQ(f.text, "a\"b\r\nc\xC3\xA9z");
    EXPECT_EQ(reader.position_in(f, 0), (CsvPosition{2, 2}));  // a
    EXPECT_EQ(reader.position_in(f, 1), (CsvPosition{2, 3}));  // the doubled quote
    EXPECT_EQ(reader.position_in(f, 2), (CsvPosition{2, 5}));  // b
    EXPECT_EQ(reader.position_in(f, 5), (CsvPosition{3, 1}));  // c
    EXPECT_EQ(reader.position_in(f, 8), (CsvPosition{3, 3}));  // z, after the two-byte e
    EXPECT_EQ(reader.position_in(record.fields[1], 0), (CsvPosition{3, 6}));
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string field;
        std::string written;
    };
    // Besides commas, quotes and line breaks, a blank or tab at either edge asks for quotes, and a
    // blank in the middle does not.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"one\ntwo", "\"one\ntwo\""},
        {"one\rtwo", "\"one\rtwo\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"\ttab", "\"\ttab\""},
        {"in side", "in side"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_csv_field(out, c.field);
        EXPECT_EQ(out, c.written) << c.field;
    }
}

TEST(CsvWriter, RecordsReadBackAsWritten) {
    // The last two rows are the delicate ones: a record of one empty field and a record of two
    // must come back as different rows.
    const Rows rows = {{"room", "item", "value", "serial_number"},
                       {" Kitchen", "pan, \"big\"", "-25", ""},
                       {"two\r\nlines", "x ", "0", "SN1"},
                       {""},
                       {"", ""}};
    std::string out;
    for (const auto& row : rows) {
        std::vector<std::string_view> fields(row.begin(), row.end());
        append_csv_record(out, fields);
    }
    // The header is 29 characters and its CRLF two more, so the last three of the 34 show that the
    // leading blank of " Kitchen" brought an opening quote.
    EXPECT_EQ(out.substr(0, 34), "room,item,value,serial_number\r\n\" K");
    ReadResult r = read_all(out);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.rows, rows);
}

}  // namespace
}  // namespace homeinv::tools
