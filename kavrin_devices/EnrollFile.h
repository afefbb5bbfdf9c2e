#pragma once
// The enrollment file object: complete user records with their enrollment records in a versioned,
// checksummed file of ours (docs/enroll-file-format.md).
//
// A file is written through QSaveFile, so an interrupted save leaves the previous file intact. A
// file is read whole and checked (magic, version, kind, lengths, SHA-256) before any record the
// caller holds is touched: a foreign, truncated or corrupt file makes Open… return false and leaves
// the caller's records exactly as they were.
//
// The files hold users' passwords and card numbers, as the operator asks them to; nothing here
// writes any of it anywhere else.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <optional>

namespace Kavrin_Devices_TLB {

class TEnrollFile : public IEnrollFile
{
public:
    enum class EFileKind : quint16
    {
        All = 1,
        One = 2
    };

    bool SaveAll(const QString& fileName, const std::vector<IUserExtPtr>& records) override;
    bool SaveOne(const QString& fileName, const IUserExtPtr& record) override;
    bool OpenAll(const QString& fileName, std::vector<IUserExtPtr>& records) override;
    bool OpenOne(const QString& fileName, const IUserExtPtr& record) override;

    // The file image without the file, for tests and the fuzz target. Encode gives nothing when a
    // record cannot be stored (a missing record or enrollment record); Decode gives nothing for
    // anything but a complete, intact image of the given kind.
    static std::optional<QByteArray> Encode(EFileKind kind, const std::vector<IUserExtPtr>& records);
    static std::optional<std::vector<IUserExtPtr>> Decode(EFileKind kind, const QByteArray& image);
};

} // namespace Kavrin_Devices_TLB
