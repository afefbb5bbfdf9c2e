#include "convert/Converter.h"

#include "convert/SourceReader.h"
#include "transfer/OutputFiles.h"
#include "transfer/OutputLocks.h"
#include "transfer/TransferLine.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <charconv>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr int kOrderColumn = 2;
constexpr int kUserColumn = 3;

// Cell indexes in the order the reader is asked for the columns.
constexpr std::size_t kOrderCell = 0;
constexpr std::size_t kUserCell = 1;
constexpr std::size_t kDateCell = 2;

// At least the writer's own buffer size (4 MiB), so that a block goes to the files at once and
// without another copy.
constexpr qsizetype kBlockBytes = 4 * 1024 * 1024;

// A whole number as a spreadsheet reads one from a text cell: blanks around it and a sign allowed,
// within the 32-bit range the line's number fields have always had.
std::optional<int> ParseWholeNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The same file whatever the path says: a hard link, a symbolic link or another mount of it.
bool SameFile(const QString& a, const QString& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Only an existing file (not a folder) runs a pass; anything else is skipped without a word.
bool SourceExists(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QFileInfo info(fileName);
    return info.exists() && !info.isDir();
}

} // namespace

void TConverter::Run(const TConvertJob& job)
{
    const struct
    {
        TConvertPass pass;
        const QString& file;
    } passes[] = {{TConvertPass::Csv, job.csvFile}, {TConvertPass::Txt, job.txtFile}};
    std::unique_ptr<TOutputLocks> lock;
    for (const auto& p : passes) {
        if (!lock && SourceExists(p.file)) {
            // One file named twice would get every line twice; a pipe would hold the pass for ever.
            const QString files = TOutputFiles::CheckPair(job.transferFile, job.backupFile);
            if (!files.isEmpty())
                throw EConvertError(files + QStringLiteral("; nothing was written"), p.pass, 0);
            lock = std::make_unique<TOutputLocks>(job.transferFile, job.backupFile);
            try {
                lock->Acquire(job.lockWaitMs);
            } catch (const ETransferLocked& e) {
                throw EConvertError(QString::fromUtf8(e.what()), p.pass, 0);
            }
        }
        if (!SourceExists(p.file)) {
            m_report.PassSkipped(p.pass, p.file);
            continue;
        }
        RunPass(p.pass, p.file, job.transferFile, job.backupFile);
    }
}

namespace {

// Appending to the file being read would feed the pass its own lines without end.
void RefuseSourceAsOutput(TConvertPass pass, const QString& sourceFile, const QString& transferFile,
                          const QString& backupFile)
{
    for (const QString& output : {transferFile, backupFile})
        if (SameFile(sourceFile, output))
            throw EConvertError(
                QStringLiteral("Source file \"%1\" is also the output file \"%2\"; nothing was written")
                    .arg(sourceFile, output),
                pass, 0);
}

// Lines go to the files, and then to the log, in large blocks: a million small appends cost
// more than the parsing. A block as large as the writer's buffer goes straight to the disk;
// the last one is flushed and synced before the log shows it, so the log never shows a line
// that a full disk kept out of the files.
class TLineBlocks
{
public:
    TLineBlocks(TOutputFiles& files, TConvertReport& report) : m_files(files), m_report(report) {}

    qint64 Written() const { return m_written; } // lines that have reached both files

    void Reserve() { m_block.reserve(kBlockBytes + 1024); }
    void Add(const QByteArray& line)
    {
        m_block += line;
        m_block += "\r\n";
        ++m_blockLines;
        if (m_block.size() >= kBlockBytes)
            Write(false);
    }
    void Write(bool last)
    {
        if (m_blockLines > 0)
            m_files.WriteLines(m_block);
        if (last)
            m_files.FlushAndSync();
        if (m_blockLines == 0)
            return;
        m_report.AddLines(m_block);
        m_block.resize(0); // keeps the capacity for the next block
        m_written += m_blockLines;
        m_blockLines = 0;
    }

private:
    TOutputFiles& m_files;
    TConvertReport& m_report;
    QByteArray m_block;
    qint64 m_blockLines = 0;
    qint64 m_written = 0;
};

// Every row after the heading becomes one transfer line; a cell that cannot make one stops the pass.
void CopyRows(TSourceReader& reader, TConvertPass pass, const QString& sourceFile, TLineBlocks& out)
{
    const int dateColumn = TConverter::DateColumn(pass);
    auto where = [&](const TSourceRow& row, int column) {
        return QStringLiteral("Source file \"%1\", row %2, column %3")
            .arg(sourceFile, QString::number(row.Number()), QString::number(column));
    };
    // The count of lines written is settled by the pass's handler.
    auto fail = [&](const QString& message) { return EConvertError(message, pass, 0); };
    auto number = [&](const TSourceRow& row, std::size_t cell, int column) {
        const std::optional<int> value = ParseWholeNumber(row.Cell(cell));
        if (value)
            return *value;
        const QString text = row.Text(cell);
        if (text.trimmed().isEmpty())
            throw fail(
                QStringLiteral("%1: the cell is empty; a whole number is needed").arg(where(row, column)));
        throw fail(QStringLiteral("%1: \"%2\" is not a whole number").arg(where(row, column), text));
    };

    while (const TSourceRow* row = reader.Next()) {
        if (row->Number() < 2)
            continue; // the heading
        const int order = number(*row, kOrderCell, kOrderColumn);
        const int user = number(*row, kUserCell, kUserColumn);
        const std::string_view date = row->Cell(kDateCell);
        // One record must stay one line of the transfer file.
        if (date.find_first_of("\r\n") != std::string_view::npos)
            throw fail(QStringLiteral("%1: the date and time \"%2\" holds a line break")
                           .arg(where(*row, dateColumn), row->Text(kDateCell)));
        out.Add(FormatTransferLine(order, user, row->Text(kDateCell)));
    }
}

// Source and output file errors already name their file. The lines before the error must still
// reach both files.
[[noreturn]] void StopPass(const std::exception& e, TConvertPass pass, TOutputFiles& files, TLineBlocks& out)
{
    QString message = QString::fromStdString(e.what());
    QString closeError;
    try {
        if (files.IsOpen()) {
            out.Write(true);
            files.Close();
        }
    } catch (const std::exception& closing) {
        closeError = QString::fromStdString(closing.what());
    }
    if (!closeError.isEmpty())
        message += QLatin1Char('\n') + closeError;
    throw EConvertError(message, pass, out.Written());
}

} // namespace

qint64 TConverter::RunPass(TConvertPass pass, const QString& sourceFile, const QString& transferFile,
                           const QString& backupFile)
{
    TSourceReader reader(sourceFile,
                         pass == TConvertPass::Csv ? TSourceReader::Format::Csv : TSourceReader::Format::Tab,
                         {kOrderColumn, kUserColumn, DateColumn(pass)});
    try {
        reader.Open();
    } catch (const ESourceOpenError& e) {
        m_report.SourceUnavailable(pass, sourceFile, QString::fromStdString(e.what()));
        return -1;
    }
    RefuseSourceAsOutput(pass, sourceFile, transferFile, backupFile);

    TOutputFiles files;
    TLineBlocks out(files, m_report);
    try {
        files.Open(transferFile, backupFile);
        m_report.ClearLog();
        for (const QString& torn : files.TornLines())
            m_report.Notice(pass, torn);
        out.Reserve();
        CopyRows(reader, pass, sourceFile, out);
        out.Write(true);
        files.Close();
    } catch (const std::exception& e) {
        StopPass(e, pass, files, out);
    }
    m_report.PassDone(pass, out.Written());
    return out.Written();
}
