/*
 * Keeps received bytes in m_data with m_start marking the first unread byte. Take reads the 4-byte
 * big-endian header there and checks it against the current limit. Only when the whole payload is
 * buffered does Take copy it out and advance m_start. Encode builds the same header for sending.
 */
#include "kavrin_devices/wire/FrameBuffer.h"

#include <QtEndian>

namespace Kavrin_Devices_TLB {

void TFrameBuffer::Append(const QByteArray& bytes)
{
    // Drop what has been handed out before the buffer grows again, so a long session keeps only
    // the unread tail.
    if (m_start > 0 && (m_start >= m_data.size() / 2 || m_start == m_data.size())) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(bytes);
}

TFrameBuffer::TResult TFrameBuffer::Take(QByteArray& payload, QString& error)
{
    if (Buffered() < HeaderSize)
        return TResult::Incomplete;
    std::uint32_t length = 0;
    // The length is checked with only its 4 bytes in, so a bad header fails before any payload
    // waits.
    if (!ParseHeader(m_data.constData() + m_start, m_maxFrameSize, length, error))
        return TResult::Error;
    // For example, with 10 bytes buffered and length 8, 10 − 4 = 6 < 8, so the result is
    // Incomplete.
    if (Buffered() - HeaderSize < qsizetype(length))
        return TResult::Incomplete;
    payload = m_data.mid(m_start + HeaderSize, qsizetype(length));
    m_start += HeaderSize + qsizetype(length);
    // When everything is consumed, the buffer is reset so its memory does not grow.
    if (m_start == m_data.size()) {
        m_data.clear();
        m_start = 0;
    }
    return TResult::Frame;
}

bool TFrameBuffer::ParseHeader(const char* header, std::uint32_t maxFrameSize, std::uint32_t& length,
                               QString& error)
{
    length = qFromBigEndian<std::uint32_t>(header);
    if (length == 0) {
        error = QStringLiteral("frame of length 0");
        return false;
    }
    if (length > maxFrameSize) {
        error =
            QStringLiteral("frame of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(maxFrameSize);
        return false;
    }
    return true;
}

QByteArray TFrameBuffer::Header(std::uint32_t length)
{
    QByteArray header(HeaderSize, Qt::Uninitialized);
    qToBigEndian<std::uint32_t>(length, header.data());
    return header;
}

QByteArray TFrameBuffer::Encode(const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(HeaderSize + payload.size());
    frame.append(Header(std::uint32_t(payload.size())));
    frame.append(payload);
    return frame;
}

} // namespace Kavrin_Devices_TLB
