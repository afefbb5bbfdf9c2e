#include "delivery/OutputFiles.h"

#include "core/FileSystem.h"
#include "core/StopSignals.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>

namespace {

// Large enough that a million lines go out in a few dozen system calls.
constexpr qsizetype BufferLimit = 4 * 1024 * 1024;
// How much of a torn last line the message quotes.
constexpr qint64 TornTail = 64;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct TOutputFile
{
    explicit TOutputFile(QString fileLabel) : label(std::move(fileLabel)) {}

    QString label; // "transfer file" / "backup file", for messages
    QString path;
    FileSystem::TAppendFile file;
    bool regular = false; // only regular files are cut back and synced
    QByteArray buffer;
    QByteArray lineEndFirst; // what a torn last line needs before our first line
    QString torn;            // what Open found at the end of the file
    TFileMark firstLine;     // where the first line goes

    // Where the last write-out that reached both files ended; the file knows its own bytes.
    qint64 agreedEnd = -1;
    TFileMark mark;

    [[noreturn]] void Fail(const QString& what, int error) const
    {
        throw EOutputFileError(
            QStringLiteral("%1 the %2 \"%3\": %4").arg(what, label, path, ErrnoText(error)).toStdString());
    }

    void Open()
    {
        // A file-size limit must come back as a failed write (EFBIG) that is rolled back, not as a
        // signal that ends the process between two files.
        TStopSignals::IgnoreFileSizeSignal();
        if (const int error = file.Open(path))
            Fail(QStringLiteral("Cannot open"), error);
        const FileSystem::TFileIdentity st = file.Found();
        if (st.error != 0) {
            CloseQuietly();
            Fail(QStringLiteral("Cannot examine"), st.error);
        }
        regular = st.type == FileSystem::EFileType::Regular;
        agreedEnd = -1;
        lineEndFirst.clear();
        torn.clear();
        buffer.clear();
        buffer.reserve(BufferLimit + 4096);
        if (regular && st.size > 0)
            CheckLastLine(st.size);
        firstLine = TFileMark{label, path, regular, st.device, st.inode, st.size + lineEndFirst.size()};
    }

    // The file is opened for writing only; its end is read through a second opening.
    void CheckLastLine(qint64 size)
    {
        QFile reader(path);
        const qint64 tailSize = std::min<qint64>(size, TornTail);
        if (!reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !reader.seek(size - tailSize))
            return; // cannot tell; the lines go on as they always did
        const QByteArray tail = reader.read(tailSize);
        if (tail.size() != tailSize || tail.endsWith('\n'))
            return;
        lineEndFirst = tail.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n");
        QByteArray part = tail.mid(tail.lastIndexOf('\n') + 1);
        if (part.endsWith('\r'))
            part.chop(1);
        torn = QStringLiteral("the %1 \"%2\" ended in half a line (\"%3%4\"); the new lines start on a "
                              "line of their own")
                   .arg(label, path,
                        tail.lastIndexOf('\n') < 0 && size > tailSize ? QStringLiteral("…") : QString(),
                        QString::fromLatin1(part));
    }

    // Cuts the file back to `offset`, which lies inside this object's own bytes. Returns an empty
    // text when done (or nothing to do), else why the file was left as it is.
    QString CutTo(qint64 offset)
    {
        int error = 0;
        switch (file.CutBackTo(offset, error)) {
        case FileSystem::TAppendFile::ECutBack::Nothing:
            return {};
        case FileSystem::TAppendFile::ECutBack::OthersWrote:
            return QStringLiteral("the %1 \"%2\" was left as it is: another writer added to it after this "
                                  "run's lines")
                .arg(label, path);
        case FileSystem::TAppendFile::ECutBack::Failed:
            return QStringLiteral("Cannot cut back the %1 \"%2\": %3").arg(label, path, ErrnoText(error));
        case FileSystem::TAppendFile::ECutBack::Done:
            break;
        }
        if (agreedEnd > offset)
            agreedEnd = offset;
        return {};
    }

    // The buffer holds whole lines only; when the file takes part of it and then fails, the file
    // is cut back to where it stood before it, so it never ends in half a line.
    void WriteOut()
    {
        if (buffer.isEmpty())
            return;
        const qint64 before = file.OwnEnd();
        int error = 0;
        if (!lineEndFirst.isEmpty()) {
            error = file.Append(lineEndFirst.constData(), lineEndFirst.size());
            if (error == 0)
                lineEndFirst.clear();
        }
        if (error == 0)
            error = file.Append(buffer.constData(), buffer.size());
        if (error != 0) {
            buffer.clear();
            const QString cut = CutTo(before >= 0 ? before : file.OwnStart());
            if (!cut.isEmpty()) {
                throw EOutputFileError(QStringLiteral("Cannot write to the %1 \"%2\": %3; %4")
                                           .arg(label, path, ErrnoText(error), cut)
                                           .toStdString());
            }
            Fail(QStringLiteral("Cannot write to"), error);
        }
        buffer.clear();
    }

    void Sync()
    {
        if (!regular)
            return;
        if (const int error = file.Sync())
            Fail(QStringLiteral("Cannot save to disk"), error);
        mark = TFileMark{label, path, true, 0, 0, 0};
        const FileSystem::TFileIdentity st = file.Examine();
        if (st.error != 0)
            Fail(QStringLiteral("Cannot examine"), st.error);
        // Our bytes must still be there after the sync, wherever anything else has written.
        const qint64 ownEnd = file.OwnEnd();
        if (ownEnd >= 0 && st.size < ownEnd) {
            throw EOutputFileError(QStringLiteral("The %1 \"%2\" was cut to %3 bytes while this run's lines "
                                                  "(ending at byte %4) were being saved")
                                       .arg(label, path)
                                       .arg(st.size)
                                       .arg(ownEnd)
                                       .toStdString());
        }
        mark.device = st.device;
        mark.inode = st.inode;
        mark.size = ownEnd >= 0 ? ownEnd : st.size;
    }

    void CloseChecked()
    {
        if (const int error = file.Close())
            Fail(QStringLiteral("Cannot close"), error);
    }

    void CloseQuietly()
    {
        file.CloseQuietly();
        buffer.clear();
    }

    QString CutBack()
    {
        buffer.clear();
        const QString problem = CutTo(file.OwnStart());
        CloseQuietly();
        return problem;
    }
};

} // namespace

