#include "convert/Converter.h"

#include "convert/SourceReader.h"
#include "core/FileSystem.h"
#include "delivery/DeliveryLedger.h"
#include "delivery/OutputFiles.h"
#include "delivery/OutputLocks.h"
#include "delivery/TransferLine.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kOrderColumn = 2;
constexpr int kUserColumn = 3;

// Cell indexes in the order the reader is asked for the columns.
constexpr std::size_t kOrderCell = 0;
constexpr std::size_t kUserCell = 1;
constexpr std::size_t kDateCell = 2;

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

// Only an existing file (not a folder) runs a pass; anything else is skipped without a word.
bool SourceExists(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QFileInfo info(fileName);
    return info.exists() && !info.isDir();
}

} // namespace

TConverter::TConverter(TConvertReport& report) : m_report(report) {}

TConverter::~TConverter() = default;

void TConverter::Run(const TConvertJob& job)
{
    const struct
    {
        TConvertPass pass;
        const QString& file;
    } passes[] = {{TConvertPass::Csv, job.csvFile}, {TConvertPass::Txt, job.txtFile}};
    std::unique_ptr<TOutputLocks> lock;
    for (const auto& p : passes) {
        if (!SourceExists(p.file)) {
            m_report.PassSkipped(p.pass, p.file);
            continue;
        }
        if (!lock) {
            // One file named twice would get every line twice; a pipe would hold the pass for ever.
            const QString files = TOutputFiles::CheckPair(job.transferFile, job.backupFile);
            if (!files.isEmpty())
                throw EConvertError(files + QStringLiteral("; nothing was written"), p.pass);
            lock = std::make_unique<TOutputLocks>(job.transferFile, job.backupFile);
            try {
                lock->Acquire(job.lockWaitMs);
            } catch (const ETransferLocked& e) {
                throw EConvertError(QString::fromUtf8(e.what()), p.pass);
            }
            OpenLedger(p.pass, job.transferFile);
        }
        try {
            RunPass(p.pass, p.file, job, *m_ledger);
        } catch (const EConvertError&) {
            TellSettled(p.pass);
            throw;
        }
        // Told after the pass cleared the log, or here when its source could not be read.
        TellSettled(p.pass);
    }
    m_ledger.reset();
}

void TConverter::OpenLedger(TConvertPass pass, const QString& transferFile)
{
    // An interrupted delivery's bytes are completed or taken back before anything is added after them:
    // lines of this conversion after them would keep them from being taken back.
    try {
        m_ledger = std::make_unique<TDeliveryLedger>(transferFile);
        m_settled = m_ledger->SettleOpenDeliveries();
    } catch (const std::exception& e) {
        m_ledger.reset();
        throw EConvertError(QString::fromUtf8(e.what()) + QStringLiteral("; nothing was written"), pass);
    }
}

void TConverter::TellSettled(TConvertPass pass)
{
    for (const QString& settled : std::exchange(m_settled, {}))
        m_report.Notice(pass, settled);
}

namespace {

// Appending to the file being read would feed the pass its own lines without end.
void RefuseSourceAsOutput(TConvertPass pass, const QString& sourceFile, const QString& transferFile,
                          const QString& backupFile)
{
    for (const QString& output : {transferFile, backupFile})
        if (FileSystem::SameFile(sourceFile, output))
            throw EConvertError(
                QStringLiteral("Source file \"%1\" is also the output file \"%2\"; nothing was written")
                    .arg(sourceFile, output),
                pass);
}

// A pass's lines, made before anything is written.
struct TPassLines
{
    QByteArray all;              // every row's line, each ended by CR LF
    std::vector<qsizetype> ends; // where each line of `all` ends, its CR LF included
    QByteArray fresh;            // the lines to write: those no earlier conversion wrote
    qint64 freshCount = 0;
    std::vector<TDeliveryLedger::TConvertedKey> freshKeys;
    qint64 skipped = 0;
    qint64 skippedSince = std::numeric_limits<qint64>::max(); // seconds since the epoch
};

// Every row after the heading becomes one transfer line; a cell that cannot make one stops the pass
// before anything is written.
void MakeLines(TSourceReader& reader, TConvertPass pass, const QString& sourceFile, TPassLines& made)
{
    const int dateColumn = TConverter::DateColumn(pass);
    auto fail = [&](const TSourceRow& row, int column, TRowFault::Kind kind, const QString& value,
                    const QString& why) {
        return EConvertError(
            QStringLiteral("Source file \"%1\", row %2, column %3: %4; nothing was written")
                .arg(sourceFile, QString::number(row.Number()), QString::number(column), why),
            pass, TRowFault{kind, sourceFile, row.Number(), column, value});
    };
    auto number = [&](const TSourceRow& row, std::size_t cell, int column) {
        const std::optional<int> value = ParseWholeNumber(row.Cell(cell));
        if (value)
            return *value;
        const QString text = row.Text(cell);
        if (text.trimmed().isEmpty())
            throw fail(row, column, TRowFault::Kind::EmptyCell, text,
                       QStringLiteral("the cell is empty; a whole number is needed"));
        throw fail(row, column, TRowFault::Kind::NotWholeNumber, text,
                   QStringLiteral("\"%1\" is not a whole number").arg(text));
    };

    while (const TSourceRow* row = reader.Next()) {
        if (row->Number() < 2)
            continue; // the heading
        const int order = number(*row, kOrderCell, kOrderColumn);
        const int user = number(*row, kUserCell, kUserColumn);
        const std::string_view date = row->Cell(kDateCell);
        // One record must stay one line of the transfer file.
        if (date.find_first_of("\r\n") != std::string_view::npos)
            throw fail(
                *row, dateColumn, TRowFault::Kind::LineBreak, row->Text(kDateCell),
                QStringLiteral("the date and time \"%1\" holds a line break").arg(row->Text(kDateCell)));
        made.all += FormatTransferLine(order, user, row->Text(kDateCell));
        made.all += "\r\n";
        made.ends.push_back(made.all.size());
    }
}

// Holds the lines against what earlier conversions wrote. Equal lines of one pass are told apart
// by their order, as equal records of one fetch are: a list that holds one punch twice gets two
// lines, and a second conversion of it none.
void SkipConverted(const std::vector<TDeliveryLedger::TConvertedLine>& converted, TPassLines& made)
{
    struct TIndexed
    {
        TDeliveryLedger::TConvertedKey key;
        std::size_t index;
    };
    const std::size_t count = made.ends.size();
    std::vector<TIndexed> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const qsizetype start = i == 0 ? 0 : made.ends[i - 1];
        const qsizetype length = made.ends[i] - start - 2; // without its CR LF
        lines.push_back({TDeliveryLedger::ConvertedKey(made.all.constData() + start, length, 0), i});
    }
    std::sort(lines.begin(), lines.end(), [](const TIndexed& a, const TIndexed& b) {
        return a.key == b.key ? a.index < b.index : a.key < b.key;
    });
    std::vector<bool> seen(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        TIndexed& line = lines[i];
        if (i > 0 && lines[i - 1].key.high == line.key.high && lines[i - 1].key.low == line.key.low)
            line.key.occurrence = lines[i - 1].key.occurrence + 1;
        const auto found = std::lower_bound(converted.begin(), converted.end(),
                                            TDeliveryLedger::TConvertedLine{line.key, 0});
        if (found != converted.end() && found->key == line.key) {
            seen[line.index] = true;
            ++made.skipped;
            made.skippedSince = std::min(made.skippedSince, found->started);
        } else {
            made.freshKeys.push_back(line.key);
        }
    }
    made.freshCount = qint64(made.freshKeys.size());
    if (made.skipped == 0) {
        made.fresh = std::move(made.all);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const qsizetype start = i == 0 ? 0 : made.ends[i - 1];
        if (!seen[i])
            made.fresh.append(made.all.constData() + start, made.ends[i] - start);
    }
    made.all.clear();
}

} // namespace

