/*
 * Keeps the transfer and backup files as two raw POSIX descriptors opened for appending, each with
 * its own buffer of whole CR LF-ended lines. A buffer goes out to its file once it reaches
 * BufferLimit, at FlushAndSync or at Close. Every request is applied to the transfer file first,
 * then the backup file. A failed write marks the pair failed and clears both buffers, so later
 * writes throw until Close, RollBack or the destructor closes the descriptors quietly. RollBack
 * cuts each regular file back to the size it had at Open.
 */
#include "transfer/OutputFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a million lines go out in a few dozen system calls.
constexpr qsizetype BufferLimit = 4 * 1024 * 1024;

QString ErrnoText(int error)
{
    // strerror gives its text in the local 8-bit encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(error));
}

// One file's descriptor, path and pending bytes; Open must come before any WriteOut, Sync or
// CutBack.
struct TOutputFile
{
    explicit TOutputFile(QString fileLabel) : label(std::move(fileLabel)) {}

    QString label; // "transfer file" / "backup file", for messages
    QString path;
    int fd = -1;
    bool regular = false; // only regular files are cut back and synced
    bool created = false; // the folder entry is synced once as well
    // RollBack cuts back to this size; it stays zero for non-regular files, which are never cut.
    off_t sizeAtOpen = 0;
    QByteArray buffer;

    [[noreturn]] void Fail(const QString& what, int error) const
    {
        throw EOutputFileError(
            QStringLiteral("%1 the %2 \"%3\": %4").arg(what, label, path, ErrnoText(error)).toStdString());
    }

    void Open()
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat before
        {
        };
        // A failed stat is taken to mean the file is new, so Sync also syncs its folder entry
        // once.
        created = ::stat(name.constData(), &before) != 0;
        // O_APPEND makes each write land at the current end of the file.
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            Fail(QStringLiteral("Cannot open"), errno);
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            CloseQuietly();
            Fail(QStringLiteral("Cannot examine"), error);
        }
        regular = S_ISREG(st.st_mode);
        sizeAtOpen = regular ? st.st_size : 0;
        buffer.clear();
        // The extra 4096 bytes let a buffer just under the limit take one more line without
        // growing.
        buffer.reserve(BufferLimit + 4096);
    }

    // The buffer holds whole lines only; when the file takes part of it and then fails, the file
    // is cut back to where it stood so it never ends in half a line.
    void WriteOut()
    {
        if (buffer.isEmpty())
            return;
        // Stays -1 for non-regular files or when fstat fails; no cut back is tried then.
        off_t sizeBefore = -1;
        if (regular) {
            struct stat st
            {
            };
            if (::fstat(fd, &st) == 0)
                sizeBefore = st.st_size;
        }
        const char* data = buffer.constData();
        qsizetype left = buffer.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write of zero bytes for a non-empty request is reported as ENOSPC, so the loop
                // cannot spin forever.
                const int error = written < 0 ? errno : ENOSPC;
                // Cleared before throwing, so the same lines are not written a second time.
                buffer.clear();
                // Example: the file held 1000 bytes and 600 of 800 buffered bytes went out before
                // the failure; it is cut back to 1000.
                if (sizeBefore >= 0 && ::ftruncate(fd, sizeBefore) != 0) {
                    throw EOutputFileError(
                        QStringLiteral("Cannot write to the %1 \"%2\": %3; cutting off the "
                                       "part line failed: %4")
                            .arg(label, path, ErrnoText(error), ErrnoText(errno))
                            .toStdString());
                }
                Fail(QStringLiteral("Cannot write to"), error);
            }
            data += written;
            left -= written;
        }
        buffer.clear();
    }

    void Sync()
    {
        if (!regular)
            return;
        if (::fsync(fd) != 0)
            Fail(QStringLiteral("Cannot save to disk"), errno);
        if (created) {
            // A new file is only safe once its folder entry is on disk too.
            const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
            // Errors from opening or syncing the folder are ignored; the file's own data is
            // already synced by then.
            const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                ::fsync(dirFd);
                ::close(dirFd);
            }
            created = false;
        }
    }

    void CloseChecked()
    {
        if (fd < 0)
            return;
        const int closing = fd;
        // The descriptor is forgotten before close, so a failing close is never followed by a
        // second close.
        fd = -1;
        // EINTR from close is not treated as a failure.
        if (::close(closing) != 0 && errno != EINTR)
            Fail(QStringLiteral("Cannot close"), errno);
    }

    void CloseQuietly()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        buffer.clear();
    }

    // Returns an empty text when the cut succeeded or was not needed; the file is closed either
    // way.
    QString CutBack()
    {
        buffer.clear();
        QString problem;
        if (fd >= 0 && regular && ::ftruncate(fd, sizeAtOpen) != 0)
            problem = QStringLiteral("Cannot cut back the %1 \"%2\": %3").arg(label, path, ErrnoText(errno));
        CloseQuietly();
        return problem;
    }
};

} // namespace

