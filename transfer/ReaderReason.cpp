/*
 * Turns a failure raised during a reader's transfer into a TReaderReason. Component errors map by
 * their failure kind. Output-file and transfer-lock errors are explained by checking on disk
 * whether the folders of the named files exist. Any other error gives a default reason.
 */
#include "transfer/ReaderReason.h"

#include "delivery/OutputFiles.h"
#include "delivery/TransferLock.h"

#include <QDir>
#include <QFileInfo>

using Kavrin_Devices_TLB::EFailureKind;

TReasonKind ReasonKindOf(EFailureKind kind)
{
    switch (kind) {
    case EFailureKind::NotAnAddress:
        return TReasonKind::NotAnAddress;
    case EFailureKind::Unreachable:
        return TReasonKind::Unreachable;
    case EFailureKind::NoAnswer:
        return TReasonKind::NoAnswer;
    case EFailureKind::ConnectionLost:
        return TReasonKind::ConnectionLost;
    case EFailureKind::Protocol:
        return TReasonKind::Protocol;
    case EFailureKind::ProofFailed:
        return TReasonKind::PasswordMismatch;
    case EFailureKind::Stopped:
        return TReasonKind::Stopped;
    // Other falls out of the switch, as does any value not listed, and becomes Other.
    case EFailureKind::Other:
        break;
    }
    return TReasonKind::Other;
}

namespace {

// The folder of a file as the user named it; empty when it is there.
QString MissingFolder(const QString& file)
{
    // An empty file name gives an empty text, so no folder is reported for it.
    if (file.isEmpty())
        return {};
    // A relative name is resolved against the current folder.
    const QString folder = QFileInfo(file).absolutePath();
    return QFileInfo(folder).isDir() ? QString() : QDir::toNativeSeparators(folder);
}

} // namespace

TReaderReason ReasonOf(const std::exception_ptr& error, const QString& transferFile,
                       const QString& backupFile)
{
    try {
        std::rethrow_exception(error);
    } catch (const Kavrin_Devices_TLB::EComponentError& e) {
        return {ReasonKindOf(e.Kind()), {}};
    } catch (const EOutputFileError&) {
    } catch (const ETransferLocked&) {
    } catch (...) {
        // Any other error gives a default-constructed reason.
        return {};
    }
    // The transfer folder is checked first, so when both folders are missing only it is named.
    if (const QString folder = MissingFolder(transferFile); !folder.isEmpty())
        return {TReasonKind::TransferFolderMissing, {folder}};
    if (const QString folder = MissingFolder(backupFile); !folder.isEmpty())
        return {TReasonKind::BackupFolderMissing, {folder}};
    // Both folders exist, so the files themselves are taken as not writable; the reason names the
    // transfer file.
    return {TReasonKind::FilesNotWritable, {QDir::toNativeSeparators(transferFile)}};
}
