#pragma once
// Framing of the terminal protocol: every message is a 4-byte big-endian length followed by that
// many bytes of payload. TFrameBuffer collects bytes as they arrive and hands out whole payloads;
// a zero or oversized length is refused as soon as its 4 bytes are in, before anything is
// allocated for it.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Kavrin_Devices_TLB {

class TFrameBuffer
{
public:
    // A whole attendance log of a full terminal must fit in one reply (a million 32-byte records
    // and their envelope), so frames may be large; anything beyond this is a broken or hostile peer.
    static constexpr std::uint32_t MaxFrameSize = 64u * 1024u * 1024u;
    static constexpr int HeaderSize = 4;

    enum class TResult
    {
        Incomplete,
        Frame,
        Error
    };

    explicit TFrameBuffer(std::uint32_t maxFrameSize = MaxFrameSize) : m_maxFrameSize(maxFrameSize) {}

    // The limit may be tightened or widened between frames (the terminal accepts only small
    // frames before the client has authenticated).
    void SetMaxFrameSize(std::uint32_t maxFrameSize) { m_maxFrameSize = maxFrameSize; }
    std::uint32_t MaxFrameSizeNow() const { return m_maxFrameSize; }

    void Append(const QByteArray& bytes);
    // Next whole payload into payload (Frame), Incomplete while bytes are missing, or Error with
    // the reason in error; after an Error the stream cannot be resynchronised and must be dropped.
    TResult Take(QByteArray& payload, QString& error);
    qsizetype Buffered() const { return m_data.size() - m_start; }

    // Checks a received header; false with the reason in error for a zero or oversized length.
    static bool ParseHeader(const char* header, std::uint32_t maxFrameSize, std::uint32_t& length,
                            QString& error);
    static QByteArray Header(std::uint32_t length);
    static QByteArray Encode(const QByteArray& payload);

private:
    QByteArray m_data;
    qsizetype m_start = 0;
    std::uint32_t m_maxFrameSize;
};

} // namespace Kavrin_Devices_TLB
