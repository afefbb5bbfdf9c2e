#include "delivery/OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a million lines go out in a few dozen system calls.
constexpr qsizetype BufferLimit = 4 * 1024 * 1024;
// How much of a torn last line the message quotes.
constexpr qint64 TornTail = 64;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file-size limit must come back as a failed write (EFBIG) that is rolled back, not as a signal
// that ends the process between two files.
void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// The path a file not there yet will be created at: links followed, dangling ones too.
QString ResolvedPath(const QString& path)
{
    QString resolved = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40 && QFileInfo(resolved).isSymLink(); ++hops)
        resolved = QFileInfo(resolved).symLinkTarget();
    const QFileInfo info(resolved);
    const QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? resolved : QDir(folder).filePath(info.fileName());
}

struct TOutputFile
{
    explicit TOutputFile(QString fileLabel) : label(std::move(fileLabel)) {}

    QString label; // "transfer file" / "backup file", for messages
    QString path;
    int fd = -1;
    bool regular = false; // only regular files are cut back and synced
    bool created = false; // the folder entry is synced once as well
    QByteArray buffer;
    QByteArray lineEndFirst; // what a torn last line needs before our first line
    QString torn;            // what Open found at the end of the file
    TFileMark firstLine;     // where the first line goes

    // This object's own bytes: from ownStart to ownEnd, unless another writer's bytes went in
    // between (foreign). agreedEnd: where the last write-out that reached both files ended.
    off_t ownStart = -1;
    off_t ownEnd = -1;
    off_t agreedEnd = -1;
    bool foreign = false;
    TFileMark mark;

    [[noreturn]] void Fail(const QString& what, int error) const
    {
        throw EOutputFileError(
            QStringLiteral("%1 the %2 \"%3\": %4").arg(what, label, path, ErrnoText(error)).toStdString());
    }

    void Open()
    {
        IgnoreFileSizeSignal();
        const QByteArray name = QFile::encodeName(path);
        struct stat before
        {
        };
        created = ::stat(name.constData(), &before) != 0;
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
        ownStart = ownEnd = agreedEnd = -1;
        foreign = false;
        lineEndFirst.clear();
        torn.clear();
        buffer.clear();
        buffer.reserve(BufferLimit + 4096);
        if (regular && st.st_size > 0)
            CheckLastLine(st.st_size);
        firstLine = TFileMark{label,
                              path,
                              regular,
                              quint64(st.st_dev),
                              quint64(st.st_ino),
                              qint64(st.st_size) + lineEndFirst.size()};
    }

    // The file is opened for writing only; its end is read through a second descriptor.
    void CheckLastLine(off_t size)
    {
        const int readFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (readFd < 0)
            return; // cannot tell; the lines go on as they always did
        const qint64 tailSize = std::min<qint64>(size, TornTail);
        QByteArray tail(tailSize, '\0');
        const ssize_t got = ::pread(readFd, tail.data(), size_t(tailSize), size - off_t(tailSize));
        ::close(readFd);
        if (got != ssize_t(tailSize) || tail.endsWith('\n'))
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

    // 0, or the error number of the write that failed.
    int WriteAll(const char* data, qsizetype size)
    {
        qsizetype left = size;
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : ENOSPC;
            NoteOwnBytes(written);
            data += written;
            left -= written;
        }
        return 0;
    }

