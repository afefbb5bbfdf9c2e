/*
 * Wraps POSIX calls for the files a transfer writes: file identity by device and inode, path
 * resolution through links, folder syncs, atomic replacement, and two handle owners. TAppendFile
 * appends under O_APPEND and records the byte range its own writes took, so that CutBackTo can
 * take back only its own bytes and refuses when another writer's bytes may lie among or after
 * them. TLockFile holds a file that can be flock'd, read and rewritten. Failures come back as
 * errno values or false.
 */
#include "core/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileSystem {

namespace {

TFileIdentity IdentityOf(const struct stat& st)
{
    TFileIdentity found;
    // Character and block devices, and any type not named here, all fall into Device.
    found.type = S_ISREG(st.st_mode)    ? EFileType::Regular
                 : S_ISDIR(st.st_mode)  ? EFileType::Folder
                 : S_ISFIFO(st.st_mode) ? EFileType::Pipe
                 : S_ISSOCK(st.st_mode) ? EFileType::Socket
                                        : EFileType::Device;
    found.device = quint64(st.st_dev);
    found.inode = quint64(st.st_ino);
    found.size = qint64(st.st_size);
    return found;
}

TFileIdentity NotExamined(int error)
{
    TFileIdentity found;
    // Only the error number is filled in; the other fields keep their defaults.
    found.error = error;
    return found;
}

// 0, or the error number; a write that takes nothing counts as a full disk.
int WriteAll(int handle, const char* data, qint64 size, const std::function<void(qint64)>& took = {})
{
    qint64 left = size;
    while (left > 0) {
        const ssize_t written = ::write(handle, data, size_t(left));
        // A write interrupted by a signal is retried. A partial write loops on with the rest: of
        // 100 bytes, a write that takes 60 leaves left at 40 with data moved on by 60.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        // The callback sees each piece as it lands, which lets TAppendFile note the offsets of its
        // own bytes write by write.
        if (took)
            took(written);
        data += written;
        left -= written;
    }
    return 0;
}

TFileIdentity IdentifyHandle(int handle)
{
    struct stat st
    {
    };
    if (::fstat(handle, &st) != 0)
        return NotExamined(errno);
    return IdentityOf(st);
}

// 0, or the error number.
int SyncHandle(int handle)
{
    return ::fsync(handle) == 0 ? 0 : errno;
}

bool InOurGroups(gid_t group)
{
    // The effective group is checked first because the supplementary list from getgroups need not
    // contain it.
    if (group == ::getegid())
        return true;
    // A first call with 0 asks only for the count; only the entries the second call actually
    // returned are searched.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == group)
            return true;
    }
    return false;
}

} // namespace

TFileIdentity Identify(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return NotExamined(errno);
    return IdentityOf(st);
}

bool SameFile(const QString& a, const QString& b)
{
    const TFileIdentity first = Identify(a);
    const TFileIdentity second = Identify(b);
    // With both files present, device and inode decide, so paths through links or hard links to
    // one file count as the same; if either is missing, the resolved paths are compared instead.
    if (first.Exists() && second.Exists())
        return first.device == second.device && first.inode == second.inode;
    return CanonicalPath(a) == CanonicalPath(b);
}

QString CanonicalPath(const QString& path)
{
    QString resolved = QFileInfo(path).absoluteFilePath();
    // Links are followed by hand, at most 40 hops, so a link whose target does not exist yet still
    // resolves to where that file would be, and a loop of links ends.
    for (int hops = 0; hops < 40 && QFileInfo(resolved).isSymLink(); ++hops)
        resolved = QFileInfo(resolved).symLinkTarget();
    const QFileInfo info(resolved);
    // canonicalFilePath is empty for a missing file; then only the folder is resolved and the name
    // appended, and if the folder is missing too the link-followed path is returned as it stands.
    const QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? resolved : QDir(folder).filePath(info.fileName());
}

bool SyncFolder(const QString& folder)
{
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
}

