// Our reader of the attendance lists against files written the ways people write them.
#include "convert/SourceReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// A row's number and the requested cells as std::string, compared with the defaulted ==, so a
// whole list of rows can be checked in one EXPECT_EQ.
struct TReadRow
{
    qint64 number;
    std::vector<std::string> cells;
    bool operator==(const TReadRow&) const = default;
};

// Prints a row as its number and quoted cells when an expectation fails.
void PrintTo(const TReadRow& row, std::ostream* os)
{
    *os << "row " << row.number << " [";
    for (const std::string& cell : row.cells)
        *os << '"' << cell << "\" ";
    *os << ']';
}

class SourceReaderTest : public ::testing::Test
{
protected:
    QString Write(const QByteArray& bytes)
    {
        // The counter gives each call a new file, source1.csv, source2.csv and so on, so earlier
        // files are never overwritten.
        const QString name = m_dir.filePath(QStringLiteral("source%1.csv").arg(++m_files));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return name;
    }

    // Each cell is copied out at once; the loop ends when Next returns null, and Cell(i) is the
    // i-th requested column, so with {2, 3} index 0 is column 2.
    static std::vector<TReadRow> ReadAll(TSourceReader& reader, std::size_t cellCount)
    {
        std::vector<TReadRow> rows;
        while (const TSourceRow* row = reader.Next()) {
            TReadRow read{row->Number(), {}};
            for (std::size_t i = 0; i < cellCount; ++i)
                read.cells.emplace_back(row->Cell(i));
            rows.push_back(std::move(read));
        }
        return rows;
    }

