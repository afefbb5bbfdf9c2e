#pragma once
// The operating system's file calls, in the one file a port to another system replaces
// (FileSystem.cpp): which file a path names, durable sync, appending with cut-back, the atomic
// replace of a small file, permission bits, the lock file's lock, and, beside them, the one memory
// hint the record buffers take.
//
// One rule for links everywhere: a symbolic link is followed to where it points, a dangling one
// too, so a path names the file that opening it for writing would make, and every name of one
// file leads to one place (its lock file, its ledger, the file a replace writes).

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace FileSystem {

enum class EFileType
{
    Missing,
    Regular,
    Folder,
    Pipe,
    Socket,
    Device
};

// What a path or an open file is: its type, and for an existing one the device and inode that make
// it one file under every name, and its size.
struct TFileIdentity
{
    EFileType type = EFileType::Missing;
    int error = 0; // why it could not be examined (ENOENT when it is not there); 0 when it could
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;

    bool Exists() const { return type != EFileType::Missing; }
};

// Links followed.
TFileIdentity Identify(const QString& path);

// One file under both names (a hard link, a symbolic link, another mount, a relative path): when
// both are there, one device and inode; when either is not there yet, one canonical path, so the
// file one of them will make is the other.
bool SameFile(const QString& a, const QString& b);

// The absolute path, free of links, "." and "..", of a file that may not exist yet: links are
// followed (dangling ones too) to where they point; a missing file gets its folder's canonical path,
// and when the folder is missing too the absolute path as the links lead to it.
QString CanonicalPath(const QString& path);

// Makes the folder's entries (a file made or renamed in it) durable; false when that failed.
bool SyncFolder(const QString& folder);

// Cuts the file (where its links lead) back to its first `size` bytes, as a ledger takes back the
// bytes of a delivery it found interrupted; false when that failed.
bool CutBack(const QString& path, qint64 size);

// Whether files may be made in the folder: it exists, the mount and any access list allow it, and
// its permission bits give this user (as owner, group member or other) the right to write, so a
// folder that is not its owner's to write (0555) says no even to root.
bool FolderWritable(const QString& folder);

// Gives the open file the permission bits `mode` (0600: owner only); false when that failed.
bool SetMode(int handle, unsigned mode);

// Replaces the file (where its links lead) with `bytes` in one step: they are written beside it
// with the permission bits `mode` from the start, synced, renamed over it and the folder synced. On
// any failure the old file stays whole and nothing is left beside it. Every short write is a failure.
bool ReplaceAtomically(const QString& path, const QByteArray& bytes, unsigned mode);

// A file opened for appending that knows which of its bytes are its own, so a failure can take
// back what it wrote, and nothing another writer added after them.
class TAppendFile
{
public:
    TAppendFile() = default;
    ~TAppendFile(); // closes without a word
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    enum class ECutBack
    {
        Nothing,
        Done,
        OthersWrote,
        Failed
    };

    // Opens the file for appending, made (0666 less the umask) when missing; 0, or the error number.
    // Found() is the file as opened; when it could not be examined, its error is set and the file
    // stays open. Only in a regular file are the own bytes counted.
    int Open(const QString& path);
    bool IsOpen() const { return m_handle >= 0; }
    const TFileIdentity& Found() const { return m_found; }
    // The open file as it is now.
    TFileIdentity Examine() const;
    // Open made the file, and no Sync has made its folder entry durable yet.
    bool Created() const { return m_created; }

    // Appends all of it; 0, or the error number of the write that failed (ENOSPC for one that
    // took nothing). What a failed write took stays counted as own bytes, to be cut back.
    int Append(const char* data, qint64 size);
    // Syncs the file, and the first time after Open made it, its folder; 0, or the file's error.
    int Sync();
    // Closes; 0, or the error number (an interrupted close has closed).
    int Close();
    void CloseQuietly();

    // This object's own bytes run from OwnStart to OwnEnd (-1 before the first).
    qint64 OwnStart() const { return m_ownStart; }
    qint64 OwnEnd() const { return m_ownEnd; }
    // Cuts the file back to `mark`, a place inside the own bytes (Nothing to do otherwise).
    // OthersWrote: another writer added to the file after them, so it is left as it is. Failed:
    // the error number is in `error`.
    ECutBack CutBackTo(qint64 mark, int& error);

private:
    void NoteOwnBytes(qint64 written);

    int m_handle = -1;
    TFileIdentity m_found;
    bool m_created = false;
    QString m_path;
    qint64 m_ownStart = -1;
    qint64 m_ownEnd = -1;
    bool m_foreign = false; // another writer's bytes between ours, or their place unknown: never cut
};

// A lock file held by an exclusive lock that the system lets go however its holder ends (flock):
// a holder that is alive is never taken for gone.
class TLockFile
{
public:
    TLockFile() = default;
    ~TLockFile(); // closes, which lets the lock go
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // Opens the file for reading and writing, made (0666 less the umask) when missing; 0, or the
    // error number.
    int Open(const QString& path);
    bool IsOpen() const { return m_handle >= 0; }
    // Takes the lock without waiting; false when another holds it.
    bool TryLock();
    // The file's first bytes, at most `most` of them.
    QByteArray ReadStart(qint64 most) const;
    // Makes the file say `bytes` and nothing else; 0, or the error number.
    int Rewrite(const QByteArray& bytes);
    // Empties the file, so it names no holder, whether or not that works.
    void Empty();
    void Close();

private:
    int m_handle = -1;
};

// Asks for huge pages behind a large fresh buffer, where the system offers them: touching a fresh
// page costs more than filling it. Only advice: without them the buffer works the same.
void AdviseHugePages(const void* data, qsizetype bytes);
// The size of a huge page on the machines we build for.
inline constexpr std::size_t HugePageSize = 2 * 1024 * 1024;

} // namespace FileSystem