qint64 TConverter::RunPass(TConvertPass pass, const QString& sourceFile, const TConvertJob& job,
                           TDeliveryLedger& ledger)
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
    RefuseSourceAsOutput(pass, sourceFile, job.transferFile, job.backupFile);

    TPassLines made;
    try {
        MakeLines(reader, pass, sourceFile, made);
        SkipConverted(ledger.ConvertedLines(), made);
    } catch (const EConvertError&) {
        throw;
    } catch (const std::exception& e) {
        // The source's own errors name the file and the row; the ledger's name the ledger.
        throw EConvertError(QString::fromUtf8(e.what()) + QStringLiteral("; nothing was written"), pass);
    }

    TOutputFiles files;
    try {
        files.Open(job.transferFile, job.backupFile);
    } catch (const EOutputFileError& e) {
        throw EConvertError(QString::fromUtf8(e.what()) + QStringLiteral("; nothing was written"), pass);
    }
    m_report.ClearLog();
    TellSettled(pass);
    for (const QString& torn : files.TornLines())
        m_report.Notice(pass, torn);
    if (made.skipped > 0)
        m_report.RowsSkipped(pass, made.skipped, QDateTime::fromSecsSinceEpoch(made.skippedSince));

    qint64 delivery = -1;
    try {
        if (made.freshCount > 0) {
            delivery = ledger.BeginConversion(sourceFile, made.freshKeys);
            std::vector<TLedgerFileIntent> intents;
            const QByteArray digest = TDeliveryLedger::Digest(made.fresh);
            for (const TFileMark& start : files.Starts())
                intents.push_back({start.label, start.path, start.size, made.fresh.size(), digest});
            ledger.NoteIntent(delivery, intents, made.freshCount, made.skipped);
            files.WriteLines(made.fresh);
            files.FlushAndSync();
        }
        files.Close();
    } catch (const std::exception& e) {
        QString message = QString::fromUtf8(e.what());
        const QString cutBack = files.RollBack();
        if (!cutBack.isEmpty()) {
            // Left open in the ledger, the delivery is settled from the files' bytes by the next run.
            throw EConvertError(message + QStringLiteral("; ") + cutBack, pass, std::nullopt, false);
        }
        if (delivery >= 0) {
            try {
                ledger.UndoDelivery(delivery);
            } catch (const std::exception&) {
                // Left open, it is settled by the next run; the files hold nothing of it.
            }
        }
        throw EConvertError(message + QStringLiteral("; nothing was written"), pass);
    }
    if (delivery >= 0) {
        try {
            ledger.FinishDelivery(delivery);
        } catch (const ELedgerError& e) {
            throw EConvertError(QString::fromUtf8(e.what()) +
                                    QStringLiteral("; the lines are in both files, and the next run notes "
                                                   "them as written"),
                                pass, std::nullopt, false);
        }
    }
    if (made.freshCount > 0)
        m_report.AddLines(made.fresh);
    m_report.PassDone(pass, made.freshCount);
    return made.freshCount;
}