struct TOutputFiles::Impl
{
    TOutputFile transfer{QStringLiteral("transfer file")};
    TOutputFile backup{QStringLiteral("backup file")};

    bool failed = false;

    // After a failure nothing more is written; the files stay open only until Close(), RollBack()
    // or the destructor, which all close them without throwing again.
    void AfterFailure()
    {
        failed = true;
        transfer.buffer.clear();
        backup.buffer.clear();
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
        if (transfer.fd < 0 || backup.fd < 0)
            throw EOutputFileError("The transfer and backup files are not open");
    }
};

TOutputFiles::TOutputFiles() : d(std::make_unique<Impl>()) {}

TOutputFiles::~TOutputFiles()
{
    // Close flushes what is still buffered; its error is swallowed here.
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
    // Any earlier pair is closed first; if the backup file fails to open, the transfer file is
    // closed too, so the pair is never left half open.
    d->CloseBoth();
    d->transfer.path = transferFile;
    d->backup.path = backupFile;
    try {
        d->transfer.Open();
        d->backup.Open();
    } catch (...) {
        d->CloseBoth();
        throw;
    }
}

void TOutputFiles::WriteLine(const QByteArray& line)
{
    d->CheckWritable();
    // Both buffers receive the same bytes; the pair is written out when the transfer buffer
    // reaches the limit.
    for (TOutputFile* file : {&d->transfer, &d->backup}) {
        file->buffer += line;
        file->buffer += "\r\n";
    }
    if (d->transfer.buffer.size() >= BufferLimit) {
        try {
            d->transfer.WriteOut();
            d->backup.WriteOut();
        } catch (...) {
            d->AfterFailure();
            throw;
        }
    }
}

void TOutputFiles::WriteLines(const QByteArray& linesWithLineEnds)
{
    d->CheckWritable();
    try {
        for (TOutputFile* file : {&d->transfer, &d->backup}) {
            // Example: a 5 MiB block first writes out what is already buffered, keeping line
            // order, then goes out itself; the buffer's reserve is restored afterwards because the
            // block took its place.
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
    } catch (...) {
        d->AfterFailure();
        throw;
    }
}

void TOutputFiles::FlushAndSync()
{
    d->CheckWritable();
    try {
        // Both files are written out before either is synced.
        d->transfer.WriteOut();
        d->backup.WriteOut();
        d->transfer.Sync();
        d->backup.Sync();
    } catch (...) {
        d->AfterFailure();
        throw;
    }
}

void TOutputFiles::Close()
{
    // Nothing is flushed after a failure.
    if (d->failed) {
        d->CloseBoth(); // the failure has been reported already
        return;
    }
    if (!IsOpen()) {
        d->CloseBoth();
        return;
    }
    // Both files are flushed and then closed; on any error both are closed quietly before
    // rethrowing.
    try {
        d->transfer.WriteOut();
        d->backup.WriteOut();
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
    // Both files are cut back even when the first one fails; the problems are joined into one
    // text.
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
    // Reports false after a failure even though the descriptors are still open.
    return d->transfer.fd >= 0 && d->backup.fd >= 0 && !d->failed;
}
