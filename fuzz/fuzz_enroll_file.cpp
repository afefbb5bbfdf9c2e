// Enrollment file images: the raw bytes as a file, and the bytes as a payload behind a correct
// header and digest (random bytes almost never carry a matching SHA-256, and the record parser
// behind it must hold up as well). Either refused or decoded into records that survive a round
// trip.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/EnrollFile.h"

#include <QCryptographicHash>
#include <QtEndian>

using namespace Kavrin_Devices_TLB;

namespace {

QByteArray SignedImage(quint16 kind, const QByteArray& payload)
{
    QByteArray image("OAENROLL");
    char header[8];
    qToLittleEndian<quint16>(1, header);
    qToLittleEndian<quint16>(kind, header + 2);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), header + 4);
    image.append(header, sizeof header).append(payload);
    return image + QCryptographicHash::hash(image, QCryptographicHash::Sha256);
}

void Check(TEnrollFile::EFileKind kind, const QByteArray& image)
{
    const auto records = TEnrollFile::Decode(kind, image);
    if (!records) {
        return;
    }
    const auto image2 = TEnrollFile::Encode(kind, *records);
    if (!image2 || *image2 != image) {
        FuzzSupport::Broken("a decoded file does not encode to the same bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (auto kind : {TEnrollFile::EFileKind::All, TEnrollFile::EFileKind::One}) {
        Check(kind, bytes);
        Check(kind, SignedImage(static_cast<quint16>(kind), bytes));
    }
    return 0;
}