bool CutBack(const QString& path, qint64 size)
{
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

bool FolderWritable(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // A read-only mount or an access list that says no.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return false;
    // The mode bits are checked in the kernel's order, owner then group then others, so only the
    // class that applies decides: an owner without the write bit is refused even when others may
    // write.
    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) != 0;
    if (InOurGroups(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

bool SetMode(int handle, unsigned mode)
{
    return handle >= 0 && ::fchmod(handle, mode_t(mode)) == 0;
}

bool ReplaceAtomically(const QString& path, const QByteArray& bytes, unsigned mode)
{
    // The temporary name sits next to the resolved target, so the rename stays on one file system
    // and replaces the file a link points to, not the link.
    const QString real = CanonicalPath(path);
    const QByteArray target = QFile::encodeName(real);
    QByteArray tempName = target + ".XXXXXX";
    const int handle = ::mkstemp(tempName.data());
    if (handle < 0)
        return false;
    // The mode is set and the bytes are synced before the rename, so the name never shows a
    // partial or unsynced file.
    bool ok = SetMode(handle, mode) && WriteAll(handle, bytes.constData(), bytes.size()) == 0 &&
              SyncHandle(handle) == 0;
    // Close runs even after an earlier failure, and a failing close also fails the call.
    ok = ::close(handle) == 0 && ok;
    if (ok)
        ok = ::rename(tempName.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // The rename itself is on disk only with its folder; a failure here leaves a whole file, old or
    // new, either way.
    SyncFolder(QFileInfo(real).absolutePath());
    return true;
}

TAppendFile::~TAppendFile()
{
    CloseQuietly();
}

int TAppendFile::Open(const QString& path)
{
    CloseQuietly();
    m_path = path;
    m_ownStart = m_ownEnd = -1;
    m_foreign = false;
    // Existence is checked before the O_CREAT open, so that Sync knows to flush the folder entry
    // of a file this Open created.
    m_created = !Identify(path).Exists();
    m_handle = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_handle < 0) {
        m_found = NotExamined(errno);
        return m_found.error;
    }
    // The identity of the open handle is kept, so later checks concern the file actually written,
    // even if the path is replaced meanwhile.
    m_found = IdentifyHandle(m_handle);
    return 0;
}

TFileIdentity TAppendFile::Examine() const
{
    return IdentifyHandle(m_handle);
}

int TAppendFile::Append(const char* data, qint64 size)
{
    return WriteAll(m_handle, data, size, [this](qint64 written) { NoteOwnBytes(written); });
}

// With O_APPEND the offset after a write is the end of what this write added.
void TAppendFile::NoteOwnBytes(qint64 written)
{
    // Offsets mean nothing for pipes and devices, so no range is tracked for them and CutBackTo
    // does nothing.
    if (m_found.type != EFileType::Regular)
        return;
    const off_t end = ::lseek(m_handle, 0, SEEK_CUR);
    if (end < 0) {
        m_foreign = true; // cannot tell where our bytes are, so never cut
        return;
    }
    // A 40-byte write that leaves the offset at 1040 began at 1000. The first write sets the
    // start; a later write that does not begin where the previous one ended means another writer
    // appended in between.
    const qint64 start = qint64(end) - written;
    if (m_ownStart < 0)
        m_ownStart = start;
    else if (start != m_ownEnd)
        m_foreign = true;
    m_ownEnd = qint64(end);
}

int TAppendFile::Sync()
{
    if (const int error = SyncHandle(m_handle))
        return error;
    if (m_created) {
        // A new file is only safe once its folder entry is on disk too: the entry in the folder
        // where the file was made, which for a path through a link is where the link points.
        SyncFolder(QFileInfo(CanonicalPath(m_path)).absolutePath());
        // Cleared so that the folder is synced once per Open, not on every Sync.
        m_created = false;
    }
    return 0;
}

int TAppendFile::Close()
{
    if (m_handle < 0)
        return 0;
    const int closing = m_handle;
    m_handle = -1;
    // The handle is reset before closing, so it is dropped either way; an EINTR from close is not
    // reported.
    return ::close(closing) != 0 && errno != EINTR ? errno : 0;
}

void TAppendFile::CloseQuietly()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

TAppendFile::ECutBack TAppendFile::CutBackTo(qint64 mark, int& error)
{
    // The mark must lie within our own bytes: with our bytes from 1000 up to 1040, marks 1000 to
    // 1039 qualify, while 1040 gives Nothing because no bytes of ours follow it.
    if (m_found.type != EFileType::Regular || m_handle < 0 || m_ownStart < 0 || mark < m_ownStart ||
        mark >= m_ownEnd)
        return ECutBack::Nothing;
    const TFileIdentity now = IdentifyHandle(m_handle);
    // The file must still end exactly where our last write ended; if it grew or shrank, or a
    // foreign write was noted, other bytes may follow the mark and nothing is cut.
    if (m_foreign || !now.Exists() || now.size != m_ownEnd)
        return ECutBack::OthersWrote;
    if (::ftruncate(m_handle, off_t(mark)) != 0) {
        error = errno;
        return ECutBack::Failed;
    }
    m_ownEnd = mark;
    // A cut back to the very start leaves none of our bytes, so the range is forgotten and any
    // further cut returns Nothing.
    if (mark == m_ownStart)
        m_ownStart = m_ownEnd = -1;
    return ECutBack::Done;
}

TLockFile::~TLockFile()
{
    Close();
}

int TLockFile::Open(const QString& path)
{
    Close();
    // Opening again first closes the previous handle, and with it any flock that handle held.
    m_handle = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return m_handle < 0 ? errno : 0;
}

bool TLockFile::TryLock()
{
    // LOCK_NB makes the call fail at once while another open description holds the lock, instead
    // of waiting.
    return m_handle >= 0 && ::flock(m_handle, LOCK_EX | LOCK_NB) == 0;
}

QByteArray TLockFile::ReadStart(qint64 most) const
{
    // Reads up to most bytes from offset 0 without moving the file offset; a read error or an
    // empty file gives an empty array.
    QByteArray bytes(most, '\0');
    const ssize_t got = ::pread(m_handle, bytes.data(), std::size_t(bytes.size()), 0);
    bytes.truncate(got > 0 ? got : 0);
    return bytes;
}

int TLockFile::Rewrite(const QByteArray& bytes)
{
    // The file is emptied before writing, so a failed or short write can leave it empty or holding
    // only part of the bytes; a short write is reported as ENOSPC.
    if (::ftruncate(m_handle, 0) != 0)
        return errno;
    const ssize_t written = ::pwrite(m_handle, bytes.constData(), std::size_t(bytes.size()), 0);
    if (written < 0)
        return errno;
    return written == bytes.size() ? 0 : ENOSPC;
}

void TLockFile::Empty()
{
    // The result is discarded, so a failed truncate leaves the old content in place.
    [[maybe_unused]] const int emptied = ::ftruncate(m_handle, 0);
}

void TLockFile::Close()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

void AdviseHugePages(const void* data, qsizetype bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HugePage = HugePageSize;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end rounded down to whole huge pages. If HugePageSize were 2
    // MiB, a block from 3 MiB to 9 MiB would be advised from 4 MiB to 8 MiB. A block that holds no
    // whole huge page is left alone, and madvise's result is ignored.
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (begin + std::uintptr_t(bytes)) & ~(HugePage - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace FileSystem
