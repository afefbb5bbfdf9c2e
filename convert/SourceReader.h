#pragma once
// Our reader of the CSV and TXT attendance lists, in place of a spreadsheet application.
//
// It yields the rows of the sheet the way a spreadsheet presents them: row 1 is the first line,
// a blank line is an (empty) row, rows run through the last row that has any content, so blank
// lines at the end of the file are not rows. Only the requested columns are kept; the file is read
// as a stream, so memory stays flat whatever its size.
//
// Accepted input:
// - RFC 4180 quoting: separators, doubled quotes and line breaks inside quoted cells;
// - CR LF, LF or CR line ends;
// - a UTF-8 or UTF-16 byte-order mark; without one the bytes are taken as UTF-8, and a cell that is
//   not valid UTF-8 is read as Windows-1254 (the Turkish Windows code page that spreadsheets on
//   the staff's workstations write), or Latin-1 where that code page is not available;
// - short rows: missing cells read as empty.
// The CSV file is comma-separated, or semicolon-separated as spreadsheets write it where the list
// separator is ";" (decided from the heading row); the TXT file is tab-separated.
// Cells are taken as they stand: no blanks are trimmed.

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The source cannot be opened for reading at all.
class ESourceOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The source is not a readable list (an unterminated quote, an oversized cell, a read error).
// The text names the file and the row.
class ESourceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TSourceRow
{
public:
    // Row number as a spreadsheet would show it; the heading is row 1.
    qint64 Number() const { return m_number; }
    // The bytes of the index-th requested column (as given to TSourceReader), UTF-8 encoded
    // unless not valid UTF-8; empty when the row is shorter.
    std::string_view Cell(std::size_t index) const;
    // The same cell decoded to text (see the encoding rules above).
    QString Text(std::size_t index) const;

private:
    friend class TSourceReader;
    qint64 m_number = 0;
    qint64 m_emptyBefore = 0; // blank rows just before this one, yielded first
    std::vector<std::string> m_cells;
};

class TSourceReader
{
public:
    enum class Format
    {
        Csv,
        Tab
    };

    // columns: the 1-based column numbers to keep, in the order Cell() indexes them.
    TSourceReader(const QString& fileName, Format format, std::vector<int> columns);
    ~TSourceReader();
    TSourceReader(const TSourceReader&) = delete;
    TSourceReader& operator=(const TSourceReader&) = delete;

    // Throws ESourceOpenError.
    void Open();
    // The next row of the used range, or nullptr after the last one. The row stays valid until the
    // next call. Throws ESourceError.
    const TSourceRow* Next();

    // The cell separator in use; known after Open().
    char Separator() const;
    const QString& FileName() const { return m_fileName; }

private:
    struct Impl;
    QString m_fileName;
    std::unique_ptr<Impl> d;
};