struct TOutputFiles::Impl
{
    TOutputFile transfer{QLatin1String(TOutputFiles::TransferLabel)};
    TOutputFile backup{QLatin1String(TOutputFiles::BackupLabel)};

    bool failed = false;

    // Both buffers hold the same lines, so once both are written out the files agree again.
    void NoteAgreed()
    {
        if (transfer.buffer.isEmpty() && backup.buffer.isEmpty()) {
            transfer.agreedEnd = transfer.file.OwnEnd();
            backup.agreedEnd = backup.file.OwnEnd();
        }
    }

    // After a failure nothing more is written, and both files go back to the last line they both
    // hold; the files stay open only until Close(), RollBack() or the destructor.
    [[noreturn]] void Failed(const EOutputFileError& error)
    {
        failed = true;
        QStringList problems;
        for (TOutputFile* file : {&transfer, &backup}) {
            file->buffer.clear();
            const QString cut = file->CutTo(file->agreedEnd >= 0 ? file->agreedEnd : file->file.OwnStart());
            if (!cut.isEmpty())
                problems << cut;
        }
        if (problems.isEmpty())
            throw error;
        throw EOutputFileError(std::string(error.what()) + "; " +
                               problems.join(QStringLiteral("; ")).toStdString());
    }

    void CloseBoth()
    {
        transfer.CloseQuietly();
        backup.CloseQuietly();
        failed = false;
    }

    void CheckWritable() const
    {
        if (failed)
            throw EOutputFileError("An earlier write to the transfer or backup file failed");
        if (!transfer.file.IsOpen() || !backup.file.IsOpen())
            throw EOutputFileError("The transfer and backup files are not open");
    }
};

TOutputFiles::TOutputFiles() : d(std::make_unique<Impl>()) {}

TOutputFiles::~TOutputFiles()
{
    try {
        Close();
    } catch (const EOutputFileError&) {
        // A destructor cannot report; callers that care call Close() themselves.
    }
    d->CloseBoth();
}

QString TOutputFiles::JoinPath(const QString& folder, const QString& fileName)
{
    return folder + fileName;
}

void TOutputFiles::Open(const QString& transferFile, const QString& backupFile)
{
    d->CloseBoth();
    m_torn.clear();
    d->transfer.path = transferFile;
    d->backup.path = backupFile;
    try {
        d->transfer.Open();
        d->backup.Open();
    } catch (...) {
        d->CloseBoth();
        throw;
    }
    for (const TOutputFile* file : {&d->transfer, &d->backup}) {
        if (!file->torn.isEmpty())
            m_torn << file->torn;
    }
}

void TOutputFiles::WriteLine(const QByteArray& line)
{
    d->CheckWritable();
    for (TOutputFile* file : {&d->transfer, &d->backup}) {
        file->buffer += line;
        file->buffer += "\r\n";
    }
    if (d->transfer.buffer.size() >= BufferLimit) {
        try {
            d->transfer.WriteOut();
            d->backup.WriteOut();
        } catch (const EOutputFileError& e) {
            d->Failed(e);
        }
        d->NoteAgreed();
    }
}