    // With O_APPEND the offset after a write is the end of what this write added.
    void NoteOwnBytes(ssize_t written)
    {
        if (!regular)
            return;
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0) {
            foreign = true; // cannot tell where our bytes are, so never cut
            return;
        }
        const off_t start = end - off_t(written);
        if (ownStart < 0)
            ownStart = start;
        else if (start != ownEnd)
            foreign = true;
        ownEnd = end;
    }

    // Cuts the file back to `offset`, which lies inside this object's own bytes. Returns an empty
    // text when done (or nothing to do), else why the file was left as it is.
    QString CutTo(off_t offset)
    {
        if (!regular || fd < 0 || ownStart < 0 || offset < ownStart || offset >= ownEnd)
            return {};
        struct stat st
        {
        };
        if (foreign || ::fstat(fd, &st) != 0 || st.st_size != ownEnd) {
            return QStringLiteral("the %1 \"%2\" was left as it is: another writer added to it after this "
                                  "run's lines")
                .arg(label, path);
        }
        if (::ftruncate(fd, offset) != 0)
            return QStringLiteral("Cannot cut back the %1 \"%2\": %3").arg(label, path, ErrnoText(errno));
        ownEnd = offset;
        if (offset == ownStart)
            ownStart = ownEnd = -1;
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
        const off_t before = ownEnd;
        int error = 0;
        if (!lineEndFirst.isEmpty()) {
            error = WriteAll(lineEndFirst.constData(), lineEndFirst.size());
            if (error == 0)
                lineEndFirst.clear();
        }
        if (error == 0)
            error = WriteAll(buffer.constData(), buffer.size());
        if (error != 0) {
            buffer.clear();
            const QString cut = CutTo(before >= 0 ? before : ownStart);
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
        if (::fsync(fd) != 0)
            Fail(QStringLiteral("Cannot save to disk"), errno);
        if (created) {
            // A new file is only safe once its folder entry is on disk too.
            const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
            const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                ::fsync(dirFd);
                ::close(dirFd);
            }
            created = false;
        }
        struct stat st
        {
        };
        mark = TFileMark{label, path, true, 0, 0, 0};
        if (::fstat(fd, &st) != 0)
            Fail(QStringLiteral("Cannot examine"), errno);
        // Our bytes must still be there after the sync, wherever anything else has written.
        if (ownEnd >= 0 && st.st_size < ownEnd) {
            throw EOutputFileError(QStringLiteral("The %1 \"%2\" was cut to %3 bytes while this run's lines "
                                                  "(ending at byte %4) were being saved")
                                       .arg(label, path)
                                       .arg(qint64(st.st_size))
                                       .arg(qint64(ownEnd))
                                       .toStdString());
        }
        mark.device = quint64(st.st_dev);
        mark.inode = quint64(st.st_ino);
        mark.size = ownEnd >= 0 ? qint64(ownEnd) : qint64(st.st_size);
    }

    void CloseChecked()
    {
        if (fd < 0)
            return;
        const int closing = fd;
        fd = -1;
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

    QString CutBack()
    {
        buffer.clear();
        const QString problem = CutTo(ownStart);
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
            transfer.agreedEnd = transfer.ownEnd;
            backup.agreedEnd = backup.ownEnd;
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
            const QString cut = file->CutTo(file->agreedEnd >= 0 ? file->agreedEnd : file->ownStart);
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
        if (transfer.fd < 0 || backup.fd < 0)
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
        d->transfer.Sync();
        d->backup.Sync();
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
    return d->transfer.fd >= 0 && d->backup.fd >= 0 && !d->failed;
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
    struct TFound
    {
        const char* label;
        const QString& path;
        bool exists = false;
        struct stat st
        {
        };
    } found[] = {{"transfer file", transferFile}, {"backup file", backupFile}};
    for (TFound& f : found) {
        if (f.path.isEmpty())
            return QStringLiteral("The %1 has no name (%2)").arg(QLatin1String(f.label), both);
        if (::stat(QFile::encodeName(f.path).constData(), &f.st) == 0) {
            f.exists = true;
            if (!S_ISREG(f.st.st_mode)) {
                return QStringLiteral("The %1 is not a regular file but a %2 (%3)")
                    .arg(QLatin1String(f.label),
                         S_ISDIR(f.st.st_mode)    ? QStringLiteral("folder")
                         : S_ISFIFO(f.st.st_mode) ? QStringLiteral("pipe")
                         : S_ISSOCK(f.st.st_mode) ? QStringLiteral("socket")
                                                  : QStringLiteral("device"),
                         both);
            }
        } else if (errno != ENOENT) {
            return QStringLiteral("The %1 cannot be examined: %2 (%3)")
                .arg(QLatin1String(f.label), ErrnoText(errno), both);
        }
    }
    const bool same =
        found[0].exists && found[1].exists
            ? found[0].st.st_dev == found[1].st.st_dev && found[0].st.st_ino == found[1].st.st_ino
            : ResolvedPath(transferFile) == ResolvedPath(backupFile);
    if (same)
        return QStringLiteral("The transfer file and the backup file are one file (%1)").arg(both);
    return {};
}

bool TOutputFiles::StillHolds(const TFileMark& mark)
{
    if (!mark.regular)
        return true;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(mark.path).constData(), &st) != 0)
        return false;
    return quint64(st.st_dev) == mark.device && quint64(st.st_ino) == mark.inode &&
           qint64(st.st_size) >= mark.size;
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