    std::vector<TReadRow> Read(const QByteArray& bytes, TSourceReader::Format format,
                               std::vector<int> columns)
    {
        // Open must come before Next.
        TSourceReader reader(Write(bytes), format, columns);
        reader.Open();
        return ReadAll(reader, columns.size());
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

// With the byte-order mark, as spreadsheets save "Unicode text".
QByteArray Utf16Le(const QString& text)
{
    // FF FE first, then each UTF-16 code unit low byte first, e.g. 'h' (0x0068) becomes 68 00;
    // QString already holds a character outside the basic plane as two code units.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

struct TReaderCase
{
    const char* name;
    QByteArray bytes;
    TSourceReader::Format format;
    char separator;
    std::vector<TReadRow> rows; // columns 2 and 3
};

// Rows count records from the heading as row 1, so a quoted line break does not start a new row; a
// blank line among records is a row of empty cells, while blank or all-empty lines at the end are
// not rows; a semicolon inside quotes does not make semicolons the separator.
const TReaderCase kCases[] = {
    {"plain comma, LF",
     "h1,h2,h3\n1,7,123\n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"h2", "h3"}}, {2, {"7", "123"}}}},
    {"spreadsheet semicolons and quotes",
     "Sira;Okuyucu;Kullanici\r\nx;\"7;8\";\"say \"\"hi\"\"\"\r\n",
     TSourceReader::Format::Csv,
     ';',
     {{1, {"Okuyucu", "Kullanici"}}, {2, {"7;8", "say \"hi\""}}}},
    {"comma heading with a semicolon inside quotes",
     "\"a;b;c\",d,e\n1,2,3\n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"d", "e"}}, {2, {"2", "3"}}}},
    {"byte-order mark, CR LF, blank lines at the end",
     "\xEF\xBB\xBFh,a,b\r\n1,2,3\r\n\r\n\r\n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {"2", "3"}}}},
    {"short rows read as empty cells",
     "h,a,b\n1\n1,2\n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {"", ""}}, {3, {"2", ""}}}},
    {"a blank line inside is a row, at the end it is not",
     "h,a,b\n\n1,2,3\n\n,,,\n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {"", ""}}, {3, {"2", "3"}}}},
    {"line break inside a quoted cell",
     "h,a,b\n1,\"x\r\ny\",3\n1,z,4",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {"x\r\ny", "3"}}, {3, {"z", "4"}}}},
    {"CR line ends",
     "h,a,b\r1,2,3\r\r1,4,5\r",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {"2", "3"}}, {3, {"", ""}}, {4, {"4", "5"}}}},
    {"blanks around cells are kept",
     "h,a,b\n1, 7 , x \n",
     TSourceReader::Format::Csv,
     ',',
     {{1, {"a", "b"}}, {2, {" 7 ", " x "}}}},
    {"tab-separated text with commas in cells",
     "h\ta\tb\n1\t7,5\t\"q\tr\"\n",
     TSourceReader::Format::Tab,
     '\t',
     {{1, {"a", "b"}}, {2, {"7,5", "q\tr"}}}},
    {"UTF-16 text as a spreadsheet saves it",
     Utf16Le(QString::fromUtf8("h\t\xC5\x9E\tb\r\n1\t7\t123\r\n")),
     TSourceReader::Format::Tab,
     '\t',
     {{1, {"\xC5\x9E", "b"}}, {2, {"7", "123"}}}},
    {"only a heading", "h,a,b\r\n", TSourceReader::Format::Csv, ',', {{1, {"a", "b"}}}},
    {"empty file", "", TSourceReader::Format::Csv, ',', {}},
};

void PrintTo(const TReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SourceReaderCases : public SourceReaderTest, public ::testing::WithParamInterface<TReaderCase>
{
};

TEST_P(SourceReaderCases, YieldsTheRowsASpreadsheetShows)
{
    const TReaderCase& c = GetParam();
    // The separator is detected, not given, and checked apart from the rows.
    TSourceReader reader(Write(c.bytes), c.format, {2, 3});
    reader.Open();
    EXPECT_EQ(reader.Separator(), c.separator);
    EXPECT_EQ(ReadAll(reader, 2), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Files, SourceReaderCases, ::testing::ValuesIn(kCases),
                         [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

TEST_F(SourceReaderTest, RowsAcrossManyChunksComeOutWholeAndInOrder)
{
    // Rows of varying length so that CR LF pairs, quoted cells and characters of several bytes
    // (a Turkish letter, one outside the basic plane) fall on every chunk boundary.
    const std::string tail = "\xC5\x9E\xF0\x9F\x98\x80";
    QByteArray utf8 = "h,a,b,c\r\n";
    const int rowCount = 30000;
    for (int i = 0; i < rowCount; ++i)
        utf8 += QByteArray::number(i) + "," + QByteArray::number(i * 7) + ",\"q\r\n" +
                QByteArray(i % 13, 'x') + tail.c_str() + "\"," + QByteArray(i % 5, 'y') + "\r\n";
    // The same text as UTF-8 and as UTF-16; at two bytes per code unit the chunk boundaries fall
    // elsewhere.
    for (const QByteArray& bytes : {utf8, Utf16Le(QString::fromUtf8(utf8))}) {
        const std::vector<TReadRow> rows = Read(bytes, TSourceReader::Format::Csv, {2, 3});
        ASSERT_EQ(rows.size(), std::size_t(rowCount + 1));
        for (int i = 0; i < rowCount; ++i) {
            // Record i is row i + 2, since the heading is row 1.
            const TReadRow expected{i + 2,
                                    {std::to_string(i * 7), "q\r\n" + std::string(i % 13, 'x') + tail}};
            ASSERT_EQ(rows[std::size_t(i) + 1], expected);
        }
    }
}

TEST_F(SourceReaderTest, CellThatIsNotUtf8ReadsAsTheTurkishCodePage)
{
    // Row 2's cell is not valid UTF-8 as a whole, so all of it is decoded the other way and its
    // trailing C3 A7 pair becomes two characters; row 3's cell is valid UTF-8 and read as such.
    TSourceReader reader(Write("h,a\n1,\xDE\xFD\xF0 \xC3\xA7\n1,\xC5\x9E\n"), TSourceReader::Format::Csv,
                         {2});
    reader.Open();
    ASSERT_NE(reader.Next(), nullptr);
    const TSourceRow* row = reader.Next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Text(0), QString::fromUtf8("\xC5\x9E\xC4\xB1\xC4\x9F \xC3\x83\xC2\xA7")); // "Şığ Ã§"
    row = reader.Next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Text(0), QString::fromUtf8("\xC5\x9E"));
}

TEST_F(SourceReaderTest, QuoteThatIsNeverClosedNamesTheRow)
{
    // The quote opens in row 3 and runs to the end of the file; the error must name row 3 and
    // contain "source".
    TSourceReader reader(Write("h,a\n1,2\n3,\"open\n4,5\n"), TSourceReader::Format::Csv, {2});
    reader.Open();
    ASSERT_NE(reader.Next(), nullptr);
    ASSERT_NE(reader.Next(), nullptr);
    try {
        reader.Next();
        FAIL() << "an unterminated quote was accepted";
    } catch (const ESourceError& e) {
        EXPECT_NE(std::string(e.what()).find("row 3"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("source"), std::string::npos) << e.what();
    }
}

TEST_F(SourceReaderTest, OversizedCellStopsInsteadOfFillingMemory)
{
    // A quoted cell of 3 MiB that never closes; the reader must throw ESourceError instead of
    // returning the row.
    QByteArray bytes = "h,a\n1,\"";
    bytes += QByteArray(3 * 1024 * 1024, 'z');
    TSourceReader reader(Write(bytes), TSourceReader::Format::Csv, {2});
    reader.Open();
    ASSERT_NE(reader.Next(), nullptr);
    EXPECT_THROW(reader.Next(), ESourceError);
}

TEST_F(SourceReaderTest, OnlyAPlainFileCanBeOpened)
{
    // A pipe would block the pass for ever and a device would never end.
    const QString fifo = m_dir.filePath("pipe.csv");
    // A missing file, a FIFO and a character device must each make Open throw ESourceOpenError.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& name : {m_dir.filePath("nothing.csv"), fifo, QStringLiteral("/dev/zero")}) {
        TSourceReader reader(name, TSourceReader::Format::Csv, {2});
        EXPECT_THROW(reader.Open(), ESourceOpenError) << name.toStdString();
    }
}

} // namespace