void TOutputFiles::WriteLines(const QByteArray& linesWithLineEnds)
{
    d->CheckWritable();
    try {
        for (TOutputFile* file : {&d->transfer, &d->backup}) {
            if (linesWithLineEnds.size() >= BufferLimit) {
                // Big blocks go straight out instead of being copied into the buffer first.
                file->WriteOut();
                file->buffer = linesWithLineEnds;
                file->WriteOut();
                file->buffer.reserve(BufferLimit + 4096);
            } else {
                file->buffer += linesWithLineEnds;
                if (file->buffer.size() >= BufferLimit)
                    file->WriteOut();
            }
        }
    } catch (const EOutputFileError& e) {
        d->Failed(e);
    }
    d->NoteAgreed();
}

void TOutputFiles::FlushAndSync()
{
    d->CheckWritable();
    try {
        d->transfer.WriteOut();
        d->backup.WriteOut();
        d->NoteAgreed();
        // The two files are saved to disk at once: each sync mostly waits for the disk, and the
        // file system can put both into one commit.
        std::future<void> backupSaved = std::async(std::launch::async, [this] { d->backup.Sync(); });
        std::exception_ptr transferError;
        try {
            d->transfer.Sync();
        } catch (const EOutputFileError&) {
            transferError = std::current_exception();
        }
        backupSaved.wait();
        if (transferError)
            std::rethrow_exception(transferError);
        backupSaved.get();
    } catch (const EOutputFileError& e) {
        d->Failed(e);
    }
}

void TOutputFiles::Close()
{
    if (d->failed) {
        d->CloseBoth(); // the failure has been reported already
        return;
    }
    if (!IsOpen()) {
        d->CloseBoth();
        return;
    }
    try {
        try {
            d->transfer.WriteOut();
            d->backup.WriteOut();
        } catch (const EOutputFileError& e) {
            d->Failed(e);
        }
        d->transfer.CloseChecked();
        d->backup.CloseChecked();
    } catch (...) {
        d->CloseBoth();
        throw;
    }
}

QString TOutputFiles::RollBack()
{
    QStringList problems;
    for (TOutputFile* file : {&d->transfer, &d->backup}) {
        const QString problem = file->CutBack();
        if (!problem.isEmpty())
            problems << problem;
    }
    d->failed = false;
    return problems.join(QStringLiteral("; "));
}

bool TOutputFiles::IsOpen() const
{
    return d->transfer.file.IsOpen() && d->backup.file.IsOpen() && !d->failed;
}

std::vector<TFileMark> TOutputFiles::Marks() const
{
    return {d->transfer.mark, d->backup.mark};
}

std::vector<TFileMark> TOutputFiles::Starts() const
{
    return {d->transfer.firstLine, d->backup.firstLine};
}

QString TOutputFiles::CheckPair(const QString& transferFile, const QString& backupFile)
{
    const QString both =
        QStringLiteral("transfer file \"%1\", backup file \"%2\"").arg(transferFile, backupFile);
    using FileSystem::EFileType;
    const struct
    {
        const char* label;
        const QString& path;
    } files[] = {{"transfer file", transferFile}, {"backup file", backupFile}};
    for (const auto& f : files) {
        if (f.path.isEmpty())
            return QStringLiteral("The %1 has no name (%2)").arg(QLatin1String(f.label), both);
        const FileSystem::TFileIdentity found = FileSystem::Identify(f.path);
        if (found.Exists()) {
            if (found.type != EFileType::Regular) {
                return QStringLiteral("The %1 is not a regular file but a %2 (%3)")
                    .arg(QLatin1String(f.label),
                         found.type == EFileType::Folder   ? QStringLiteral("folder")
                         : found.type == EFileType::Pipe   ? QStringLiteral("pipe")
                         : found.type == EFileType::Socket ? QStringLiteral("socket")
                                                           : QStringLiteral("device"),
                         both);
            }
        } else if (found.error != ENOENT) {
            return QStringLiteral("The %1 cannot be examined: %2 (%3)")
                .arg(QLatin1String(f.label), ErrnoText(found.error), both);
        }
    }
    if (FileSystem::SameFile(transferFile, backupFile))
        return QStringLiteral("The transfer file and the backup file are one file (%1)").arg(both);
    return {};
}

bool TOutputFiles::StillHolds(const TFileMark& mark)
{
    if (!mark.regular)
        return true;
    const FileSystem::TFileIdentity found = FileSystem::Identify(mark.path);
    return found.Exists() && found.device == mark.device && found.inode == mark.inode &&
           found.size >= mark.size;
}

TFileMark TOutputFiles::AppendAgain(const TFileMark& mark, const QByteArray& linesWithLineEnds)
{
    TOutputFile file(mark.label);
    file.path = mark.path;
    file.Open();
    try {
        file.buffer = linesWithLineEnds;
        file.WriteOut();
        file.Sync();
        file.CloseChecked();
    } catch (const EOutputFileError& e) {
        const QString cut = file.CutBack();
        if (cut.isEmpty())
            throw;
        throw EOutputFileError(std::string(e.what()) + "; " + cut.toStdString());
    }
    return file.mark;
}
