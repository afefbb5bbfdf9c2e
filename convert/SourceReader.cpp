#include "convert/SourceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <csv.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// Big enough to keep the parser busy, small enough that the rows of one chunk stay a few MB.
constexpr qint64 kChunkSize = 64 * 1024;
// No attendance cell comes near this; a cell that does is an unterminated quote swallowing the
// rest of the file, and stopping here keeps memory flat.
constexpr size_t kMaxCellBytes = 1024 * 1024;

// libcsv's parser states (libcsv.c); the struct is public, the names are not.
constexpr int kParserFieldBegun = 2;

void* CappedRealloc(void* block, size_t size)
{
    if (size > kMaxCellBytes)
        return nullptr;
    return std::realloc(block, size);
}

// Spreadsheets keep the blanks around a cell, and so do we.
int NeverSpace(unsigned char)
{
    return 0;
}

bool IsAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The heading row decides: a spreadsheet whose list separator is ";" writes every row with it.
char GuessCsvSeparator(const QByteArray& start)
{
    int commas = 0;
    int semicolons = 0;
    bool quoted = false;
    for (char c : start) {
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\r' || c == '\n')
            break;
        else if (c == ',')
            ++commas;
        else if (c == ';')
            ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
}

} // namespace

std::string_view TSourceRow::Cell(std::size_t index) const
{
    if (index >= m_cells.size())
        return {};
    return m_cells[index];
}

QString TSourceRow::Text(std::size_t index) const
{
    const std::string_view bytes = Cell(index);
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError())
        return text;
    QStringDecoder turkish("windows-1254", QStringConverter::Flag::Stateless);
    if (!turkish.isValid())
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return turkish.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

struct TSourceReader::Impl
{
    QString fileName;
    Format format;
    std::vector<int> slotOfColumn; // 1-based column -> index among the requested ones, or -1
    std::size_t cellCount = 0;

    QFile file;
    std::optional<QStringDecoder> utf16; // set when the file starts with a UTF-16 byte-order mark
    QByteArray pending;                  // the first chunk, read by Open to find BOM and separator
    bool havePending = false;
    char separator = ',';
    csv_parser parser{};
    bool parserReady = false;
    bool finished = false;

    // Rows completed by the parser and not yet handed out. Slot [count] collects the row being
    // parsed; slots are reused so their strings keep their capacity.
    std::vector<TSourceRow> rowSlots;
    std::size_t count = 0;
    std::size_t pos = 0;
    qint64 emptyYielded = 0;
    TSourceRow emptyRow;

    // The row being parsed.
    int column = 0;
    bool hasContent = false;
    int lastEnd = 0;
    qint64 rowNumber = 0;    // rows completed so far
    qint64 pendingEmpty = 0; // blank rows seen since the last row with content

    QString Where(qint64 row) const
    {
        return QStringLiteral("Source file \"%1\", row %2").arg(fileName, QString::number(row));
    }

    TSourceRow& Current()
    {
        if (rowSlots.size() <= count) {
            rowSlots.emplace_back();
            rowSlots.back().m_cells.resize(cellCount);
        }
        return rowSlots[count];
    }

    void StartRow()
    {
        column = 0;
        hasContent = false;
        for (std::string& cell : Current().m_cells)
            cell.clear();
    }

    static void OnField(void* bytes, size_t length, void* data)
    {
        Impl& d = *static_cast<Impl*>(data);
        const int col = ++d.column;
        if (length > 0)
            d.hasContent = true;
        if (col < int(d.slotOfColumn.size()) && d.slotOfColumn[col] >= 0)
            d.Current().m_cells[d.slotOfColumn[col]].assign(static_cast<const char*>(bytes), length);
    }

    static void OnRowEnd(int endChar, void* data)
    {
        Impl& d = *static_cast<Impl*>(data);
        if (d.column == 0 && endChar == '\n' && d.lastEnd == '\r') {
            // The LF of a CR LF pair: not a line of its own.
            d.lastEnd = '\n';
            return;
        }
        d.lastEnd = endChar;
        ++d.rowNumber;
        if (!d.hasContent) {
            // Blank lines count as rows only when a row with content follows them.
            ++d.pendingEmpty;
        } else {
            TSourceRow& row = d.Current();
            row.m_number = d.rowNumber;
            row.m_emptyBefore = d.pendingEmpty;
            d.pendingEmpty = 0;
            ++d.count;
        }
        d.StartRow();
    }

    // The next chunk as UTF-8, or nothing at the end of the file. A chunk may decode to no bytes
    // at all (a UTF-16 character split at its end), which is not the end.
    std::optional<QByteArray> ReadChunk()
    {
        if (havePending) {
            havePending = false;
            return std::exchange(pending, QByteArray());
        }
        QByteArray chunk(kChunkSize, Qt::Uninitialized);
        const qint64 got = file.read(chunk.data(), kChunkSize);
        if (got < 0)
            throw ESourceError(QStringLiteral("Source file \"%1\": read error: %2")
                                   .arg(fileName, file.errorString())
                                   .toStdString());
        if (got == 0)
            return std::nullopt;
        chunk.truncate(got);
        return Decode(chunk);
    }

