// The sealed frame reader of both ends. Input byte 0 chooses the mode:
// - even: the rest is a byte stream from a peer, cut into frames, each opened by the program's and
//   the terminal's channel (in place, as each end does); nothing forged may open.
// - odd: genuine frames sealed by the other end are changed by the rest of the input (XOR) before
//   they arrive; a frame that lost any bit of its integrity must be refused, an unchanged one opens,
//   and opening it piece by piece as it arrives gives the same answer and bytes.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/wire/FrameBuffer.h"
#include "kavrin_devices/wire/SealedChannel.h"

using namespace Kavrin_Devices_TLB;

namespace {

std::array<unsigned char, TCPace::IskSize> Isk()
{
    std::array<unsigned char, TCPace::IskSize> isk;
    isk.fill(0x42);
    return isk;
}

void ReadStream(const QByteArray& bytes)
{
    TSealedChannel program, terminal;
    program.Start(Isk(), TSealedChannel::TSide::Program);
    terminal.Start(Isk(), TSealedChannel::TSide::Terminal);
    TFrameBuffer frames(1u << 20);
    frames.Append(bytes);
    QByteArray body;
    QString error;
    while (frames.Take(body, error) == TFrameBuffer::TResult::Frame) {
        QByteArray copy = body;
        std::size_t plainSize = 0;
        if (program.Open(reinterpret_cast<unsigned char*>(copy.data()), std::size_t(copy.size()), plainSize))
            FuzzSupport::Broken("the program opened a forged frame");
        if (terminal.Open(body))
            FuzzSupport::Broken("the terminal opened a forged frame");
    }
}

void ChangeGenuineFrames(const QByteArray& changes)
{
    for (const TSealedChannel::TSide receiverSide :
         {TSealedChannel::TSide::Program, TSealedChannel::TSide::Terminal}) {
        const bool toProgram = receiverSide == TSealedChannel::TSide::Program;
        TSealedChannel sender, receiver, streamed;
        sender.Start(Isk(), toProgram ? TSealedChannel::TSide::Terminal : TSealedChannel::TSide::Program);
        receiver.Start(Isk(), receiverSide);
        streamed.Start(Isk(), receiverSide);
        qsizetype at = 0;
        for (int frame = 0; frame < 3; ++frame) {
            const QByteArray payload = QByteArray("payload ") + char('0' + frame);
            QByteArray body = sender.Seal(payload);
            bool changed = false;
            for (char& b : body) {
                const char mask = at < changes.size() ? changes[at++] : char(0);
                changed = changed || mask != 0;
                b = char(b ^ mask);
            }
            // Opened as it arrives too, in pieces the input chooses: the same answer and bytes.
            QByteArray pieces = body;
            TSealedChannel::TOpening opening(streamed, reinterpret_cast<unsigned char*>(pieces.data()),
                                             std::size_t(pieces.size()));
            std::size_t in = 0;
            for (qsizetype p = at; in < std::size_t(pieces.size()); ++p)
                opening.Arrived(in +=
                                1 + std::size_t(p < changes.size() ? std::uint8_t(changes[p]) : 255) % 97);
            std::size_t streamedSize = 0;
            const bool streamedOpened = opening.Finish(streamedSize);
            const bool opened = receiver.Open(body);
            if (streamedOpened != opened)
                FuzzSupport::Broken("a frame opened as it arrived and opened whole gave different answers");
            if (opened && QByteArray(pieces.constData(), qsizetype(streamedSize)) != body)
                FuzzSupport::Broken("a frame opened as it arrived differs from the one opened whole");
            if (changed && opened)
                FuzzSupport::Broken("a changed frame opened");
            if (!changed && !opened)
                FuzzSupport::Broken("an intact frame was refused");
            if (!opened)
                break; // the session would end here
            if (body != payload)
                FuzzSupport::Broken("an opened frame differs from what was sealed");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if ((data[0] & 1) == 0)
        ReadStream(rest);
    else
        ChangeGenuineFrames(rest);
    return 0;
}