    QByteArray Decode(const QByteArray& raw)
    {
        if (!utf16)
            return raw;
        // The decoder is stateful, so a character split between two chunks comes out whole.
        const QString text = (*utf16)(raw);
        return text.toUtf8();
    }

    void Parse(const QByteArray& bytes)
    {
        const size_t done =
            csv_parse(&parser, bytes.constData(), size_t(bytes.size()), &OnField, &OnRowEnd, this);
        if (done != size_t(bytes.size())) {
            const int error = csv_error(&parser);
            if (error == CSV_ENOMEM)
                throw ESourceError(QStringLiteral("%1: a cell is longer than %2 bytes (a quote that is never "
                                                  "closed?)")
                                       .arg(Where(rowNumber + 1), QString::number(kMaxCellBytes))
                                       .toStdString());
            throw ESourceError(
                QStringLiteral("%1: %2").arg(Where(rowNumber + 1), csv_strerror(error)).toStdString());
        }
    }

    // Parses until at least one row is ready or the file ends.
    void Fill()
    {
        while (count == 0 && !finished) {
            if (const std::optional<QByteArray> bytes = ReadChunk()) {
                Parse(*bytes);
                continue;
            }
            if (utf16 && utf16->hasError())
                throw ESourceError(
                    QStringLiteral("Source file \"%1\": invalid UTF-16 text").arg(fileName).toStdString());
            if (parser.quoted && parser.pstate == kParserFieldBegun)
                throw ESourceError(QStringLiteral("%1: a quoted cell is never closed")
                                       .arg(Where(rowNumber + 1))
                                       .toStdString());
            csv_fini(&parser, &OnField, &OnRowEnd, this);
            finished = true;
        }
    }
};

TSourceReader::TSourceReader(const QString& fileName, Format format, std::vector<int> columns)
    : m_fileName(fileName), d(std::make_unique<Impl>())
{
    d->fileName = fileName;
    d->format = format;
    d->cellCount = columns.size();
    const int maxColumn = columns.empty() ? 0 : *std::max_element(columns.begin(), columns.end());
    d->slotOfColumn.assign(std::size_t(maxColumn) + 1, -1);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] >= 1)
            d->slotOfColumn[std::size_t(columns[i])] = int(i);
}

TSourceReader::~TSourceReader()
{
    if (d->parserReady)
        csv_free(&d->parser);
}

void TSourceReader::Open()
{
    // A pipe or device would block the pass or never end; only a plain file is a list.
    const QFileInfo info(m_fileName);
    if (info.exists() && !info.isFile())
        throw ESourceOpenError(
            QStringLiteral("Cannot read \"%1\": it is not a regular file").arg(m_fileName).toStdString());
    d->file.setFileName(m_fileName);
    if (!d->file.open(QIODevice::ReadOnly))
        throw ESourceOpenError(QStringLiteral("Cannot open \"%1\" for reading: %2")
                                   .arg(m_fileName, d->file.errorString())
                                   .toStdString());

    QByteArray first = d->file.read(kChunkSize);
    if (first.isNull() && d->file.error() != QFileDevice::NoError)
        throw ESourceOpenError(
            QStringLiteral("Cannot read \"%1\": %2").arg(m_fileName, d->file.errorString()).toStdString());
    if (first.startsWith("\xEF\xBB\xBF")) {
        first.remove(0, 3);
    } else if (first.startsWith("\xFF\xFE")) {
        d->utf16.emplace(QStringConverter::Utf16LE);
    } else if (first.startsWith("\xFE\xFF")) {
        d->utf16.emplace(QStringConverter::Utf16BE);
    }
    // An empty file has no first chunk: its end comes at once.
    d->havePending = !first.isEmpty();
    first = d->Decode(first);
    d->pending = first;

    d->separator = d->format == Format::Tab ? '\t' : GuessCsvSeparator(first);
    if (csv_init(&d->parser, CSV_REPALL_NL) != 0)
        throw ESourceOpenError(QStringLiteral("Cannot start reading \"%1\"").arg(m_fileName).toStdString());
    d->parserReady = true;
    csv_set_delim(&d->parser, static_cast<unsigned char>(d->separator));
    csv_set_quote(&d->parser, CSV_QUOTE);
    csv_set_space_func(&d->parser, &NeverSpace);
    csv_set_realloc_func(&d->parser, &CappedRealloc);
    d->emptyRow.m_cells.clear();
    d->StartRow();
}

const TSourceRow* TSourceReader::Next()
{
    for (;;) {
        if (d->pos < d->count) {
            TSourceRow& row = d->rowSlots[d->pos];
            if (d->emptyYielded < row.m_emptyBefore) {
                d->emptyRow.m_number = row.m_number - row.m_emptyBefore + d->emptyYielded;
                ++d->emptyYielded;
                return &d->emptyRow;
            }
            d->emptyYielded = 0;
            ++d->pos;
            return &row;
        }
        if (d->finished || !d->parserReady)
            return nullptr;
        // Everything handed out: the row still being parsed moves to the front.
        if (d->count > 0)
            std::swap(d->rowSlots[0], d->rowSlots[d->count]);
        d->count = 0;
        d->pos = 0;
        d->Fill();
    }
}

char TSourceReader::Separator() const
{
    return d->separator;
}
